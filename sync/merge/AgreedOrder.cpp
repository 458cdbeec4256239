#include "sync/merge/AgreedOrder.h"

#include <algorithm>
#include <numeric>

namespace inkslate {

std::vector<std::size_t> AgreedOrder::of(const std::vector<Line>& lines, bool edgeAtEnd, std::size_t mostPairs) {
    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::size_t> anchors;
    std::vector<std::size_t> movable;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at].at[0] == none) continue;
        anchors.push_back(at);
        if (lines[at].movable) movable.push_back(at);
    }
    if (movable.empty() || movable.size() * anchors.size() > mostPairs) return order;

    // Whether both sides hold x before y (the base's order counts for nothing where both sides
    // changed it alike).
    auto before = [&](std::size_t x, std::size_t y) { return lines[x].at[1] < lines[y].at[1] && lines[x].at[2] < lines[y].at[2]; };
    std::vector<std::size_t> place(lines.size());
    auto placesFrom = [&](std::size_t from) {
        for (std::size_t at = from; at < order.size(); ++at) place[order[at]] = at;
    };
    placesFrom(0);
    auto against = [&](std::size_t x, std::size_t y) {
        return (place[x] < place[y] && before(y, x)) || (place[y] < place[x] && before(x, y));
    };
    std::vector<std::size_t> count(movable.size(), 0);
    for (std::size_t each = 0; each < movable.size(); ++each) {
        for (const std::size_t anchor : anchors) count[each] += against(movable[each], anchor) ? 1 : 0;
    }
    std::vector<char> done(movable.size(), 0);
    for (std::size_t round = 0; round < movable.size(); ++round) {
        // The line against the most others; of two alike, ours' move gives way to theirs.
        std::size_t best = movable.size();
        for (std::size_t each = 0; each < movable.size(); ++each) {
            if (done[each] || count[each] == 0) continue;
            if (best == movable.size() || count[each] > count[best] ||
                (count[each] == count[best] && lines[movable[each]].mover < lines[movable[best]].mover))
                best = each;
        }
        if (best == movable.size()) break;
        done[best] = 1;
        const std::size_t line = movable[best];
        const std::size_t was = place[line];
        std::vector<char> stood(movable.size(), 0);
        for (std::size_t each = 0; each < movable.size(); ++each) {
            if (movable[each] != line) stood[each] = against(movable[each], line) ? 1 : 0;
        }
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(was));
        placesFrom(was);
        // Between the last line all texts hold before it and the first they hold after it.
        std::size_t lowest = 0;
        std::size_t highest = order.size();
        // Where the side that left it in place has it: after the line it holds just before it.
        const std::size_t keeper = lines[line].mover == 1 ? 1 : 2;
        std::size_t wanted = 0;
        std::int32_t nearest = none;
        for (const std::size_t anchor : anchors) {
            if (anchor == line) continue;
            if (before(anchor, line)) lowest = std::max(lowest, place[anchor] + 1);
            if (before(line, anchor)) highest = std::min(highest, place[anchor]);
            if (lines[anchor].at[keeper] < lines[line].at[keeper] && lines[anchor].at[keeper] > nearest) {
                nearest = lines[anchor].at[keeper];
                wanted = place[anchor] + 1;
            }
        }
        // A place beside a line the rules placed, or at the edge of a conflict.
        auto open = [&](std::size_t at) {
            if (at > 0 && lines[order[at - 1]].placed) return true;
            if (at < order.size()) return lines[order[at]].placed || lines[order[at]].edgeBefore;
            return edgeAtEnd;
        };
        std::size_t chosen = order.size() + 1;
        if (lowest <= highest) {
            wanted = std::clamp(wanted, lowest, highest);
            for (std::size_t distance = 0; distance <= highest - lowest && chosen > order.size(); ++distance) {
                if (wanted >= lowest + distance && open(wanted - distance)) {
                    chosen = wanted - distance;
                } else if (wanted + distance <= highest && open(wanted + distance)) {
                    chosen = wanted + distance;
                }
            }
        }
        if (chosen > order.size()) chosen = was;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(chosen), line);
        placesFrom(std::min(was, chosen));
        for (std::size_t each = 0; each < movable.size(); ++each) {
            if (movable[each] == line) continue;
            count[each] = count[each] - stood[each] + (against(movable[each], line) ? 1 : 0);
        }
        count[best] = 0;
    }
    return order;
}

}  // namespace inkslate
