#pragma once
// PastSkipper: DiffSkipper's steps over two boolean run streams, before and after: a row is
// shown in a stream where its run's value is true. Always two views.

#include <cstdint>
#include <optional>

#include "plait/engine/iter/diff_skipper.h"
#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/vis_iter.h"

namespace plait::iter {

class PastSkipper {
 public:
  PastSkipper() = default;
  PastSkipper(op_set2::BoolColumn::Iter before, op_set2::BoolColumn::Iter after)
      : inner_(op_set2::VisIter::over_runs(std::move(before)),
               op_set2::VisIter::over_runs(std::move(after))) {}

  SkipStep next() { return inner_.next(); }
  std::optional<SkipStep> shift_next(std::uint64_t start, std::uint64_t end) {
    return inner_.shift_next(start, end);
  }

 private:
  DiffSkipper inner_;
};

}  // namespace plait::iter
