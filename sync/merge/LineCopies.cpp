#include "sync/merge/LineCopies.h"

#include <algorithm>

#include "sync/merge/LineDiff.h"
#include "sync/merge/TokenMerge.h"

namespace inkslate {

namespace {

constexpr std::int32_t none = LineDiff::none;

// Whether a line came to a side from what the history held before the sides parted: held as
// it is, or every word of it held then (two joins merged the words of lines typed before the
// parting alike), not typed after.
bool fromEarlier(MergeState& m, std::string_view line) {
    if (m.earlier->contains(line)) return true;
    if (m.earlierWords.empty()) {
        for (const auto& [held, texts] : *m.earlier) {
            for (const std::string_view token : TokenMerge::tokensOf(held)) {
                if (TokenMerge::isWord(token)) m.earlierWords.insert(token);
            }
        }
    }
    bool anyWord = false;
    for (const std::string_view token : TokenMerge::tokensOf(line)) {
        if (!TokenMerge::isWord(token)) continue;
        if (!m.earlierWords.contains(token)) return false;
        anyWord = true;
    }
    return anyWord;
}

}  // namespace

void LineCopies::keepSpareCopies(MergeState& m) {
    if (std::ranges::none_of(m.out, &MergeState::OutLine::spare)) return;
    std::unordered_map<std::uint32_t, std::size_t> held;
    for (const MergeState::OutLine& line : m.out) {
        if (const auto id = m.ids.find(line.text); id && !line.spare) ++held[*id];
    }
    std::vector<char> drop(m.out.size(), 0);
    for (const bool ofConflicts : {true, false}) {
        for (std::size_t at = 0; at < m.out.size(); ++at) {
            const MergeState::OutLine& line = m.out[at];
            if (!line.spare || line.fromConflict != ofConflicts) continue;
            const std::uint32_t value = *m.ids.find(line.text);
            drop[at] = m.counts(0)[value] < 2 || held[value] >= std::min(m.counts(1)[value], m.counts(2)[value]);
            if (!drop[at]) ++held[value];
        }
    }
    m.dropMarked(drop);
}

void LineCopies::dropDoubledAdditions(MergeState& m) {
    std::unordered_set<std::uint32_t> oursPutIn;
    for (std::size_t at = 0; at < m.sides[0].size(); ++at) {
        if (m.kept[0].toBase[at] == none) oursPutIn.insert(m.sides[0].values[at]);
    }
    std::unordered_map<std::string_view, std::vector<std::size_t>> doubled;
    for (std::size_t at = 0; at < m.sides[1].size(); ++at) {
        const std::uint32_t value = m.sides[1].values[at];
        if (m.kept[1].toBase[at] != none || !oursPutIn.contains(value) || MergeState::blank(m.sides[1].lines[at])) continue;
        if (m.counts(0)[value] == 0 && m.counts(1)[value] == 1 && m.counts(2)[value] == 1) doubled.try_emplace(m.sides[1].lines[at]);
    }
    if (doubled.empty()) return;
    if (m.earlier->empty()) m.earlier = &m.earlierOnDemand();
    std::erase_if(doubled, [&](const auto& each) { return !fromEarlier(m, each.first); });
    m.placesIn(doubled);
    std::vector<char> drop(m.out.size(), 0);
    for (const auto& [line, places] : doubled) {
        if (places.size() < 2) continue;
        const auto theirs = std::ranges::find_if(places, [&](std::size_t at) { return m.out[at].fromTheirs; });
        const std::size_t keep = theirs != places.end() ? *theirs : places.front();
        for (const std::size_t at : places) drop[at] = at != keep;
    }
    m.dropMarked(drop);
}

void LineCopies::dropTwinLastLines(MergeState& m) {
    auto putIn = [&](std::string_view line) {
        const auto id = m.ids.find(line);
        return id && m.counts(0)[*id] == 0;
    };
    for (std::size_t at = 0; at + 1 < m.out.size(); ++at) {
        const std::string_view one = m.out[at].text;
        const std::string_view other = m.out[at + 1].text;
        if (one == other || MergeState::bodyOf(one) != MergeState::bodyOf(other) || MergeState::blank(one) || !putIn(one) || !putIn(other))
            continue;
        m.out[at + 1].text = one.ends_with('\n') ? other : one;
        m.out.erase(m.out.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

}  // namespace inkslate
