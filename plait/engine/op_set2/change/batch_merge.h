#pragma once
// The shared state of one batch apply's object merges: the batch's ops, the successors it
// gives to ops, and what the merges collect for the writes. Internal to the batch apply.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plait/engine/op_set/mark_index.h"
#include "plait/engine/op_set2/change/batch_event.h"
#include "plait/engine/op_set2/change/batch_patch_state.h"
#include "plait/engine/op_set2/change/existing_rows.h"
#include "plait/engine/op_set2/change/succ_links.h"
#include "plait/engine/op_set2/op_set.h"

namespace plait::op_set2 {

// An op that the batch refuses, and why.
struct OpFault {
  std::size_t op = 0;  // index into the batch's ops
  std::string reason;
};

// The batch ops of one object: [start, end) of the sorted ops.
struct ObjectRun {
  ObjId obj;
  std::size_t start = 0;
  std::size_t end = 0;
  ObjType type = ObjType::Map;
  RowRange rows;  // the object's existing rows (empty where they would go)
};

class MergeContext {
 public:
  MergeContext(const OpSet& os, std::vector<ChangeOp>& ops, ExistingRows& rows)
      : os_(os), ops_(ops), rows_(rows), succ_links_(ops) {
    // Mostly the existing ops a batch overwrites or deletes, each with one successor.
    succ_updates_.reserve(succ_links_.size());
  }

  const OpSet& os() const { return os_; }
  // The rows of the existing ops the batch names.
  ExistingRows& rows() { return rows_; }
  std::vector<ChangeOp>& ops() { return ops_; }
  SuccLinks& succ_links() { return succ_links_; }
  std::vector<SuccInsert>& succ_updates() { return succ_updates_; }
  std::vector<std::pair<std::uint64_t, bool>>& top_changes() { return top_changes_; }
  std::vector<BatchEvent>& events() { return events_; }

  // Moves the successors the batch gives batch op i into its record. Each must update the
  // same key or element.
  std::optional<OpFault> take_batch_succ(std::size_t i);
  // Records the successors the batch gives an existing op as successor updates; sets
  // gains_removal when one is not an increment.
  std::optional<OpFault> take_existing_succ(const Op& e, bool& gains_removal);

 private:
  // The successor entries before row pos: a cursor follows the merges, which meet rows going
  // down, so that each costs a step rather than a search from the column's start.
  std::uint64_t succ_before(std::uint64_t pos);
  // The successor must name the predecessor's key (map) or element (sequence).
  std::optional<OpFault> check_target(const ObjId& obj, const KeyRef& key,
                                      std::optional<ElemId> elem, const SuccLink& s) const;

  const OpSet& os_;
  std::vector<ChangeOp>& ops_;
  ExistingRows& rows_;
  SuccLinks succ_links_;
  std::optional<U64Column::Iter> succ_counts_;
  std::vector<SuccInsert> succ_updates_;
  std::vector<std::pair<std::uint64_t, bool>> top_changes_;
  std::vector<BatchEvent> events_;
};

// The element a sequence op belongs to: its own when it inserts, else its key's.
inline ElemId elem_of(const ChangeOp& op) {
  return op.insert ? ElemId{op.id} : std::get<ElemId>(op.key);
}

// Places the run's ops of a list or text object among its existing rows (sets pos and
// ordinal, then sorts the run by them).
std::optional<OpFault> merge_sequence(MergeContext& ctx, const ObjectRun& run, PatchState& ps);

}  // namespace plait::op_set2
