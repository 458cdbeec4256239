/*
 * Reorders the merged lines in m.out without changing their text, so it needs the ids, counts,
 * kept lines and output of the merge to be filled in already. It gives output lines their places
 * in the base (0) and the two sides (1 and 2), and uses those with a place in all three as
 * anchors. Anchors that came from a conflict and that some side did not keep are then moved, one
 * at a time, when they stand against an order both sides share.
 */
#include "sync/merge/AgreedOrder.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace inkslate {

void AgreedOrder::keepAgreedOrder(MergeState& m) {
    constexpr std::int32_t nowhere = -1;
    std::vector<std::int32_t> placeIn[3];
    for (std::size_t text = 0; text < 3; ++text) {
        const MergeState::Lines& lines = text == 0 ? m.base : m.sides[text - 1];
        placeIn[text].assign(m.ids.size(), nowhere);
        for (std::size_t at = 0; at < lines.size(); ++at) {
            // A line the text repeats stays at nowhere, since it has no single place to compare.
            if (m.counts(text)[lines.values[at]] == 1) placeIn[text][lines.values[at]] = static_cast<std::int32_t>(at);
        }
    }
    struct Copies {
        std::size_t side;
        std::vector<std::int32_t> places;  // in that side
        std::size_t next = 0;              // here
    };
    std::unordered_map<std::uint32_t, Copies> copies;
    for (std::size_t side = 1; side < 3; ++side) {
        const MergeState::Lines& lines = m.sides[side - 1];
        for (std::size_t at = 0; at < lines.size(); ++at) {
            const std::uint32_t value = lines.values[at];
            // 3 - side is the other side. A value repeated in one side has no place there, so it
            // can never qualify for both.
            if (m.counts(side)[value] > 1 && placeIn[0][value] != nowhere && placeIn[3 - side][value] != nowhere && !MergeState::blank(lines.lines[at]))
                copies.try_emplace(value, Copies{side, {}}).first->second.places.push_back(static_cast<std::int32_t>(at));
        }
    }
    if (!copies.empty()) {
        for (const MergeState::OutLine& line : m.out) {
            if (const auto id = m.ids.find(line.text); id && copies.contains(*id)) ++copies.at(*id).next;
        }
        // Until here next counts the copies in the output; afterwards it is the cursor that hands
        // out places. With places 4 and 9 and two copies in the output, the first gets 4 and the
        // second 9; with one or three copies the value is dropped.
        std::erase_if(copies, [](const auto& each) { return each.second.next != each.second.places.size(); });
        for (auto& [value, each] : copies) each.next = 0;
    }
    std::vector<std::array<std::int32_t, 3>> places(m.out.size(), {nowhere, nowhere, nowhere});
    std::vector<std::size_t> anchors;
    std::vector<std::size_t> movable;
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t at = 0; at < m.out.size(); ++at) {
        const auto id = m.ids.find(m.out[at].text);
        if (!id) continue;
        if (const auto found = copies.find(*id); found != copies.end()) {
            Copies& each = found->second;
            places[at] = {placeIn[0][*id], placeIn[1][*id], placeIn[2][*id]};
            // Replaces the nowhere that a repeated line has in this side.
            places[at][each.side] = each.places[each.next++];
            anchors.push_back(at);
            continue;
        }
        if (!seen.insert(*id).second || placeIn[0][*id] == nowhere || placeIn[1][*id] == nowhere || placeIn[2][*id] == nowhere)
            continue;
        places[at] = {placeIn[0][*id], placeIn[1][*id], placeIn[2][*id]};
        anchors.push_back(at);
        const auto line = static_cast<std::size_t>(places[at][0]);
        if (m.out[at].fromConflict && (!m.kept[0].keeps(line) || !m.kept[1].keeps(line))) movable.push_back(at);
    }
    constexpr std::size_t mostPairs = 20'000'000;
    // Each movable line is checked against the anchors, so the product bounds that work. Beyond
    // the limit the output keeps its order.
    if (movable.empty() || movable.size() * anchors.size() > mostPairs) return;
    // True only when both sides agree. Places 3 and 5 come before 7 and 8, but 3 and 5 against 7
    // and 2 give no order either way.
    auto before = [&](std::size_t x, std::size_t y) {
        return places[x][1] < places[y][1] && places[x][2] < places[y][2];
    };
    std::vector<std::size_t> order(m.out.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The inverse of order: place[order[p]] is p. It has to be rebuilt after each erase or insert,
    // because the next scan reads it.
    std::vector<std::size_t> place(m.out.size());
    auto placesFrom = [&] {
        for (std::size_t at = 0; at < order.size(); ++at) place[order[at]] = at;
    };
    placesFrom();
    for (const std::size_t line : movable) {
        const bool against = std::ranges::any_of(anchors, [&](std::size_t anchor) {
            return (place[anchor] < place[line] && before(line, anchor)) || (place[line] < place[anchor] && before(anchor, line));
        });
        if (!against) continue;
        const std::size_t was = place[line];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(was));
        placesFrom();
        std::size_t lowest = 0;
        std::size_t highest = order.size();
        const auto baseLine = static_cast<std::size_t>(places[line][0]);
        // When neither side kept the line, the base's order (0) picks the neighbour.
        const std::size_t keeper = m.kept[0].keeps(baseLine) ? 1 : m.kept[1].keeps(baseLine) ? 2 : 0;
        std::size_t wanted = 0;
        std::int32_t nearest = nowhere;
        for (const std::size_t anchor : anchors) {
            if (anchor == line) continue;
            if (before(anchor, line)) lowest = std::max(lowest, place[anchor] + 1);
            if (before(line, anchor)) highest = std::min(highest, place[anchor]);
            if (places[anchor][keeper] < places[line][keeper] && places[anchor][keeper] > nearest) {
                nearest = places[anchor][keeper];
                wanted = place[anchor] + 1;
            }
        }
        // With A, B, C left, A before the line and C after it in both sides, lowest is 1 and
        // highest 2; if the keeper has B just before it, wanted is 2 and the line lands after B.
        // When the bounds cross no slot fits, and std::clamp would be undefined, so the line
        // returns to its old index.
        const std::size_t chosen = lowest <= highest ? std::clamp(wanted, lowest, highest) : was;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(chosen), line);
        placesFrom();
    }
    std::vector<MergeState::OutLine> reordered;
    reordered.reserve(m.out.size());
    for (const std::size_t at : order) reordered.push_back(m.out[at]);
    m.out = std::move(reordered);
}

}  // namespace inkslate
