// Plait::migrate_strings_to_text: the load option that turns string values into texts.
#include "plait/engine/iter/visible_op_iter.h"
#include "plait/engine/plait.h"
#include "plait/engine/transaction/manual_transaction.h"

namespace plait {

// Collects first and edits afterwards: matches go into found while the iterator still walks
// op_set_, and the transaction that changes the document opens only once that scan is over.
strata::expected<void, PlaitError> Plait::migrate_strings_to_text() {
  struct Found {
    ExId obj;
    Prop prop;
    std::string text;
  };
  std::vector<Found> found;
  for (const auto& [obj, rows] : op_set_.iter_objs()) {
    const auto typ = op_set_.object_type(obj);
    if (!typ || *typ == ObjType::Table || *typ == ObjType::Text) continue;
    const ExId id = obj.is_root() ? ExId() : op_set_.id_to_exid(obj.id);
    iter::VisibleOpIter ops(op_set_.cols(), rows.start, rows.end, std::nullopt);
    while (auto op = ops.next()) {
      if (op->action != op_set2::Action::Set || !op->value.is(ScalarKind::Str)) continue;
      if (*typ == ObjType::Map) {
        found.push_back(Found{id, Prop(std::string(op->key.key_str())), std::string(op->value.as_str())});
      } else if (auto at = op_set_.seek_list_opid(obj, op->elem().id, false)) {
        found.push_back(Found{id, Prop(static_cast<std::size_t>(at->index)), std::string(op->value.as_str())});
      }
    }
  }
  if (found.empty()) return {};
  auto tx = transaction();
  for (const Found& f : found) {
    // Indexes come from the scan and are not recomputed, so this has to overwrite the element;
    // inserting one would shift the later indexes.
    auto text = tx.inner_mut().put_object(*this, tx.patch_log(), f.obj, f.prop, ObjType::Text);
    strata::expected<void, PlaitError> spliced;
    if (text) spliced = tx.inner_mut().splice_text(*this, tx.patch_log(), *text, 0, 0, f.text);
    // One failure undoes the whole migration. The error is copied out before the rollback, and
    // text is tested first because spliced starts out as a success.
    if (!text || !spliced) {
      const PlaitError e = text ? spliced.error() : text.error();
      std::move(tx).rollback();
      return strata::unexpected(e);
    }
  }
  std::move(tx).commit();
  return {};
}

}  // namespace plait
