#include "plait/engine/op_set2/op.h"

namespace plait::op_set2 {

namespace {
bool covered(const Clock* clock, const OpId& id) { return !clock || clock->covers(id); }
}  // namespace

bool Op::visible_at(const Clock* clock) const {
  if (action == Action::Increment) return false;
  if (!covered(clock, id)) return false;
  for (const auto& s : succ)
    if (!s.inc && covered(clock, s.id)) return false;
  return true;
}

bool Op::scope_to_clock(const Clock* clock) {
  if (is_counter()) {
    std::int64_t total = value.as_int();
    for (const auto& s : succ)
      if (s.inc && covered(clock, s.id))
        total = static_cast<std::int64_t>(static_cast<std::uint64_t>(total) +
                                          static_cast<std::uint64_t>(*s.inc));
    value = ScalarValue::counter(total);
  }
  return visible_at(clock);
}

}  // namespace plait::op_set2
