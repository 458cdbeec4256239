#include "sync/merge/HistoryMerge.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "sync/merge/TextMerge.h"

namespace inkslate {

std::vector<plait::ChangeHash> HistoryMerge::inHashOrder(const plait::Heads& heads) {
    std::vector<plait::ChangeHash> sorted(heads.begin(), heads.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.bytes() < y.bytes(); });
    return sorted;
}

namespace {

bool blank(std::string_view line) {
    return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// Whether both sides hold a line (not blank) that the base lacks.
bool bothPutIn(std::string_view base, std::string_view ours, std::string_view theirs) {
    auto linesOf = [](std::string_view text) {
        std::unordered_set<std::string_view> lines;
        for (std::size_t from = 0; from < text.size();) {
            const std::size_t end = std::min(text.find('\n', from), text.size() - 1) + 1;
            lines.insert(text.substr(from, end - from));
            from = end;
        }
        return lines;
    };
    const auto inBase = linesOf(base);
    auto putIn = linesOf(ours);
    std::erase_if(putIn, [&](std::string_view line) { return blank(line) || inBase.contains(line); });
    if (putIn.empty()) return false;
    return std::ranges::any_of(linesOf(theirs), [&](std::string_view line) { return putIn.contains(line); });
}

// Each line of a text, with its line end, as views into it.
void addLines(std::string_view text, TextMerge::Lines& lines) {
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size() - 1) + 1;
        lines.insert(text.substr(from, end - from));
        from = end;
    }
}

}  // namespace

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
        // the lines its parents held do: a line that change removed can reach both sides again
        // from before it (two computers moved it, while the one that made the base removed it).
        TextMerge::Lines earlier;
        plait::Heads before = *parted;
        if (parted->size() == 1) {
            before.clear();
            if (bothPutIn(*base, text->get(), merged)) {
                auto parents = history_.parentsOf(*parted->begin());
                if (!parents) return failure(parents.error());
                before = *parents;
            }
        }
        if (!before.empty()) {
            for (const plait::ChangeHash& head : before) {
                auto found = headText(head);
                if (!found) return failure(found.error());
                addLines(found->get(), earlier);
            }
        }
        merged = TextMerge::merge(*base, text->get(), merged, TextMerge::defaultMaxEdits, earlier);
        joined.insert(sides[at]);
    }
    return known_.emplace(std::move(key), std::move(merged)).first->second;
}

Result<std::reference_wrapper<const std::string>> HistoryMerge::headText(const plait::ChangeHash& head) {
    const std::vector<std::array<std::uint8_t, 32>> key{head.bytes()};
    if (const auto found = known_.find(key); found != known_.end()) return std::cref(found->second);
    auto text = history_.textAt({head});
    if (!text) return failure(text.error());
    return std::cref(known_.emplace(key, std::move(*text)).first->second);
}

}  // namespace inkslate
