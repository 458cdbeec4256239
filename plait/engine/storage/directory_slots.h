#pragma once
// Reading a checked column directory into the fields of a column set: one shape for the
// document's change and op columns and a change's op columns.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "plait/engine/storage/columns.h"

namespace plait::storage {

inline std::optional<ByteRange> single_range(const Column& c) {
  if (const auto* s = std::get_if<SingleColumn>(&c)) return s->range;
  return std::nullopt;
}

inline RawColumn other_of(const Column& c) {
  struct V {
    RawColumn operator()(const SingleColumn& s) const { return {s.spec, s.range}; }
    RawColumn operator()(const ValueColumn& v) const { return {v.spec, v.meta}; }
    RawColumn operator()(const GroupColumn& g) const { return {g.spec, g.num}; }
  };
  return std::visit(V{}, c);
}

// Where a single column of a directory goes, by its normalized spec word.
struct SingleSlot {
  std::uint32_t word;
  ByteRange* range;
};

// Sorts a directory into its slots: a single column with a slot's word fills it; `special`
// (position, column, normalized word) takes the value and group columns it knows, answering
// true, or rejects one with an error; every other column goes to `other`.
template <class Err, class Special, class Other>
std::optional<Err> sort_directory(const Columns& columns, std::span<const SingleSlot> singles,
                                  Special&& special, Other&& other) {
  const auto& cols = columns.columns();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const Column& c = cols[i];
    const std::uint32_t word = spec_of(c).normalized().word;
    if (const auto r = single_range(c)) {
      const auto slot = std::find_if(singles.begin(), singles.end(),
                                     [&](const SingleSlot& s) { return s.word == word; });
      if (slot != singles.end()) {
        *slot->range = *r;
        continue;
      }
    }
    auto taken = special(i, c, word);
    if (!taken) return std::move(taken.error());
    if (!*taken) other(c);
  }
  return std::nullopt;
}

}  // namespace plait::storage
