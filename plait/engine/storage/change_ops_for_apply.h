#pragma once
// The ops of a verified change with document actor indexes, ready to be applied: each stored
// op gets its id (start op + its index) and every actor position goes through the change's
// translation table (position 0 is the author).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "plait/engine/error.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/storage/change.h"
#include "strata/action.h"

namespace plait::storage {

// The op set's record: what a change decodes into is what the batch places and the columns
// store.
using ChangeOp = op_set2::ChangeOp;

class ChangeOpsForApply {
 public:
  // The change must be verified; table[i] is the document index of change actor position i.
  ChangeOpsForApply(const Change& change, std::vector<ActorIdx> table);
  // The next op, nothing after the last, or the error that ends the walk.
  strata::expected<std::optional<ChangeOp>, PlaitError> next();
  // Every remaining op appended to out, a run of inserted characters as one op leading the
  // run (ChangeOp::run): characters each inserted after the one before, without predecessors.
  strata::expected<void, PlaitError> append_with_runs(std::vector<ChangeOp>& out);

 private:
  strata::expected<OpId, PlaitError> translate(OpId local) const;
  // The next stored op read into stored_; false after the last.
  bool next_stored();
  strata::expected<ChangeOp, PlaitError> convert(StoredOpView& s);
  // Reads the characters that continue the run whose last character was read last, in bulk
  // where the columns allow it.
  void take_characters_after(const ObjId& stored_obj, std::vector<std::uint8_t>& text,
                             std::vector<std::uint32_t>& ends);

  ChangeOpsIter ops_;
  std::uint64_t start_op_;
  std::uint64_t index_ = 0;
  std::vector<ActorIdx> table_;
  StoredOpView stored_;
  bool done_ = false;
};

// Every op of the change, or the first error.
strata::expected<std::vector<ChangeOp>, PlaitError> decode_change_ops(
    const Change& change, std::vector<ActorIdx> table);
// The same appended to out, which holds the ops read before an error.
strata::expected<void, PlaitError> decode_change_ops_into(const Change& change, std::vector<ActorIdx> table,
                                                          std::vector<ChangeOp>& out);
// The same with every run of inserted characters as one op leading the run.
strata::expected<void, PlaitError> decode_change_runs_into(const Change& change, std::vector<ActorIdx> table,
                                                           std::vector<ChangeOp>& out);
// Ops decoded with change-local actor indexes (the table 0, 1, 2...) appended to out as if
// decoded with table: each actor index i becomes table[i].
strata::expected<void, PlaitError> append_translated(std::vector<ChangeOp> local, std::span<const ActorIdx> table,
                                                     std::vector<ChangeOp>& out);

}  // namespace plait::storage
