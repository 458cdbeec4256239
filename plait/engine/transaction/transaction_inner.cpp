#include "plait/engine/transaction/transaction_inner.h"

#include <algorithm>
#include <limits>

#include "plait/engine/op_set2/change/build_change.h"

namespace plait::transaction {

TransactionInner::TransactionInner(TransactionArgs args)
    : actor_(args.actor_index),
      seq_(args.seq),
      start_op_(args.start_op),
      deps_(std::move(args.deps)),
      scope_(std::move(args.scope)) {}

strata::expected<OpId, PlaitError> TransactionInner::next_id() const {
  const std::uint64_t counter = start_op_ + operations_.size();
  if (counter > std::numeric_limits<std::uint32_t>::max()) {
    return strata::unexpected(PlaitError::encoding(strata::PackError::counter_out_of_range(counter)));
  }
  return OpId::make(counter, actor_);
}

std::optional<ChangeHash> TransactionInner::commit(Plait& doc, std::optional<std::string> message,
                                                   std::optional<std::int64_t> time) && {
  if (operations_.empty()) {
    // An actor added for this transaction alone leaves again, as does any other without changes.
    doc.remove_unused_actors(false);
    return std::nullopt;
  }
  return std::move(*this).commit_impl(doc, std::move(message), time);
}

ChangeHash TransactionInner::commit_impl(Plait& doc, std::optional<std::string> message,
                                         std::optional<std::int64_t> time) && {
  std::sort(deps_.begin(), deps_.end());
  op_set2::CommitMeta meta;
  for (const auto& dep : deps_) {
    if (auto node = doc.change_graph().node_for_hash(dep)) meta.deps.push_back(*node);
  }
  meta.message = std::move(message);
  meta.actor = static_cast<std::uint32_t>(actor_);
  meta.seq = seq_;
  meta.max_op = start_op_ + operations_.size() - 1;
  meta.timestamp = time.value_or(0);
  auto stored = op_set2::build_change(operations_, meta, doc.change_graph(), doc.op_set().actors());
  auto change = change::Change::from_verified(std::move(stored));
  doc.add_to_history(change, operations_.size());
  return change.hash();
}

std::size_t TransactionInner::rollback(Plait& doc) && {
  const std::size_t undone = operations_.size();
  // The transaction writes nothing to the op set before its ops exist here, so undoing is
  // dropping them and the actor that entered the table for this transaction.
  operations_.clear();
  if (seq_ == 1 && actor_ < doc.op_set().actors().size() && doc.change_graph().seq_count(actor_) == 0) {
    doc.remove_actor(actor_);
  }
  doc.check_unused_actors(false);
  return undone;
}

}  // namespace plait::transaction
