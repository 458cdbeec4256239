#pragma once
// NonDeletedMarks: a view of a mark set that leaves out marks whose value is null (a mark
// lifted from the text).

#include <cstddef>

#include "plait/engine/patches/patch.h"

namespace plait::iter {

class NonDeletedMarks {
 public:
  explicit NonDeletedMarks(const patches::MarkSet& marks) : marks_(marks) {}

  std::size_t len() const {
    std::size_t n = 0;
    for (const auto& [name, value] : marks_) n += value.is(ScalarKind::Null) ? 0 : 1;
    return n;
  }
  bool is_empty() const { return len() == 0; }

 private:
  const patches::MarkSet& marks_;
};

}  // namespace plait::iter
