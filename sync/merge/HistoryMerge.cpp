#include "sync/merge/HistoryMerge.h"

#include <algorithm>

#include "sync/merge/TextMerge.h"

namespace inkslate {

std::vector<plait::ChangeHash> HistoryMerge::inHashOrder(const plait::Heads& heads) {
    std::vector<plait::ChangeHash> sorted(heads.begin(), heads.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.bytes() < y.bytes(); });
    return sorted;
}

Result<std::string> HistoryMerge::textAt(const plait::Heads& heads) {
    if (heads.size() < 2) return history_.textAt(heads);
    const std::vector<plait::ChangeHash> sides = inHashOrder(heads);
    std::vector<std::array<std::uint8_t, 32>> key;
    for (const plait::ChangeHash& side : sides) key.push_back(side.bytes());
    if (const auto found = known_.find(key); found != known_.end()) return found->second;

    auto first = history_.textAt({sides.front()});
    if (!first) return failure(first.error());
    std::string merged = std::move(*first);
    plait::Heads joined{sides.front()};
    for (std::size_t at = 1; at < sides.size(); ++at) {
        const plait::Heads side{sides[at]};
        auto parted = history_.commonHeads(joined, side);
        if (!parted) return failure(parted.error());
        auto base = textAt(*parted);
        if (!base) return failure(base.error());
        auto text = history_.textAt(side);
        if (!text) return failure(text.error());
        merged = TextMerge::merge(*base, *text, merged);
        joined.insert(sides[at]);
    }
    return known_.emplace(std::move(key), std::move(merged)).first->second;
}

}  // namespace inkslate
