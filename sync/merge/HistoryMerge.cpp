#include "sync/merge/HistoryMerge.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <set>

#include "sync/merge/TextMerge.h"

namespace inkslate {

std::vector<plait::ChangeHash> HistoryMerge::inHashOrder(const plait::Heads& heads) {
    std::vector<plait::ChangeHash> sorted(heads.begin(), heads.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.bytes() < y.bytes(); });
    return sorted;
}

Result<std::string> HistoryMerge::textAt(const plait::Heads& heads) {
    if (heads.size() == 1) {
        auto text = headText(*heads.begin());
        if (!text) return failure(text.error());
        return text->get();
    }
    if (heads.empty()) return history_.textAt(heads);
    const std::vector<plait::ChangeHash> sides = inHashOrder(heads);
    std::vector<std::array<std::uint8_t, 32>> key;
    for (const plait::ChangeHash& side : sides) key.push_back(side.bytes());
    if (const auto found = known_.find(key); found != known_.end()) return found->second;

    auto first = headText(sides.front());
    if (!first) return failure(first.error());
    std::string merged = first->get();
    plait::Heads joined{sides.front()};
    for (std::size_t at = 1; at < sides.size(); ++at) {
        auto parted = history_.commonHeads(joined, {sides[at]});
        if (!parted) return failure(parted.error());
        auto base = textAt(*parted);
        if (!base) return failure(base.error());
        auto text = headText(sides[at]);
        if (!text) return failure(text.error());
        // Where the sides parted at several heads, the lines each of those held tell a line that
        // reached both sides from one typing from a line typed on both. Where they parted at one,
        // the lines its parents held do, read only where both sides put in a line the base lacks:
        // a line that change removed can reach both sides again from before it (two computers
        // moved it, while the one that made the base removed it). A change further back can have
        // removed it too (while two computers ticked it, each tick kept against the removal): a
        // few generations before are read only where those lines do not hold it either.
        TextMerge::Lines earlier;
        std::size_t number = 0;
        std::set<std::array<std::uint8_t, 32>> read;
        std::optional<Error> failed;
        const std::function<bool(const plait::ChangeHash&)> addTextOf = [&](const plait::ChangeHash& change) {
            if (!read.insert(change.bytes()).second) return false;
            auto found = headText(change);
            if (!found) failed = found.error();
            if (found) TextMerge::addLines(found->get(), number++, earlier);
            return found.has_value();
        };
        if (parted->size() > 1) {
            for (const plait::ChangeHash& head : *parted) addTextOf(head);
            if (failed) return failure(*failed);
        }
        bool parentsRead = parted->size() > 1;
        const TextMerge::LinesOnDemand beforeParting = [&](bool further) -> const TextMerge::Lines& {
            if (!parentsRead) {
                parentsRead = true;
                auto parents = history_.parentsOf(*parted->begin());
                if (!parents) failed = parents.error();
                for (const plait::ChangeHash& parent : parents ? *parents : plait::Heads{}) addTextOf(parent);
            }
            if (further && !failed) readFurtherBack(*parted, addTextOf, failed);
            return earlier;
        };
        // Lines both put in at one point stand in the order the document's merge of characters
        // of the two sides holds them, the same however the joins grouped (see InsertionOrder).
        plait::Heads both = joined;
        both.insert(sides[at]);
        const InsertionOrder::TextOnDemand joinedText = [&]() -> std::string {
            auto found = history_.textAt(both);
            if (!found) failed = found.error();
            return found ? std::move(*found) : std::string();
        };
        merged = TextMerge::merge(*base, text->get(), merged, earlier,
                                  parted->empty() ? TextMerge::LinesOnDemand{} : beforeParting, joinedText);
        if (failed) return failure(*failed);
        joined.insert(sides[at]);
    }
    return known_.emplace(std::move(key), std::move(merged)).first->second;
}

void HistoryMerge::readFurtherBack(const plait::Heads& parted, const std::function<bool(const plait::ChangeHash&)>& addTextOf,
                                   std::optional<Error>& failed) {
    std::deque<plait::ChangeHash> next(parted.begin(), parted.end());
    std::set<std::array<std::uint8_t, 32>> seen;
    for (std::size_t added = 0; !next.empty() && added < mostTextsFurtherBack;) {
        auto parents = history_.parentsOf(next.front());
        next.pop_front();
        if (!parents) {
            failed = parents.error();
            return;
        }
        for (const plait::ChangeHash& parent : *parents) {
            if (!seen.insert(parent.bytes()).second) continue;
            next.push_back(parent);
            if (addTextOf(parent)) ++added;
            if (failed) return;
        }
    }
}

Result<std::reference_wrapper<const std::string>> HistoryMerge::headText(const plait::ChangeHash& head) {
    const std::vector<std::array<std::uint8_t, 32>> key{head.bytes()};
    if (const auto found = known_.find(key); found != known_.end()) return std::cref(found->second);
    auto text = history_.textAt({head});
    if (!text) return failure(text.error());
    return std::cref(known_.emplace(key, std::move(*text)).first->second);
}

}  // namespace inkslate
