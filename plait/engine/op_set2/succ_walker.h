#pragma once
// SuccWalker: in ascending order and each once, the rows owning a successor entry whose
// counter lies in [start, end): the ops a change with that counter range overwrote, deleted
// or incremented. Entries are found slab by slab in succ_ctr; their owners by the running
// succ_count weight, without reading the rows between.

#include <cstdint>
#include <optional>

#include "plait/engine/op_set2/columns.h"
#include "strata/delta_search.h"

namespace plait::op_set2 {

class SuccWalker {
 public:
  SuccWalker(const Columns& cols, std::uint32_t start, std::uint32_t end);

  std::optional<std::uint64_t> next();

 private:
  strata::DeltaSearch<strata::DeltaCursor> entries_;
  std::optional<std::uint64_t> peeked_;
  U64Column::Iter count_;
  std::uint64_t mark_ = 0;  // the first successor entry after the last row answered
};

}  // namespace plait::op_set2
