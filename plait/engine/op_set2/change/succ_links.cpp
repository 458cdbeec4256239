#include "plait/engine/op_set2/change/succ_links.h"

#include <algorithm>
#include <utility>

#include "plait/engine/op_set2/change/existing_rows.h"
#include "strata/check.h"

namespace plait::op_set2 {

SuccLinks::SuccLinks(const std::vector<ChangeOp>& ops) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;  // (predecessor, link in op order)
  std::vector<SuccLink> made;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const ChangeOp& op = ops[i];
    const bool inc = op.action == Action::Increment && (op.value.is(ScalarKind::Int) || op.value.is(ScalarKind::Uint));
    for (const OpId& p : op.pred) {
      order.emplace_back(packed_id(p), static_cast<std::uint32_t>(made.size()));
      made.push_back(SuccLink{SuccEntry{op.id, inc ? std::optional<std::int64_t>(op.value.as_int()) : std::nullopt}, i});
    }
  }
  std::sort(order.begin(), order.end());
  preds_.reserve(order.size());
  links_.reserve(order.size());
  for (const auto& [pred, link] : order) {
    preds_.push_back(pred);
    links_.push_back(made[link]);
  }
  taken_.assign(links_.size(), false);
  left_ = links_.size();
}

std::span<const SuccLink> SuccLinks::take(const OpId& pred) {
  const std::uint64_t k = packed_id(pred);
  const auto first = std::lower_bound(preds_.begin(), preds_.end(), k);
  const auto b = static_cast<std::size_t>(first - preds_.begin());
  if (b == preds_.size() || preds_[b] != k || taken_[b]) return {};
  std::size_t e = b;
  for (; e < preds_.size() && preds_[e] == k; ++e) taken_[e] = true;
  left_ -= e - b;
  return {links_.data() + b, e - b};
}

std::vector<OpId> SuccLinks::left() const {
  std::vector<OpId> ids;
  for (std::size_t i = 0; i < preds_.size(); ++i) {
    if (taken_[i] || (i > 0 && preds_[i - 1] == preds_[i])) continue;
    ids.push_back(OpId{static_cast<std::uint32_t>(preds_[i]), static_cast<std::uint32_t>(preds_[i] >> 32)});
  }
  return ids;
}

const SuccLink& SuccLinks::first_left() const {
  const auto it = std::find(taken_.begin(), taken_.end(), false);
  STRATA_CHECK(it != taken_.end(), "no successor link left");
  return links_[static_cast<std::size_t>(it - taken_.begin())];
}

}  // namespace plait::op_set2
