/*
 * Finds what one sequence keeps of another. keptAs first pairs the common start and end, then
 * searches the middle round by round, where round d holds the furthest reach in a on every
 * diagonal k = x - y that d edits can attain. Once a round reaches the far corner, the stored
 * rounds are walked backwards to write down the kept pairs. commonLength needs no pairs, so a
 * single table row does.
 */
#include "app/editor/ShortestDiff.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace inkslate {

std::optional<std::vector<std::int32_t>> ShortestDiff::keptAs(std::span<const std::uint32_t> a,
                                                              std::span<const std::uint32_t> b, std::size_t maxEdits) {
    const auto n = static_cast<std::ptrdiff_t>(a.size());
    const auto m = static_cast<std::ptrdiff_t>(b.size());
    std::vector<std::int32_t> kept(a.size(), none);
    std::ptrdiff_t start = 0;
    while (start < n && start < m && a[start] == b[start]) {
        kept[start] = static_cast<std::int32_t>(start);
        ++start;
    }
    std::ptrdiff_t endA = n;
    std::ptrdiff_t endB = m;
    while (endA > start && endB > start && a[endA - 1] == b[endB - 1]) kept[--endA] = static_cast<std::int32_t>(--endB);
    const std::ptrdiff_t width = endA - start;
    const std::ptrdiff_t height = endB - start;
    if (width == 0 || height == 0) return kept;

    // Dropping the whole middle of a and inserting that of b takes width + height edits, so a
    // larger maxEdits changes nothing.
    const std::ptrdiff_t most = std::min<std::ptrdiff_t>(width + height, static_cast<std::ptrdiff_t>(maxEdits));
    // Every line one side has more takes an edit.
    if (std::abs(width - height) > most) return std::nullopt;
    constexpr std::ptrdiff_t unreachable = -1;
    // The move into diagonal k in round d, from the reach of round d - 1: down from k + 1 or right
    // from k - 1, the one that gets further without leaving the grid. Its diagonal and reach.
    auto move = [&](std::ptrdiff_t k, std::ptrdiff_t d, const auto& before) {
        std::pair<std::ptrdiff_t, std::ptrdiff_t> best{0, unreachable};
        // A step down keeps x and inserts a value of b; a step right drops a value of a. On a tie
        // down wins, and the way back relies on move choosing the same again.
        if (k < d) {
            const std::ptrdiff_t x = before(k + 1);
            if (x != unreachable && x - k <= height) best = {k + 1, x};
        }
        if (k > -d) {
            const std::ptrdiff_t from = before(k - 1);
            if (from != unreachable && from + 1 <= width && from + 1 > best.second) best = {k - 1, from + 1};
        }
        return best;
    };
    // The furthest reach on each diagonal -d..d after each round d, for the way back.
    std::vector<std::vector<std::int32_t>> rounds;
    for (std::ptrdiff_t d = 0; d <= most; ++d) {
        const std::vector<std::int32_t>* last = d > 0 ? &rounds.back() : nullptr;
        // Round d - 1 covers diagonals -(d - 1) to d - 1, hence the shift: in round 2, diagonal -1
        // is at index 0.
        auto before = [&](std::ptrdiff_t k) { return static_cast<std::ptrdiff_t>((*last)[static_cast<std::size_t>(k + d - 1)]); };
        std::vector<std::int32_t> reach(static_cast<std::size_t>(2 * d + 1), static_cast<std::int32_t>(unreachable));
        bool done = false;
        // An edit changes k by one, so after d edits k has the parity of d; the entries between
        // stay unreachable.
        for (std::ptrdiff_t k = -d; k <= d && !done; k += 2) {
            std::ptrdiff_t x = d == 0 ? 0 : move(k, d, before).second;
            if (x == unreachable) continue;
            std::ptrdiff_t y = x - k;
            while (x < width && y < height && a[start + x] == b[start + y]) {
                ++x;
                ++y;
            }
            reach[static_cast<std::size_t>(k + d)] = static_cast<std::int32_t>(x);
            done = x == width && y == height;
        }
        // Keeping the rounds takes (most + 1) squared entries at worst: 10201 for 100 edits.
        rounds.push_back(std::move(reach));
        if (!done) continue;

        std::ptrdiff_t x = width;
        std::ptrdiff_t y = height;
        // Undoes one edit at a time: the values matched after the edit are paired first, then x
        // and y go back to where the previous round stood.
        for (std::ptrdiff_t step = d; step > 0; --step) {
            const std::vector<std::int32_t>& prior = rounds[static_cast<std::size_t>(step - 1)];
            auto at = [&](std::ptrdiff_t k) { return static_cast<std::ptrdiff_t>(prior[static_cast<std::size_t>(k + step - 1)]); };
            const std::ptrdiff_t from = move(x - y, step, at).first;
            const std::ptrdiff_t fromX = at(from);
            const std::ptrdiff_t fromY = fromX - from;
            while (x > fromX && y > fromY) kept[start + --x] = static_cast<std::int32_t>(start + --y);
            x = fromX;
            y = fromY;
        }
        while (x > 0 && y > 0) kept[start + --x] = static_cast<std::int32_t>(start + --y);
        return kept;
    }
    return std::nullopt;
}

std::size_t ShortestDiff::commonLength(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    // The length is the same either way round, and the row is then as long as the shorter
    // sequence.
    if (a.size() < b.size()) std::swap(a, b);
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const std::uint32_t each : a) {
        // The previous row's entry at j, saved before it is overwritten, since a match extends the
        // length without either value.
        std::size_t diagonal = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::size_t above = row[j + 1];
            row[j + 1] = each == b[j] ? diagonal + 1 : std::max(above, row[j]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace inkslate
