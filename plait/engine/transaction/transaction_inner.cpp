#include "plait/engine/transaction/transaction_inner.h"

#include <algorithm>
#include <limits>

#include "plait/engine/op_set2/change/build_change.h"
#include "plait/engine/storage/trace.h"
#include "plait/engine/storage/trace_span.h"
#include "strata/check.h"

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

void TransactionInner::add_op(op_set2::TxOp op) {
  const auto id = next_id();
  STRATA_CHECK(id.has_value() && op.id == *id, "a transaction's op out of counter order");
  operations_.push_back(std::move(op));
}

std::optional<ChangeHash> TransactionInner::commit(Plait& doc, std::optional<std::string> message,
                                                   std::optional<std::int64_t> time) && {
  storage::TraceSpan span("commit", "message: " + (message ? "\"" + *message + "\"" : std::string("None")) +
                                        ", time: " + (time ? std::to_string(*time) : std::string("None")));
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
  if (storage::tracing())
    storage::trace("committing transaction", "commit: " + change.hash().to_string() + ", deps: " + hash_list(deps_));
  doc.add_to_history(change, operations_.size());
  doc.remove_unused_actors(false);
  return change.hash();
}

std::size_t TransactionInner::rollback(Plait& doc) && {
  const std::size_t undone = operations_.size();
  // Newest first: an op's successors and the ops on an element it made are all newer, so each
  // row is bare when it goes and each successor entry is the one its op added.
  auto& op_set = doc.op_set_mut();
  for (auto op = operations_.rbegin(); op != operations_.rend(); ++op) {
    if (op->action != op_set2::Action::Delete) op_set.remove_op(op->id);
    for (const OpId& pred : op->pred) op_set.remove_succ(pred, op->id);
  }
  operations_.clear();
  if (seq_ == 1 && actor_ < doc.op_set().actors().size() && doc.change_graph().seq_count(actor_) == 0) {
    doc.remove_actor(actor_);
  }
  doc.check_unused_actors(false);
  return undone;
}

}  // namespace plait::transaction
