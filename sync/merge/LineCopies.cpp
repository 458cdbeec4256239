#include "sync/merge/LineCopies.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "sync/merge/TokenMerge.h"

namespace inkslate {

namespace {

// Whether a line came to a side from what the history held before the sides parted: held as
// it is, or every word of it held then (two joins merged the words of lines typed before the
// parting alike), not typed after.
// The line with its ticked box (`- [x] `) unticked, where it is a ticked list item.
std::optional<std::string> unticked(std::string_view line) {
    const std::size_t mark = line.find_first_not_of(" \t");
    if (mark == std::string_view::npos || (line[mark] != '-' && line[mark] != '*' && line[mark] != '+')) return std::nullopt;
    const std::string_view rest = line.substr(mark + 1);
    if (!rest.starts_with(" [x]") && !rest.starts_with(" [X]")) return std::nullopt;
    std::string box(line);
    box[mark + 3] = ' ';
    return box;
}

bool fromEarlier(MergeState& m, std::string_view line) {
    if (m.earlier->contains(line)) return true;
    // Ticking an item types nothing: a ticked item came from before where the item did.
    if (const auto box = unticked(line); box && fromEarlier(m, *box)) return true;
    if (m.earlierWords.empty()) {
        for (const auto& [held, texts] : *m.earlier) {
            for (const std::string_view word : TokenMerge::wordsOf(held)) m.earlierWords.insert(word);
        }
    }
    const std::vector<std::string_view> words = TokenMerge::wordsOf(line);
    return !words.empty() && std::ranges::all_of(words, [&](std::string_view word) { return m.earlierWords.contains(word); });
}

// A base line (once, not blank) both sides took from its place, each putting in once the same
// line new to the base, the only such line that keeps half its words: moved and edited alike
// by both (a box moved and ticked), which stands once as a line moved by both. Bounded in
// pairs of lines compared.
void addLinesMovedAndEditedAlike(MergeState& m, std::unordered_map<std::string_view, std::vector<std::size_t>>& moved) {
    constexpr std::size_t mostPairs = 1 << 16;
    std::vector<std::string_view> gone;
    for (std::size_t line = 0; line < m.base.size(); ++line) {
        const std::uint32_t value = m.base.values[line];
        if (m.counts(0)[value] == 1 && m.counts(1)[value] == 0 && m.counts(2)[value] == 0 && !MergeState::blank(m.base.lines[line]))
            gone.push_back(m.base.lines[line]);
    }
    if (gone.empty()) return;
    std::vector<std::string_view> bothPutIn;
    for (std::size_t at = 0; at < m.sides[0].size(); ++at) {
        const std::uint32_t value = m.sides[0].values[at];
        if (m.counts(0)[value] == 0 && m.counts(1)[value] == 1 && m.counts(2)[value] == 1 && !MergeState::blank(m.sides[0].lines[at]))
            bothPutIn.push_back(m.sides[0].lines[at]);
    }
    if (bothPutIn.empty() || gone.size() * bothPutIn.size() > mostPairs) return;
    for (const std::string_view line : gone) {
        std::optional<std::string_view> edit;
        bool several = false;
        for (const std::string_view candidate : bothPutIn) {
            if (m.words.kept(line, candidate) == 0) continue;
            several = several || edit.has_value();
            edit = candidate;
        }
        if (edit && !several) moved.try_emplace(*edit);
    }
}

// Whether a line is a view into a side's text.
bool viewOf(const MergeState& m, std::size_t side, std::string_view line) {
    const std::vector<std::string_view>& lines = m.sides[side].lines;
    if (lines.empty()) return false;
    const std::less<const char*> less;
    return !less(line.data(), lines.front().data()) && less(line.data(), lines.back().data() + lines.back().size());
}

// Whether both sides took a base line from its place, and it is no blank line.
bool movedByBoth(const MergeState& m, std::size_t line) {
    return !m.kept[0].keeps(line) && !m.kept[1].keeps(line) && !MergeState::blank(m.base.lines[line]);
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
            // A blank line holds nothing a side wrote: where git takes its removal, it goes; so
            // too in a conflict where a blank line git paired was read as moved (each side then
            // holds one the other removed).
            drop[at] = m.counts(0)[value] < 2 || held[value] >= std::min(m.counts(1)[value], m.counts(2)[value]) ||
                       ((!ofConflicts || m.blankReadAsMoved) && MergeState::blank(line.text));
            if (!drop[at]) ++held[value];
        }
    }
    m.dropMarked(drop);
}

