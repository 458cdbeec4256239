#pragma once
// ViewClocks: what a range walk compares. One view reads the state at a clock (now, without
// one); two views compare the state at a before clock with the state at an after clock, and
// every op visible in either is tagged with where it is visible.

#include <cstdint>
#include <optional>

#include "plait/engine/clock.h"
#include "plait/engine/op_set2/op.h"

namespace plait::iter {

// Where an op is visible. In one view every visible op is After.
enum class VisTag : std::uint8_t { Both = 0, After = 1, Before = 2 };

inline bool visible_after(VisTag t) { return t != VisTag::Before; }
inline bool visible_before(VisTag t) { return t != VisTag::After; }

class ViewClocks {
 public:
  static ViewClocks current(std::optional<Clock> clock) {
    ViewClocks v;
    v.after_ = std::move(clock);
    return v;
  }
  static ViewClocks diff(Clock before, Clock after) {
    ViewClocks v;
    v.diff_ = true;
    v.before_ = std::move(before);
    v.after_ = std::move(after);
    return v;
  }

  bool is_diff() const { return diff_; }
  // The before clock of a comparison; nothing in one view.
  const Clock* before() const { return before_ ? &*before_ : nullptr; }
  // The after clock, or the one view's clock (nothing: now).
  const Clock* after() const { return after_ ? &*after_ : nullptr; }

  // Nothing when the op is visible in no view.
  std::optional<VisTag> tag(const op_set2::Op& op) const {
    const bool a = op.visible_at(after());
    if (!diff_) return a ? std::optional(VisTag::After) : std::nullopt;
    const bool b = op.visible_at(before());
    if (a && b) return VisTag::Both;
    if (a) return VisTag::After;
    if (b) return VisTag::Before;
    return std::nullopt;
  }

 private:
  bool diff_ = false;
  std::optional<Clock> before_;
  std::optional<Clock> after_;
};

}  // namespace plait::iter
