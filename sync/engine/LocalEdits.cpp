#include "sync/engine/LocalEdits.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "sync/engine/ShortestDiff.h"
#include "sync/engine/TextLines.h"

namespace inkslate {

namespace {

constexpr std::int32_t none = ShortestDiff::none;
using Lines = TextLines;
using Built = TextLines::Builder;

// Where `whole` holds `part`, when it holds it as `part` with only insertions of its side around
// it: its side can have kept no more lines of the base than `part` holds. Lines kept are
// counted, not taken from one diff, whose choice among equally short scripts may put a line of
// the base in what was inserted around.
std::optional<std::size_t> insideAdditions(std::span<const std::uint32_t> part, std::span<const std::uint32_t> whole,
                                           std::span<const std::uint32_t> base) {
    const auto found = std::search(whole.begin(), whole.end(), part.begin(), part.end());
    if (found == whole.end() && !part.empty()) return std::nullopt;
    if (ShortestDiff::commonLength(base, whole) != ShortestDiff::commonLength(base, part)) return std::nullopt;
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
    for (std::size_t at = 0; at < count; ++at) {
        if (b.values[bFrom + at] == Lines::missingEnd || l.values[lFrom + at] == Lines::missingEnd ||
            c.values[cFrom + at] == Lines::missingEnd)
            return false;
        const std::string_view base = b.line(bFrom + at);
        const auto mine = changed(base, l.line(lFrom + at));
        const auto theirs = changed(base, c.line(cFrom + at));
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
    auto toLocal = ShortestDiff::keptAs(b.values, l.values, maxEdits);
    if (!toLocal) return std::nullopt;
    auto toCurrent = ShortestDiff::keptAs(b.values, c.values, maxEdits);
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
                    auto matched = ShortestDiff::keptAs(mine, other, maxEdits);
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
