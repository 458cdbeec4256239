#include "sync/engine/LocalEdits.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace inkslate {

namespace {

constexpr std::int32_t none = -1;

// A text cut into lines, each with its line end: a value per line (equal lines, equal values)
// and where each starts. A text whose last line has no line end is read with one, followed by
// a line of its own that stands for the missing end, so that adding or removing the last line
// end is a change like any other.
struct Lines {
    static constexpr std::uint32_t missingEnd = std::numeric_limits<std::uint32_t>::max();

    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> starts;  // one more than values: the end
    std::string text;                   // with the missing line end
    bool bare = false;                  // the last line had no line end

    Lines(std::string_view of, std::unordered_map<std::string_view, std::uint32_t>& ids) : text(of) {
        bare = !text.empty() && text.back() != '\n';
        if (bare) text += '\n';
        const std::string_view all(text);
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find('\n', at) + 1;
            values.push_back(ids.try_emplace(all.substr(at, end - at), static_cast<std::uint32_t>(ids.size())).first->second);
            starts.push_back(static_cast<std::uint32_t>(at));
            at = end;
        }
        if (bare) {
            values.push_back(missingEnd);
            starts.push_back(static_cast<std::uint32_t>(all.size()));
        }
        starts.push_back(static_cast<std::uint32_t>(all.size()));
    }
    std::size_t size() const { return values.size(); }
    std::span<const std::uint32_t> span(std::size_t from, std::size_t to) const {
        return std::span<const std::uint32_t>(values).subspan(from, to - from);
    }
};

// A text built of lines of the three texts; the line that stands for a missing last line end
// takes the line end before it away when the text ends there.
struct Built {
    std::string text;
    bool bare = false;

    void append(const Lines& from, std::size_t first, std::size_t last) {
        if (first == last) return;
        text.append(std::string_view(from.text).substr(from.starts[first], from.starts[last] - from.starts[first]));
        bare = from.values[last - 1] == Lines::missingEnd;
    }
    std::string finished() && {
        if (bare) text.pop_back();
        return std::move(text);
    }
};

// For each line of a, the line of b it stays as (or none), by a shortest script of
// insertions and deletions (Myers); nothing when that needs more than maxEdits of them.
std::optional<std::vector<std::int32_t>> keptAs(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                                std::size_t maxEdits) {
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

    const std::ptrdiff_t most = std::min<std::ptrdiff_t>(width + height, static_cast<std::ptrdiff_t>(maxEdits));
    // Every line one side has more takes an edit.
    if (std::abs(width - height) > most) return std::nullopt;
    constexpr std::ptrdiff_t unreachable = -1;
    // The move into diagonal k in round d, from the reach of round d - 1: down from k + 1 or right
    // from k - 1, the one that gets further without leaving the grid. Its diagonal and reach.
    auto move = [&](std::ptrdiff_t k, std::ptrdiff_t d, const auto& before) {
        std::pair<std::ptrdiff_t, std::ptrdiff_t> best{0, unreachable};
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
        auto before = [&](std::ptrdiff_t k) { return static_cast<std::ptrdiff_t>((*last)[static_cast<std::size_t>(k + d - 1)]); };
        std::vector<std::int32_t> reach(static_cast<std::size_t>(2 * d + 1), static_cast<std::int32_t>(unreachable));
        bool done = false;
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
        rounds.push_back(std::move(reach));
        if (!done) continue;

        std::ptrdiff_t x = width;
        std::ptrdiff_t y = height;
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

// The length of a longest common subsequence of a and b (what a side can have kept of the other).
std::size_t commonLength(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    if (a.size() < b.size()) std::swap(a, b);
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const std::uint32_t each : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::size_t above = row[j + 1];
            row[j + 1] = each == b[j] ? diagonal + 1 : std::max(above, row[j]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Where `whole` holds `part`, when it holds it as `part` with only insertions of its side around
// it: its side can have kept no more lines of the base than `part` holds. Lines kept are
// counted, not taken from one diff, whose choice among equally short scripts may put a line of
// the base in what was inserted around.
std::optional<std::size_t> insideAdditions(std::span<const std::uint32_t> part, std::span<const std::uint32_t> whole,
                                           std::span<const std::uint32_t> base) {
    const auto found = std::search(whole.begin(), whole.end(), part.begin(), part.end());
    if (found == whole.end() && !part.empty()) return std::nullopt;
    if (commonLength(base, whole) != commonLength(base, part)) return std::nullopt;
    return static_cast<std::size_t>(found - whole.begin());
}

// The runs of a side's lines in [from, to) that it inserted (kept none of the base's).
std::vector<std::pair<std::size_t, std::size_t>> insertedRuns(const std::vector<char>& kept, std::size_t from,
                                                              std::size_t to) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t at = from; at < to;) {
        if (kept[at]) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < to && !kept[end]) ++end;
        runs.emplace_back(at, end);
        at = end;
    }
    return runs;
}

// Whether the local and the document's changes of a stretch can merge unit by unit: each side
// changed its base lines in place (as many lines), and in each line the two sides changed
// places apart, a unit kept between them. Else the engine's merge of their units would
// interleave them (two lines put in one place) or leave pieces of a line the other side removed.
bool mergeByUnits(const Lines& b, std::size_t bFrom, const Lines& l, std::size_t lFrom, const Lines& c,
                  std::size_t cFrom, std::size_t count) {
    // Where a side changed a line: the part of the base line between what both keep at its edges.
    auto changed = [](std::string_view base, std::string_view side) {
        std::size_t start = 0;
        while (start < base.size() && start < side.size() && base[start] == side[start]) ++start;
        std::size_t end = 0;
        while (end < base.size() - start && end < side.size() - start &&
               base[base.size() - 1 - end] == side[side.size() - 1 - end])
            ++end;
        return std::pair{start, base.size() - end};
    };
    auto line = [](const Lines& of, std::size_t at) {
        return std::string_view(of.text).substr(of.starts[at], of.starts[at + 1] - of.starts[at]);
    };
    for (std::size_t at = 0; at < count; ++at) {
        if (b.values[bFrom + at] == Lines::missingEnd || l.values[lFrom + at] == Lines::missingEnd ||
            c.values[cFrom + at] == Lines::missingEnd)
            return false;
        const std::string_view base = line(b, bFrom + at);
        const auto mine = changed(base, line(l, lFrom + at));
        const auto theirs = changed(base, line(c, cFrom + at));
        if (mine.second >= theirs.first && theirs.second >= mine.first) return false;
    }
    return true;
}

}  // namespace

