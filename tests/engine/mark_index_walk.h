#pragma once
// Checks the mark index against the rows themselves: at every row, the marks the index holds
// open are those a walk of the rows up to it leaves open (a begin opens its mark, the end with
// the next id closes it, in whatever order they stand).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "plait/engine/op_set2/op_set.h"

namespace plait::test {

inline void expect_mark_index_as_walked(const op_set2::OpSet& os) {
  std::map<OpId, bool> open;
  for (std::uint64_t row = 0; row < os.len(); ++row) {
    const auto op = os.read_op(row);
    if (op.action == op_set2::Action::Mark) {
      if (op.mark_name)
        open[op.id] = true;
      else
        open.erase(OpId{op.id.counter - 1, op.id.actor});
    }
    std::vector<OpId> want, have;
    for (const auto& [id, _] : open) want.push_back(id);
    for (const auto& [id, _] : os.cols().index.mark.marks_at(row, os.id_order())) have.push_back(id);
    std::sort(have.begin(), have.end());
    ASSERT_EQ(have, want) << "row " << row;
  }
}

}  // namespace plait::test
