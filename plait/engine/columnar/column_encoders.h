#pragma once
// The column encoders of the change writers: strata's whole-column encoding applied to a
// sequence of records, one value (or null) per item. Without `force`, a column that carries
// nothing (no items, only nulls; booleans: only false) writes no bytes and the directory
// leaves it out.

#include <cstdint>
#include <optional>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

#include "strata/boolean.h"
#include "strata/column_encode.h"
#include "strata/delta.h"
#include "strata/rle.h"

namespace plait::encoding {

using UintColumn = strata::RleCursor<64, std::uint64_t>;
using StringColumn = strata::RleCursor<128, std::string_view>;
using DeltaColumn = strata::DeltaCursor;
using BooleanColumn = strata::BooleanCursor;

// Appends the column of kind Kind holding value(item) for every item and answers the byte
// range written, as a Range built from (start, end). An empty sequence writes nothing, forced
// or not.
template <class Kind, class Range, class Items, class Value>
Range encode_items(std::vector<std::uint8_t>& out, const Items& items, Value value,
                   bool force = false) {
  if (std::ranges::empty(items)) return Range{out.size(), out.size()};
  const auto [start, end] =
      strata::encode_column<Kind>(out, items | std::views::transform(value), force);
  return Range{start, end};
}

}  // namespace plait::encoding
