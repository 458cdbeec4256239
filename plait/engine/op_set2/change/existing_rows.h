#pragma once
// The rows of the existing ops a batch names: the elements its sequence ops insert after or
// update and their predecessors, and later whatever a merge adds. They are found together, in one pass over the id columns that skips
// the slabs holding none of their counters, instead of one search each: once two writers'
// ops interleave along a text, one search reads about the whole object. The rows are those
// of the op set before the batch writes. Internal to the batch apply.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/op_set2/op_record.h"

namespace plait::op_set2 {

class ExistingRows {
 public:
  // Finds the elements and predecessors the batch's sequence ops name.
  ExistingRows(const OpSet& os, std::span<const ChangeOp> ops);

  // Finds the rows of more ids, together; those already known are not looked up again.
  void add(std::span<const OpId> ids);
  // The row of the op with the id, none when the op set has none. An id neither the batch
  // named nor add was given is looked up alone.
  std::optional<std::uint64_t> row(const OpId& id) const;

 private:
  const OpSet& os_;
  std::unordered_map<OpId, std::optional<std::uint64_t>, OpIdHash> rows_;
};

}  // namespace plait::op_set2
