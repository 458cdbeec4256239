#pragma once
// The aggregate (Agg) one item with a value contributes, per value type. Null items and the
// kinds without an aggregate contribute 0.

#include <cstdint>
#include <span>

#include "strata/aggregate.h"
#include "strata/value_meta.h"

namespace strata {

template <class T>
struct ItemAgg {
  static Agg of(const T&) { return 0; }
};

template <>
struct ItemAgg<std::uint64_t> {
  static Agg of(std::uint64_t v) { return v <= 0xFFFFFFFFull ? static_cast<Agg>(v) : 0; }
};

// Loads reject words of 2^32 bytes or more and encoders refuse them, so every word held in a
// column weighs its length.
template <>
struct ItemAgg<ValueMeta> {
  static Agg of(ValueMeta m) {
    return m.length() <= 0xFFFFFFFFull ? static_cast<Agg>(m.length()) : 0;
  }
};

template <>
struct ItemAgg<bool> {
  static Agg of(bool v) { return v ? 1 : 0; }
};

}  // namespace strata
