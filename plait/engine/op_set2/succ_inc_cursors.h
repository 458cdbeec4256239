#pragma once
// SuccIncCursors: one op's successors walked with the amount each adds to the op's counter:
// none for a successor that is no increment, and none at all for an op holding no counter.
// The counter and visibility rules read successors this way.

#include <cstdint>
#include <optional>
#include <utility>

#include "plait/engine/op_set2/succ_cursors.h"

namespace plait::op_set2 {

class SuccIncCursors {
 public:
  explicit SuccIncCursors(SuccCursors cursors) : cursors_(std::move(cursors)) {}

  // Successors not yet walked.
  std::uint64_t len() const { return cursors_.len(); }
  // The next successor with its amount; nothing at the end or at a null id entry.
  std::optional<SuccInc> next() { return cursors_.next_with_inc(); }

 private:
  SuccCursors cursors_;
};

}  // namespace plait::op_set2
