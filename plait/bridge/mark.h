#pragma once
// Marks across the bridge: the engine's marks over ranges, and the marks in force at one
// position, each shown as a mark from that position to itself.

#include <cstdint>
#include <vector>

#include "plait/engine/marks.h"
#include "plait/engine/patches/patch.h"
#include "plait/mark.h"

namespace inkslate::plait::bridge {

Mark from_engine(const ::plait::marks::Mark& m);
std::vector<Mark> from_engine(const std::vector<::plait::marks::Mark>& marks);

// One mark per name of the set, in the set's (name) order, starting and ending at index.
std::vector<Mark> marks_at_index(const ::plait::patches::MarkSet& set, std::uint64_t index);

}  // namespace inkslate::plait::bridge