void LineCopies::dropDoubledAdditions(MergeState& m) {
    std::unordered_set<std::uint32_t> oursPutIn;
    for (std::size_t at = 0; at < m.sides[0].size(); ++at) {
        if (m.kept[0].wrote(at)) oursPutIn.insert(m.sides[0].values[at]);
    }
    std::unordered_map<std::string_view, std::vector<std::size_t>> doubled;
    for (std::size_t at = 0; at < m.sides[1].size(); ++at) {
        const std::uint32_t value = m.sides[1].values[at];
        if (!m.kept[1].wrote(at) || !oursPutIn.contains(value) || MergeState::blank(m.sides[1].lines[at])) continue;
        if (m.counts(0)[value] == 0 && m.counts(1)[value] == 1 && m.counts(2)[value] == 1) doubled.try_emplace(m.sides[1].lines[at]);
    }
    if (doubled.empty()) return;
    if (m.earlier->empty()) m.earlier = &m.earlierOnDemand(false);
    const auto notFromEarlier = [&](const auto& each) { return !fromEarlier(m, each.first); };
    if (m.earlierOnDemand && std::ranges::any_of(doubled, notFromEarlier)) {
        m.earlier = &m.earlierOnDemand(true);
        m.earlierWords.clear();
    }
    std::erase_if(doubled, notFromEarlier);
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

void LineCopies::dropLinesMovedByBoth(MergeState& m) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> moved;
    for (std::size_t line = 0; line < m.base.size(); ++line) {
        const std::uint32_t value = m.base.values[line];
        if (movedByBoth(m, line) && m.counts(0)[value] == 1 && m.counts(1)[value] == 1 && m.counts(2)[value] == 1)
            moved.try_emplace(m.base.lines[line]);
    }
    if (!m.gitConflicts.empty()) addLinesMovedAndEditedAlike(m, moved);
    if (moved.empty()) return;
    m.placesIn(moved);
    std::unordered_map<std::uint32_t, std::size_t> placeIn[2];
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t at = 0; at < m.sides[side].size(); ++at) {
            if (moved.contains(m.sides[side].lines[at])) placeIn[side].emplace(m.sides[side].values[at], at);
        }
    }
    std::vector<char> drop(m.out.size(), 0);
    for (const auto& [line, places] : moved) {
        if (places.size() != 2) continue;
        if (m.out[places[0]].fromConflict || m.out[places[1]].fromConflict) {
            drop[m.out[places[1]].fromConflict ? places[1] : places[0]] = 1;
        } else if (m.out[places[0]].fromTheirs != m.out[places[1]].fromTheirs) {
            const std::uint32_t value = *m.ids.find(line);
            const bool oursInConflict = m.inGitConflict(0, placeIn[0].at(value));
            const bool theirsInConflict = m.inGitConflict(1, placeIn[1].at(value));
            if (oursInConflict != theirsInConflict) {
                for (const std::size_t at : places) drop[at] = m.out[at].fromTheirs != oursInConflict;
            } else if (!oursInConflict && m.counts(0)[value] == 1) {
                drop[std::max(places[0], places[1])] = 1;
            }
        }
    }
    m.dropMarked(drop);
}

