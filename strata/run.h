#pragma once
// One decoded run: `count` items sharing one optional value (absent for nulls).

#include <cstdint>
#include <optional>

#include "strata/check.h"

namespace strata {

template <class T>
struct Run {
  std::uint64_t count = 0;
  std::optional<T> value;

  // Consumes one item: its value (null for a null run), or nothing when the run is empty.
  std::optional<std::optional<T>> next() {
    if (count == 0) return std::nullopt;
    --count;
    return value;
  }
  // Consumes n >= 1 items: the value when the run held at least n, else empties the run.
  std::optional<std::optional<T>> take_n(std::uint64_t n) {
    STRATA_CHECK(n > 0, "n > 0");
    if (n <= count) {
      count -= n;
      return value;
    }
    count = 0;
    return std::nullopt;
  }
  friend bool operator==(const Run&, const Run&) = default;
};

}  // namespace strata
