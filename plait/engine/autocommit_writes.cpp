// The write entry points of AutoCommit: each opens the transaction, checks the object where
// the write needs a particular kind, and hands the write to the transaction.
#include "plait/engine/autocommit.h"
#include "plait/engine/storage/trace.h"

namespace plait {

namespace {

using Result = strata::expected<void, PlaitError>;

// Only the outer expected is examined, so a result that holds an empty optional instead of an op
// id still counts as success.
Result done(const strata::expected<std::optional<OpId>, PlaitError>& r) {
  if (!r) return strata::unexpected(r.error());
  return {};
}

}  // namespace

// The transaction is opened first because transaction_ may be empty until then, and its log is
// read straight from it. Both references belong to the open transaction, so a caller must not keep
// them past a commit or rollback.
std::pair<transaction::TransactionInner&, patches::PatchLog&> AutoCommit::transaction_for_write() {
  auto& inner = ensure_transaction_open();
  return {inner, transaction_->first};
}

// The transaction opens before the object is looked up, so a refused put still leaves one open.
// The kind check refuses when both sides agree: a key on a list gives true == true, an index on a
// map false == false.
strata::expected<void, PlaitError> AutoCommit::put(const ExId& obj, const Prop& prop, ScalarValue value) {
  auto [tx, log] = transaction_for_write();
  auto meta = doc_.exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  // Keys address maps and tables, indexes lists and texts.
  if (prop.is_map() == is_sequence(meta->typ)) return strata::unexpected(PlaitError::invalid_op(meta->typ));
  return done(tx.local_op(doc_, log, *meta, prop, types::Put{std::move(value)}));
}

strata::expected<ExId, PlaitError> AutoCommit::put_object(const ExId& obj, const Prop& prop, ObjType type) {
  auto [tx, log] = transaction_for_write();
  auto meta = doc_.exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  // Stricter than put() for an index: only a list passes, so a text, which put() lets through, is
  // refused here.
  if (prop.is_map() ? is_sequence(meta->typ) : meta->typ != ObjType::List)
    return strata::unexpected(PlaitError::invalid_op(meta->typ));
  auto id = tx.local_op(doc_, log, *meta, prop, types::Make{type});
  if (!id) return strata::unexpected(id.error());
  // The first dereference opens the expected, the second the op id inside it, which names the new
  // object.
  return doc_.id_to_exid(**id);
}

strata::expected<void, PlaitError> AutoCommit::delete_(const ExId& obj, const Prop& prop) {
  auto [tx, log] = transaction_for_write();
  auto meta = doc_.exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  if (prop.is_map()) {
    if (meta->typ == ObjType::Text) return strata::unexpected(PlaitError::invalid_op(meta->typ));
    return done(tx.local_op(doc_, log, *meta, prop, types::Delete{}));
  }
  // A text takes the splice path with a count of 1 and nothing to insert. The text argument is
  // present though empty, which sets this call apart from splice(), where nullopt goes with
  // counting elements.
  if (meta->typ == ObjType::Text)
    return tx.inner_splice(doc_, log, transaction::SpliceArgs{*meta, prop.index(), 1, {}, std::string_view()});
  return done(tx.local_op(doc_, log, *meta, prop, types::Delete{}));
}

// The object's kind is not checked here; whatever local_op refuses comes back as the error.
strata::expected<void, PlaitError> AutoCommit::increment(const ExId& obj, const Prop& prop, std::int64_t by) {
  auto [tx, log] = transaction_for_write();
  auto meta = doc_.exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  return done(tx.local_op(doc_, log, *meta, prop, types::Increment{by}));
}

strata::expected<void, PlaitError> AutoCommit::insert(const ExId& obj, std::size_t index, ScalarValue value) {
  auto [tx, log] = transaction_for_write();
  auto meta = doc_.exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  if (!is_sequence(meta->typ)) return strata::unexpected(PlaitError::invalid_op(meta->typ));
  // The strings are built only while tracing, and before do_insert, because the value is moved
  // away there.
  if (storage::tracing())
    storage::trace("inserting value", "obj: " + obj.to_string() + ", value: " + value.to_string());
  auto id = tx.do_insert(doc_, log, *meta, meta->typ == ObjType::Text, index, types::Put{std::move(value)});
  if (!id) return strata::unexpected(id.error());
  return {};
}

strata::expected<ExId, PlaitError> AutoCommit::insert_object(const ExId& obj, std::size_t index, ObjType type) {
  auto [tx, log] = transaction_for_write();
  return tx.insert_object(doc_, log, obj, index, type);
}

strata::expected<void, PlaitError> AutoCommit::splice(const ExId& obj, std::size_t index, std::ptrdiff_t del,
                                                      std::vector<ScalarValue> values) {
  auto [tx, log] = transaction_for_write();
  auto meta = doc_.exid_to_obj(obj);
  if (!meta) return strata::unexpected(meta.error());
  if (!is_sequence(meta->typ)) return strata::unexpected(PlaitError::invalid_op(meta->typ));
  // A negative del is passed on as it is: index 5 with del -2 removes elements 3 and 4.
  return tx.inner_splice(doc_, log, transaction::SpliceArgs{*meta, index, del, std::move(values), std::nullopt});
}

strata::expected<void, PlaitError> AutoCommit::splice_text(const ExId& obj, std::size_t index, std::ptrdiff_t del,
                                                           std::string_view text) {
  auto [tx, log] = transaction_for_write();
  return tx.splice_text(doc_, log, obj, index, del, text);
}

strata::expected<ExId, PlaitError> AutoCommit::split_block(const ExId& obj, std::size_t index) {
  auto [tx, log] = transaction_for_write();
  return tx.split_block(doc_, log, obj, index);
}

strata::expected<void, PlaitError> AutoCommit::join_block(const ExId& obj, std::size_t index) {
  auto [tx, log] = transaction_for_write();
  return tx.join_block(doc_, log, obj, index);
}

strata::expected<void, PlaitError> AutoCommit::mark(const ExId& obj, const marks::Mark& mark,
                                                    transaction::ExpandMark expand) {
  auto [tx, log] = transaction_for_write();
  return tx.mark(doc_, log, obj, mark, expand);
}

strata::expected<patches::MarkSet, PlaitError> AutoCommit::get_marks(const ExId& obj, std::size_t index,
                                                                     const Heads& heads) const {
  // Kept in a local because the call below takes a pointer into it. Without heads or isolation it
  // is empty, and the null pointer then stands for the current state, open transaction included.
  const auto scope = get_scope(heads);
  return doc_.get_marks_for(obj, index, scope ? &*scope : nullptr);
}

}  // namespace plait
