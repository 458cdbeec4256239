#pragma once
// TransactionInner: the state of an open transaction: its actor, seq, first op counter,
// dependencies, optional scope and the ops made so far. Commit turns the ops into one change
// recorded in the document's history; rollback undoes them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/change_hash.h"
#include "plait/engine/clock.h"
#include "plait/engine/error.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/plait.h"
#include "strata/expected.h"

namespace plait::transaction {

class TransactionInner {
 public:
  explicit TransactionInner(TransactionArgs args);

  std::size_t actor_index() const { return actor_; }
  std::uint64_t seq() const { return seq_; }
  std::uint64_t start_op() const { return start_op_; }
  const std::vector<ChangeHash>& deps() const { return deps_; }
  const std::optional<Clock>& scope() const { return scope_; }
  const std::vector<op_set2::TxOp>& operations() const { return operations_; }
  std::size_t pending_ops() const { return operations_.size(); }

  // The id the next op gets. Ids are 32-bit: once the document's ops reach 2^32-1 (which a
  // received change can do) this is an error, never a stop.
  strata::expected<OpId, PlaitError> next_id() const;

  // The last step of every write: an op already in the document's op set (its row unless it
  // is a delete, its object, and the successor entries of its preds) joins the pending ops.
  // Its id must be next_id(), so the counters of a transaction have no gap; rollback relies on
  // pred naming exactly the ops that took its id as successor.
  void add_op(op_set2::TxOp op);

  // With ops: builds the change, records it and returns its hash. Without: records nothing,
  // removes the transaction's actor when it has no change, and returns none.
  std::optional<ChangeHash> commit(Plait& doc, std::optional<std::string> message,
                                   std::optional<std::int64_t> time) &&;
  // Always makes the change, with or without ops.
  ChangeHash commit_impl(Plait& doc, std::optional<std::string> message, std::optional<std::int64_t> time) &&;
  // Takes the pending ops out of the op set, newest first, so the op set is again as it was at
  // open; removes the actor when it entered the table for this transaction. Returns the number
  // of ops undone.
  std::size_t rollback(Plait& doc) &&;

 private:
  std::size_t actor_;
  std::uint64_t seq_;
  std::uint64_t start_op_;
  std::vector<ChangeHash> deps_;
  std::optional<Clock> scope_;
  std::vector<op_set2::TxOp> operations_;
};

}  // namespace plait::transaction
