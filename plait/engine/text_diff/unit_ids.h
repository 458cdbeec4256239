#pragma once
// The units of the part of two texts a diff searches, numbered so that equal units get equal
// numbers: the search then compares numbers, not strings. A one-byte unit is its byte, CR LF
// is 256, and other units count up from 257 in order of first appearance.

#include <cstdint>
#include <span>
#include <vector>

#include "plait/engine/text_diff/myers.h"

namespace plait::text_diff {

using UnitId = std::uint32_t;
using Ids = std::span<const UnitId>;

struct UnitIds {
  std::vector<UnitId> old_ids;  // one per unit of old_range, in order
  std::vector<UnitId> new_ids;  // one per unit of new_range
};

UnitIds number_units(const Units& old_units, UnitRange old_range, const Units& new_units, UnitRange new_range);

// Whether the unit ends a line: LF, CR LF or CR.
inline bool ends_line(UnitId id) { return id == '\n' || id == '\r' || id == 256; }

// Equal ids at the start, and at the end, of a[a_range] and b[b_range].
std::size_t common_start(Ids a, UnitRange a_range, Ids b, UnitRange b_range);
std::size_t common_end(Ids a, UnitRange a_range, Ids b, UnitRange b_range);

}  // namespace plait::text_diff