std::optional<LocalEdits> LocalEdits::split(std::string_view base, std::string_view local, std::string_view current,
                                            std::size_t maxEdits) {
    // Lines are counted in 32 bits.
    constexpr std::size_t largest = std::numeric_limits<std::int32_t>::max() - 1;
    if (base.size() > largest || local.size() > largest || current.size() > largest) return std::nullopt;
    std::unordered_map<std::string_view, std::uint32_t> ids;
    const Lines b(base, ids);
    const Lines l(local, ids);
    const Lines c(current, ids);
    auto toLocal = keptAs(b.values, l.values, maxEdits);
    if (!toLocal) return std::nullopt;
    auto toCurrent = keptAs(b.values, c.values, maxEdits);
    if (!toCurrent) return std::nullopt;
    // Which lines of each side are the base's, kept, not inserted.
    std::vector<char> localKept(l.size(), 0);
    std::vector<char> currentKept(c.size(), 0);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if ((*toLocal)[i] != none) localKept[static_cast<std::size_t>((*toLocal)[i])] = 1;
        if ((*toCurrent)[i] != none) currentKept[static_cast<std::size_t>((*toCurrent)[i])] = 1;
    }

    LocalEdits out;
    Built atBase;
    // Local lines that go in beside the document's own, each before a line of c (or its end).
    struct Beside {
        std::size_t before;
        std::size_t first;
        std::size_t last;  // lines of l
    };
    std::vector<Beside> beside;
    auto same = [](std::span<const std::uint32_t> x, std::span<const std::uint32_t> y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    };
    // Between two lines that both sides kept (or the ends), each side's lines there.
    std::size_t bFrom = 0;
    std::size_t lFrom = 0;
    std::size_t cFrom = 0;
    for (std::size_t i = 0; i <= b.size(); ++i) {
        const bool end = i == b.size();
        if (!end && ((*toLocal)[i] == none || (*toCurrent)[i] == none)) continue;
        const std::size_t lTo = end ? l.size() : static_cast<std::size_t>((*toLocal)[i]);
        const std::size_t cTo = end ? c.size() : static_cast<std::size_t>((*toCurrent)[i]);
        const auto bHere = b.span(bFrom, i);
        const auto lHere = l.span(lFrom, lTo);
        const auto cHere = c.span(cFrom, cTo);
        if (same(lHere, bHere)) {
            atBase.append(b, bFrom, i);  // not changed here
        } else if (insideAdditions(lHere, cHere, bHere)) {
            out.held = true;
            atBase.append(b, bFrom, i);
        } else if (same(cHere, bHere)) {
            atBase.append(l, lFrom, lTo);
        } else if (auto at = cHere.empty() ? std::nullopt : insideAdditions(cHere, lHere, bHere)) {
            // The document made part of this change: the rest goes on either side of it.
            out.held = true;
            atBase.append(b, bFrom, i);
            beside.push_back({cFrom, lFrom, lFrom + *at});
            beside.push_back({cTo, lFrom + *at + cHere.size(), lTo});
        } else if (!bHere.empty() && !(lHere.size() == bHere.size() && cHere.size() == bHere.size() &&
                                       mergeByUnits(b, bFrom, l, lFrom, c, cFrom, bHere.size()))) {
            // Both sides changed these base lines, differently: merged by whole lines. No line
            // here was kept by both: the base lines the document kept and the local side did not
            // are removed at the base, whole; the document's own removals and replacements
            // stand; the lines the local side put in that the document does not hold go after
            // the document's.
            out.held = true;
            for (std::size_t k = bFrom; k < i; ++k) {
                if ((*toCurrent)[k] == none || (*toLocal)[k] != none) atBase.append(b, k, k + 1);
            }
            std::vector<char> theirs(cTo - cFrom, 0);
            for (std::size_t at = cFrom; at < cTo; ++at) theirs[at - cFrom] = !currentKept[at];
            for (std::size_t at = lFrom; at < lTo; ++at) {
                if (localKept[at]) continue;
                bool held = false;
                for (std::size_t other = cFrom; other < cTo && !held; ++other) {
                    held = theirs[other - cFrom] && c.values[other] == l.values[at];
                    if (held) theirs[other - cFrom] = 0;
                }
                if (!held) beside.push_back({cTo, at, at + 1});
            }
        } else {
            // Different changes, merged as edits made at the base; lines the local side inserted
            // as the document did are left out, and lines it inserted around such lines go in
            // beside the document's.
            auto theirs = insertedRuns(currentKept, cFrom, cTo);
            std::vector<char> used(theirs.size(), 0);
            std::vector<char> dropped(lTo - lFrom, 0);
            bool anyHeld = false;
            for (const auto& [first, last] : insertedRuns(localKept, lFrom, lTo)) {
                const auto mine = l.span(first, last);
                bool held = false;
                for (std::size_t run = 0; run < theirs.size() && !held; ++run) {
                    if (used[run]) continue;
                    // Lines both inserted here are the document's; the local side's others go
                    // in beside them, after the line both inserted before them.
                    const auto other = c.span(theirs[run].first, theirs[run].second);
                    auto matched = keptAs(mine, other, maxEdits);
                    if (!matched) continue;
                    // A blank line (or the missing last line end) both inserted is no shared edit.
                    const bool shared = std::any_of(matched->begin(), matched->end(), [&](std::int32_t at) {
                        if (at == none) return false;
                        const std::size_t line = theirs[run].first + static_cast<std::size_t>(at);
                        return c.values[line] != Lines::missingEnd && c.text[c.starts[line]] != '\n';
                    });
                    if (!shared) continue;
                    std::optional<std::size_t> after;  // the c line the next lines follow
                    for (std::size_t at = 0; at < mine.size();) {
                        if ((*matched)[at] != none) {
                            after = theirs[run].first + static_cast<std::size_t>((*matched)[at]) + 1;
                            ++at;
                            continue;
                        }
                        std::size_t group = at;
                        while (group < mine.size() && (*matched)[group] == none) ++group;
                        const std::size_t before =
                            after ? *after
                                  : theirs[run].first + static_cast<std::size_t>((*matched)[group]);
                        beside.push_back({before, first + at, first + group});
                        at = group;
                    }
                    held = true;
                    used[run] = 1;
                }
                if (!held) continue;
                anyHeld = true;
                std::fill(dropped.begin() + static_cast<std::ptrdiff_t>(first - lFrom),
                          dropped.begin() + static_cast<std::ptrdiff_t>(last - lFrom), 1);
            }
            if (!anyHeld) {
                atBase.append(l, lFrom, lTo);
            } else {
                // A line both sides replaced by the same one may live on in the document's (a
                // prefix put before it): its removal is left to the document, not written again.
                out.held = true;
                auto appendLocal = [&](std::size_t from, std::size_t to) {
                    for (std::size_t at = from; at < to; ++at) {
                        if (!dropped[at - lFrom]) atBase.append(l, at, at + 1);
                    }
                };
                std::size_t next = lFrom;
                for (std::size_t k = bFrom; k < i; ++k) {
                    if ((*toLocal)[k] != none) {
                        const auto at = static_cast<std::size_t>((*toLocal)[k]);
                        appendLocal(next, at);
                        atBase.append(b, k, k + 1);
                        next = at + 1;
                    } else if ((*toCurrent)[k] == none) {
                        atBase.append(b, k, k + 1);
                    }
                }
                appendLocal(next, lTo);
            }
        }
        if (!end) atBase.append(b, i, i + 1);
        bFrom = i + 1;
        lFrom = lTo + 1;
        cFrom = cTo + 1;
    }
    Built atCurrent;
    std::size_t copied = 0;
    std::stable_sort(beside.begin(), beside.end(), [](const Beside& x, const Beside& y) { return x.before < y.before; });
    for (const Beside& each : beside) {
        atCurrent.append(c, copied, each.before);
        atCurrent.append(l, each.first, each.last);
        copied = each.before;
    }
    atCurrent.append(c, copied, c.size());
    out.atBase = std::move(atBase).finished();
    out.atCurrent = std::move(atCurrent).finished();
    return out;
}

}  // namespace inkslate