void LineCopies::dropMoveOfACopy(MergeState& m) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> moved;
    std::unordered_map<std::string_view, std::size_t> once;  // the side holding it once
    for (std::size_t line = 0; line < m.base.size(); ++line) {
        const std::uint32_t value = m.base.values[line];
        if (!movedByBoth(m, line) || m.counts(0)[value] != 1) continue;
        if (m.counts(1)[value] > 1 && m.counts(2)[value] == 1) once.try_emplace(m.base.lines[line], 1);
        if (m.counts(2)[value] > 1 && m.counts(1)[value] == 1) once.try_emplace(m.base.lines[line], 0);
        if (once.contains(m.base.lines[line])) moved.try_emplace(m.base.lines[line]);
    }
    if (moved.empty()) return;
    m.placesIn(moved);
    std::vector<char> drop(m.out.size(), 0);
    for (const auto& [line, places] : moved) {
        const std::size_t side = once.at(line);
        if (places.size() != m.counts(2 - side)[*m.ids.find(line)] + 1) continue;
        std::optional<std::size_t> copy;
        for (const std::size_t at : places) {
            if (!m.out[at].fromConflict) continue;
            copy = at;
            if (viewOf(m, side, m.out[at].text)) break;
        }
        if (copy) drop[*copy] = 1;
    }
    m.dropMarked(drop);
}

void LineCopies::changeTwoVersionsOnce(MergeState& m) {
    // A base line one side replaced by a single line and the other kept, as (base line, edit).
    auto editOf = [&](std::size_t side, std::size_t line) -> std::optional<std::string_view> {
        if (m.kept[side].keeps(line) || !m.kept[1 - side].keeps(line) || MergeState::blank(m.base.lines[line])) return std::nullopt;
        const auto hunk = std::ranges::lower_bound(m.kept[side].hunks, line, {}, &Hunk::baseFrom);
        if (hunk == m.kept[side].hunks.end() || hunk->baseFrom != line || hunk->baseTo != line + 1 || hunk->sideTo != hunk->sideFrom + 1)
            return std::nullopt;
        return m.sides[side].lines[hunk->sideFrom];
    };
    // What an edit took out and put in: the line less the bytes it kept at both ends.
    auto changeOf = [](std::string_view was, std::string_view now) {
        std::size_t front = 0;
        while (front < was.size() && front < now.size() && was[front] == now[front]) ++front;
        std::size_t back = 0;
        while (back < was.size() - front && back < now.size() - front && was[was.size() - 1 - back] == now[now.size() - 1 - back]) ++back;
        return std::pair(was.substr(front, was.size() - front - back), now.substr(front, now.size() - front - back));
    };
    std::vector<std::pair<std::size_t, std::size_t>> found;  // (out line to put back, base line)
    for (std::size_t line = 0; line + 1 < m.base.size(); ++line) {
        for (const std::size_t upper : {0, 1}) {
            const auto first = editOf(upper, line);
            const auto second = first ? editOf(1 - upper, line + 1) : std::nullopt;
            if (!second || changeOf(m.base.lines[line], *first) != changeOf(m.base.lines[line + 1], *second)) continue;
            // Two versions of one line keep at least half of each other's words (two items typed
            // side by side on two computers need not).
            const std::size_t words[2] = {TokenMerge::wordsOf(m.base.lines[line]).size(), TokenMerge::wordsOf(m.base.lines[line + 1]).size()};
            const std::size_t shared = m.words.kept(m.base.lines[line], m.base.lines[line + 1]);
            if (shared == 0 || 2 * shared < words[0] || 2 * shared < words[1]) continue;
            if (m.earlier->empty()) m.earlier = &m.earlierOnDemand(false);
            const auto one = m.earlier->find(m.base.lines[line]);
            const auto other = m.earlier->find(m.base.lines[line + 1]);
            if (one == m.earlier->end() || other == m.earlier->end() || (one->second & other->second) != 0) continue;
            std::size_t at[2] = {m.out.size(), m.out.size()};
            for (std::size_t each = 0; each < m.out.size(); ++each) {
                for (const std::size_t which : {0, 1}) {
                    if (m.out[each].text == (which == 0 ? *first : *second)) at[which] = at[which] == m.out.size() ? each : m.out.size() + 1;
                }
            }
            if (at[0] >= m.out.size() || at[1] >= m.out.size() || at[1] != at[0] + 1) continue;
            const bool keepSecond = std::string(m.base.lines[line]) + std::string(*second) < std::string(*first) + std::string(m.base.lines[line + 1]);
            found.emplace_back(keepSecond ? at[0] : at[1], keepSecond ? line : line + 1);
        }
    }
    for (const auto& [at, line] : found) m.out[at].text = m.base.lines[line];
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
