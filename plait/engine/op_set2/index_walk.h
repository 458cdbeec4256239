#pragma once
// The load walk over an op set's rows that builds its index columns and object index, with a
// visitor that sees every row as it is read: a load's change collector shares the walk
// rather than decoding every row a second time.

#include <functional>
#include <optional>

#include "plait/engine/op_set2/op_set.h"

namespace plait::op_set2 {

// OpSet::build_indexes, each readable row also handed to visit (when given) in row order.
// counts_checked: the caller has weighed the op set's row and successor counts against its
// input, so the walk may make room for them up front.
std::optional<LoadIndexError> build_indexes_visiting(OpSet& os, const std::function<void(const Op&)>& visit,
                                                    bool counts_checked);

}  // namespace plait::op_set2
