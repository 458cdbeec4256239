#pragma once
// The column encoders of the change writers: strata's whole-column encoding applied to a
// sequence of records, one value (or null) per item. Without `force`, a column that carries
// nothing (no items, only nulls; booleans: only false) writes no bytes and the directory
// leaves it out.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "strata/boolean.h"
#include "strata/column_encode.h"
#include "strata/delta.h"
#include "strata/equal_runs.h"
#include "strata/rle.h"
#include "strata/rle_state.h"
#include "strata/run.h"

namespace plait::encoding {

using UintColumn = strata::RleCursor<64, std::uint64_t>;
using StringColumn = strata::RleCursor<128, std::string_view>;
using DeltaColumn = strata::DeltaCursor;
using BooleanColumn = strata::BooleanCursor;

// The items of a container seen through a value function, for one pass of a range-for. (A
// plain adaptor: the fuzz build's compiler cannot use the standard range views.)
template <class Items, class Value>
class MappedItems {
 public:
  MappedItems(const Items& items, const Value& value) : items_(items), value_(value) {}

  class Iter {
   public:
    using Inner = decltype(std::declval<const Items&>().begin());
    Iter(Inner it, const Value* value) : it_(it), value_(value) {}
    decltype(auto) operator*() const { return (*value_)(*it_); }
    Iter& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const Iter& o) const { return it_ == o.it_; }
    bool operator!=(const Iter& o) const { return it_ != o.it_; }

   private:
    Inner it_;
    const Value* value_;
  };

  Iter begin() const { return Iter(items_.begin(), &value_); }
  Iter end() const { return Iter(items_.end(), &value_); }

 private:
  const Items& items_;
  const Value& value_;
};

// Appends the column of kind Kind holding value(item) for every item and answers the byte
// range written, as a Range built from (start, end). An empty sequence writes nothing, forced
// or not.
template <class Kind, class Range, class Items, class Value>
Range encode_items(std::vector<std::uint8_t>& out, const Items& items, const Value& value,
                   bool force = false) {
  if (items.begin() == items.end()) return Range{out.size(), out.size()};
  const auto [start, end] =
      strata::encode_column<Kind>(out, MappedItems<Items, Value>(items, value), force);
  return Range{start, end};
}

// As encode_items, for the values a run-length or delta column gets from each_item(take),
// which calls take(value) for every item in order, or take(value, n) for n items of the value
// at once; a delta column also takes take(value, n, true) for the n ascending values value,
// value + 1, ... value + n - 1. Each run of equal values (differences, for delta) goes to the
// encoder at once, so a column of a few long runs costs one comparison per item, or per run
// where they come as runs. The bytes are the same.
template <class Kind, class Range, class EachItem>
Range encode_each(std::vector<std::uint8_t>& out, const EachItem& each_item, bool force = false) {
  static_assert(Kind::kKind == strata::CursorKind::RunLength || Kind::kKind == strata::CursorKind::Delta);
  using T = typename Kind::Value;
  const std::size_t start = out.size();
  strata::RleState<T> state;
  bool any = false;
  const auto append = [&](std::uint64_t count, std::optional<T> item) {
    any = true;
    state.append(out, strata::Run<T>{count, std::move(item)});
  };
  if constexpr (Kind::kKind == strata::CursorKind::Delta) {
    std::uint64_t previous = 0;
    strata::for_each_equal_run<std::optional<T>>(
        [&](const auto& take) {
          each_item([&](const auto& v, std::uint64_t n = 1, bool ascending = false) {
            if (n == 0) return;
            const std::optional<T> first = strata::delta_step(v, previous);
            take(first);
            if (n == 1) return;
            if (!first) {
              take(first, n - 1);
            } else {
              take(std::optional<T>(ascending ? 1 : 0), n - 1);
              if (ascending) previous += n - 1;
            }
          });
        },
        append);
  } else {
    strata::for_each_equal_run<std::optional<T>>(
        [&](const auto& take) {
          each_item([&](const auto& v, std::uint64_t n = 1) { take(std::optional<T>(v), n); });
        },
        append);
  }
  if (!any) return Range{start, start};
  if (!force && out.size() == start && state.only_nulls()) return Range{start, start};
  state.flush(out);
  return Range{start, out.size()};
}

// The same for the n values value(0) .. value(n - 1).
template <class Kind, class Range, class Value>
Range encode_runs(std::vector<std::uint8_t>& out, std::size_t n, const Value& value, bool force = false) {
  return encode_each<Kind, Range>(
      out, [&](const auto& take) {
        for (std::size_t i = 0; i < n; ++i) take(value(i));
      },
      force);
}

// A boolean column of the n flags each_flag(take) gives, as encode_items writes it: take(b)
// gives one flag, take(b, k) k flags of value b.
template <class Range, class EachFlag>
Range encode_flags(std::vector<std::uint8_t>& out, std::size_t n, const EachFlag& each_flag, bool force = false) {
  const std::size_t start = out.size();
  if (n == 0) return Range{start, start};
  strata::BooleanRuns runs(out);
  each_flag([&](bool b, std::uint64_t k = 1) { runs.add(b, k); });
  runs.finish(force);
  return Range{start, out.size()};
}

}  // namespace plait::encoding
