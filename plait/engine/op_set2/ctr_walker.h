#pragma once
// CtrWalker: in ascending order, the rows whose op id counter lies in [start, end): the ops a
// change with that counter range created. Slabs whose counter bounds miss the range are
// skipped whole.

#include <cstdint>
#include <optional>

#include "plait/engine/op_set2/columns.h"
#include "strata/delta_search.h"

namespace plait::op_set2 {

class CtrWalker {
 public:
  CtrWalker(const Columns& cols, std::uint32_t start, std::uint32_t end)
      : rows_(cols.id_ctr.find_by_range(start, end)) {}

  std::optional<std::uint64_t> next() { return rows_.next(); }
  // Passes n rows of the walk, then answers the next (nth(0) is next()).
  std::optional<std::uint64_t> nth(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i)
      if (!rows_.next()) return std::nullopt;
    return rows_.next();
  }

 private:
  strata::DeltaSearch<strata::DeltaCursor> rows_;
};

}  // namespace plait::op_set2
