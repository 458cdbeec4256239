#pragma once
// MarkSetIter: the marks of a mark set in name order, each name with its value (null for a
// mark lifted). Borrows the set, which must outlive the walk and not change.

#include <optional>
#include <string_view>

#include "plait/engine/patches/patch.h"

namespace plait::iter {

struct MarkEntry {
  std::string_view name;
  const ScalarValue& value;
};

class MarkSetIter {
 public:
  explicit MarkSetIter(const patches::MarkSet& marks) : at_(marks.begin()), end_(marks.end()) {}

  std::optional<MarkEntry> next() {
    if (at_ == end_) return std::nullopt;
    const auto& [name, value] = *at_++;
    return MarkEntry{name, value};
  }

 private:
  patches::MarkSet::const_iterator at_;
  patches::MarkSet::const_iterator end_;
};

}  // namespace plait::iter
