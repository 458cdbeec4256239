/*
 * Turns the predecessor lists of a batch's ops into one sorted list of links, so that a binary
 * search finds a predecessor's links as one contiguous run. take hands out a run once, marking its
 * links and lowering left_ by their number. What stays unmarked is what left and first_left
 * report.
 */
#include "plait/engine/op_set2/change/succ_links.h"

#include <algorithm>

#include "plait/engine/op_set2/change/existing_rows.h"
#include "strata/check.h"

namespace plait::op_set2 {

SuccLinks::SuccLinks(const std::vector<ChangeOp>& ops) {
  std::size_t n = 0;
  for (const ChangeOp& op : ops) n += op.pred.size();
  links_.reserve(n);
  for (std::size_t i = 0; i < ops.size(); ++i)
    for (const OpId& p : ops[i].pred) links_.push_back(SuccLink{packed_id(p), static_cast<std::uint32_t>(i)});
  // std::sort is not stable, so the op index in the comparison is what keeps one predecessor's
  // links in the ops' order.
  const auto before = [](const SuccLink& a, const SuccLink& b) { return a.pred != b.pred ? a.pred < b.pred : a.op < b.op; };
  if (!std::is_sorted(links_.begin(), links_.end(), before)) std::sort(links_.begin(), links_.end(), before);
  left_ = links_.size();
}

std::span<const SuccLink> SuccLinks::take(const OpId& pred) {
  const std::uint64_t k = packed_id(pred);
  const auto first =
      std::partition_point(links_.begin(), links_.end(), [&](const SuccLink& l) { return l.pred < k; });
  // A run is marked whole, so its first link's flag speaks for the rest; a second take of the same
  // id leaves left_ alone.
  if (first == links_.end() || first->pred != k || first->taken) return {};
  auto last = first;
  for (; last != links_.end() && last->pred == k; ++last) last->taken = true;
  left_ -= static_cast<std::size_t>(last - first);
  return {&*first, static_cast<std::size_t>(last - first)};
}

std::vector<OpId> SuccLinks::left() const {
  std::vector<OpId> ids;
  for (std::size_t i = 0; i < links_.size(); ++i) {
    const SuccLink& l = links_[i];
    // Equal predecessors are neighbours, so comparing with the previous link is enough to list an
    // id once.
    if (l.taken || (i > 0 && links_[i - 1].pred == l.pred)) continue;
    ids.push_back(OpId{static_cast<std::uint32_t>(l.pred), static_cast<std::uint32_t>(l.pred >> 32)});
  }
  return ids;
}

const SuccLink& SuccLinks::first_left() const {
  const auto it = std::find_if(links_.begin(), links_.end(), [](const SuccLink& l) { return !l.taken; });
  STRATA_CHECK(it != links_.end(), "no successor link left");
  return *it;
}

SuccEntry SuccLinks::entry_of(const ChangeOp& succ) {
  const bool inc = succ.action == Action::Increment && (succ.value.is(ScalarKind::Int) || succ.value.is(ScalarKind::Uint));
  return SuccEntry{succ.id, inc ? std::optional<std::int64_t>(succ.value.as_int()) : std::nullopt};
}

}  // namespace plait::op_set2
