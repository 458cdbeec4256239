/*
 * Keeps the pending edit in an optional that is engaged while the transaction is open. Commit and
 * rollback move it out and empty the optional before ending it, so the destructor, which rolls
 * back whatever is still there, finds nothing to undo. Ending a transaction twice, or asking for
 * its inner state afterwards, fails a check.
 */
#include "plait/engine/transaction/manual_transaction.h"

#include "strata/check.h"

namespace plait::transaction {

Transaction::Transaction(Plait& doc, TransactionArgs args, patches::PatchLog log)
    : doc_(&doc), inner_(TransactionInner(std::move(args))), patch_log_(std::move(log)) {
  auto in_line = patch_log_.update_actors(doc.op_set());
  STRATA_CHECK(in_line.has_value(), "a patch log of another document");
}

Transaction::Transaction(Transaction&& other) noexcept
    : doc_(other.doc_), inner_(std::move(other.inner_)), patch_log_(std::move(other.patch_log_)) {
  // A moved-from optional stays engaged, so without this reset other's destructor would roll back
  // an edit that now belongs to the new object.
  other.inner_.reset();
}

Transaction::~Transaction() {
  if (inner_) std::move(*inner_).rollback(*doc_);
}

std::pair<std::optional<ChangeHash>, patches::PatchLog> Transaction::commit() && {
  return std::move(*this).commit_with({});
}

std::pair<std::optional<ChangeHash>, patches::PatchLog> Transaction::commit_with(CommitOptions options) && {
  STRATA_CHECK(inner_.has_value(), "transaction already ended");
  auto inner = std::move(*inner_);
  inner_.reset();
  auto hash = std::move(inner).commit(*doc_, std::move(options.message), options.time);
  return {hash, std::move(patch_log_)};
}

std::size_t Transaction::rollback() && {
  STRATA_CHECK(inner_.has_value(), "transaction already ended");
  auto inner = std::move(*inner_);
  inner_.reset();
  return std::move(inner).rollback(*doc_);
}

// Given heads, this reads only the document's change graph and works even after the transaction
// has ended; without them it needs an open one.
std::optional<Clock> Transaction::get_scope(const std::optional<std::vector<ChangeHash>>& heads) const {
  if (heads) return doc_->change_graph().clock_for_heads(*heads);
  return inner().scope();
}

TransactionInner& Transaction::inner_mut() {
  STRATA_CHECK(inner_.has_value(), "transaction already ended");
  return *inner_;
}

const TransactionInner& Transaction::inner() const {
  STRATA_CHECK(inner_.has_value(), "transaction already ended");
  return *inner_;
}

}  // namespace plait::transaction
