#pragma once
// MarkDiff: the marks in force at a point of a text before and after, between two views. Each
// side is a shared mark set, absent when no mark is in force there (a set handed in empty counts
// as absent), so the value is one of four variants: no marks, marks after only, marks before
// only, marks before and after.

#include <cstdint>
#include <utility>

#include "plait/engine/patches/patch.h"

namespace plait::iter {

class MarkDiff {
 public:
  enum class Variant : std::uint8_t { None = 0, After = 1, Before = 2, Both = 3 };

  MarkDiff() = default;
  MarkDiff(patches::SharedMarkSet before, patches::SharedMarkSet after)
      : before_(present(std::move(before))), after_(present(std::move(after))) {}

  Variant variant() const {
    return static_cast<Variant>((before_ ? 2 : 0) | (after_ ? 1 : 0));
  }
  const patches::SharedMarkSet& before() const { return before_; }
  const patches::SharedMarkSet& after() const { return after_; }

  // Equal when both sides name the same shared sets, or else when they are the same variant
  // and each side's marks are the same names with equal values. The sides are compared apart:
  // marks that left before and marks that came after are different news, even with the same
  // names and values.
  bool eq(const MarkDiff& o) const {
    if (variant() != o.variant()) return false;
    return same(before_, o.before_) && same(after_, o.after_);
  }
  friend bool operator==(const MarkDiff& a, const MarkDiff& b) { return a.eq(b); }

 private:
  static patches::SharedMarkSet present(patches::SharedMarkSet s) {
    return s && !s->empty() ? std::move(s) : nullptr;
  }
  static bool same(const patches::SharedMarkSet& a, const patches::SharedMarkSet& b) {
    return a == b || (a && b && *a == *b);
  }

  patches::SharedMarkSet before_;
  patches::SharedMarkSet after_;
};

}  // namespace plait::iter
