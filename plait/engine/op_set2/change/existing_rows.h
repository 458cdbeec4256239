#pragma once
// The rows of the existing ops a batch names: the elements its sequence ops insert after or
// update and their predecessors, and whatever a merge adds later. They are found together, in
// one pass over the id columns that skips the slabs holding none of their counters, instead of
// one search each: once two writers' ops interleave along a text, one search reads about the
// whole object. The rows are those of the op set before the batch writes. The batch's own
// ids are never looked up: the intake refuses a change that reuses its actor's counters, so
// none of them has a row yet (a paste names a million of them). Internal to the batch apply.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/op_set2/op_record.h"

namespace plait::op_set2 {

// An id as one number, actor above counter: ids sort and search as plain integers.
inline std::uint64_t packed_id(const OpId& id) { return (std::uint64_t{id.actor} << 32) | id.counter; }

class ExistingRows {
 public:
  // Finds the elements and predecessors the batch's sequence ops name; ops are the whole
  // batch's, each change's with consecutive counters.
  ExistingRows(const OpSet& os, std::span<const ChangeOp> ops);

  // Finds the rows of more ids, together; those already known are not looked up again.
  void add(std::span<const OpId> ids);
  // The row of the op with the id, none when the op set has none (an id of the batch's own
  // included). An id neither the batch named nor add was given is looked up alone.
  std::optional<std::uint64_t> row(const OpId& id) const;
  // Whether the id is one of the batch's own ops.
  bool made_by_batch(const OpId& id) const;

 private:
  // The batch's op ids of one actor, counters first..last.
  struct Made {
    std::uint32_t actor;
    std::uint32_t first;
    std::uint32_t last;
  };

  const OpSet& os_;
  std::vector<Made> made_;  // ascending by actor, then counter
  // The ids the batch names (packed, ascending) and their rows: a rewording names a hundred
  // thousand, which a search of one flat list finds without a node each.
  std::vector<std::uint64_t> ids_;
  std::vector<std::optional<std::uint64_t>> rows_;
  std::unordered_map<std::uint64_t, std::optional<std::uint64_t>> more_;  // those added later
};

}  // namespace plait::op_set2
