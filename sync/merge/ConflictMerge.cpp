#include "sync/merge/ConflictMerge.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <numeric>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/merge/EditPairing.h"
#include "sync/merge/Hunk.h"
#include "sync/merge/LineDiff.h"
#include "sync/merge/LineLikeness.h"
#include "sync/merge/LineWords.h"
#include "sync/merge/TextLines.h"

namespace inkslate {

namespace {

constexpr std::int32_t none = LineDiff::none;

// Whether a change meets a stretch already changed. Touching is not meeting: an insertion at
// either end of a changed stretch goes beside it, and two stretches that only touch both stand.
// Two insertions at one point meet.
bool meets(const Hunk& stretch, const Hunk& hunk) {
    if (stretch.insertion() && hunk.insertion()) return stretch.baseFrom == hunk.baseFrom;
    return hunk.baseFrom < stretch.baseTo && stretch.baseFrom < hunk.baseTo;
}

// A stretch of the base that one side or both changed, and each side's text there (the base's
// own where that side kept it).
struct Region {
    std::size_t baseFrom = 0;
    std::size_t baseTo = 0;
    std::size_t oursFrom = 0;
    std::size_t oursTo = 0;
    std::size_t theirsFrom = 0;
    std::size_t theirsTo = 0;
    bool oursChanged = false;
    bool theirsChanged = false;
};

// The regions the two sides changed, in the base's order: changes that meet, transitively, make
// one region. Of two that do not meet at one point, the insertion goes first. An insertion that
// only touches the other side's change meets it too when `shares(ours, theirs)` says the two put
// in some of the same (a line added below a line both edited, and added by the other side with
// its edit, is there once).
template <class Shares>
std::vector<Region> regionsOf(const std::vector<Hunk>& ours, const std::vector<Hunk>& theirs, Shares shares) {
    std::vector<Region> regions;
    std::size_t i = 0;
    std::size_t j = 0;
    std::ptrdiff_t oursShift = 0;  // a side's index less the base's, after its changes so far
    std::ptrdiff_t theirsShift = 0;
    while (i < ours.size() || j < theirs.size()) {
        const bool oursFirst =
            j == theirs.size() ||
            (i < ours.size() && (ours[i].baseFrom < theirs[j].baseFrom ||
                                 (ours[i].baseFrom == theirs[j].baseFrom && ours[i].insertion())));
        const std::size_t oursStart = i;
        const std::size_t theirsStart = j;
        Hunk stretch = oursFirst ? ours[i++] : theirs[j++];
        const Hunk* lastOurs = oursFirst ? &ours[i - 1] : nullptr;
        const Hunk* lastTheirs = oursFirst ? nullptr : &theirs[j - 1];
        auto widen = [&](const Hunk& hunk) {
            stretch.baseFrom = std::min(stretch.baseFrom, hunk.baseFrom);
            stretch.baseTo = std::max(stretch.baseTo, hunk.baseTo);
        };
        auto touchSharing = [&](const Hunk& mine, const Hunk* other) {
            return other && (mine.insertion() || other->insertion()) &&
                   (mine.baseFrom == other->baseTo || mine.baseTo == other->baseFrom) && shares(mine, *other);
        };
        for (bool grew = true; grew;) {
            grew = false;
            if (i < ours.size() && (meets(stretch, ours[i]) || touchSharing(ours[i], lastTheirs))) {
                lastOurs = &ours[i];
                widen(ours[i++]);
                grew = true;
            }
            if (j < theirs.size() && (meets(stretch, theirs[j]) || (lastOurs && touchSharing(*lastOurs, &theirs[j])))) {
                lastTheirs = &theirs[j];
                widen(theirs[j++]);
                grew = true;
            }
        }
        Region region{stretch.baseFrom, stretch.baseTo};
        // A side's text for the region: its changes in it and the base lines it kept around them.
        auto side = [&](const std::vector<Hunk>& hunks, std::size_t first, std::size_t last, std::ptrdiff_t& shift,
                        std::size_t& from, std::size_t& to) {
            if (first == last) {
                from = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(region.baseFrom) + shift);
                to = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(region.baseTo) + shift);
                return false;
            }
            from = hunks[first].sideFrom - (hunks[first].baseFrom - region.baseFrom);
            to = hunks[last - 1].sideTo + (region.baseTo - hunks[last - 1].baseTo);
            shift = static_cast<std::ptrdiff_t>(hunks[last - 1].sideTo) - static_cast<std::ptrdiff_t>(hunks[last - 1].baseTo);
            return true;
        };
        region.oursChanged = side(ours, oursStart, i, oursShift, region.oursFrom, region.oursTo);
        region.theirsChanged = side(theirs, theirsStart, j, theirsShift, region.theirsFrom, region.theirsTo);
        regions.push_back(region);
    }
    return regions;
}

enum class From { base, ours, theirs };

// Both sides' changes applied to the base, from the regions: copy(from, first, last) takes a
// run of one text's units, resolve(region) a region both sides changed (false: no merge).
template <class Copy, class Resolve>
bool applyRegions(std::size_t baseSize, const std::vector<Region>& regions, Copy copy, Resolve resolve) {
    std::size_t at = 0;
    for (const Region& region : regions) {
        copy(From::base, at, region.baseFrom);
        if (!region.theirsChanged) {
            copy(From::ours, region.oursFrom, region.oursTo);
        } else if (!region.oursChanged) {
            copy(From::theirs, region.theirsFrom, region.theirsTo);
        } else if (!resolve(region)) {
            return false;
        }
        at = region.baseTo;
    }
    copy(From::base, at, baseSize);
    return true;
}

bool same(std::span<const std::uint32_t> x, std::span<const std::uint32_t> y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}


bool spaceByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Whether a character holds a word together with the one beside it.
bool wordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || byte == '_' || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
           (byte >= 'A' && byte <= 'Z');
}

// The runs of characters between white space of a text.
std::vector<std::string_view> runsOf(std::string_view text) {
    std::vector<std::string_view> runs;
    for (std::size_t at = 0; at < text.size();) {
        while (at < text.size() && (spaceByte(static_cast<unsigned char>(text[at])) || text[at] == '\n')) ++at;
        const std::size_t from = at;
        while (at < text.size() && !spaceByte(static_cast<unsigned char>(text[at])) && text[at] != '\n') ++at;
        if (at > from) runs.push_back(text.substr(from, at - from));
    }
    return runs;
}

// Whether all of `part` stands in `whole`, in order.
bool within(std::span<const std::uint32_t> part, std::span<const std::uint32_t> whole) {
    std::size_t at = 0;
    for (const std::uint32_t each : whole) {
        if (at < part.size() && part[at] == each) ++at;
    }
    return at == part.size();
}

// A line this long is merged by its changed stretches where those keep apart.
constexpr std::size_t longLine = 64 * 1024;

// One line both sides edited (or a stretch of lines joined or split on one side), merged by
// words as lines are merged by lines, with the same rule: clean, or nothing. The sides' changes
// must keep apart (a change touching the other's counts as apart unless the two put in some of
// the same words: a mark both added is there once or the line stands twice). Words both sides
// put in at one point stand once where they are the same (or one side's are all among the
// other's), else whole one after the other, theirs then ours, never interleaved and never glued
// into one word. Nothing where one side changed words the other changed differently.
// `paired`: the line is an edit of the base line whatever its likeness (the only line each side
// wrote in its place).
std::optional<std::string> mergeWords(std::string_view base, std::string_view ours, std::string_view theirs,
                                      std::size_t maxEdits, LineLikeness& likeness, bool paired = false) {
    if (ours == base) return std::string(theirs);
    if (theirs == base || ours == theirs) return std::string(ours);
    // Lines cut and put together differently on each side pair up by chance, not as edits.
    if (!paired && (!likeness.editOf(base, ours) || !likeness.editOf(base, theirs))) return std::nullopt;
    const std::string_view whole[] = {base, ours, theirs};
    // What all three hold alike at the start and the end stays as it is: only the middle is
    // compared by words, so a line of megabytes edited at a few places costs what its edits do.
    // The cuts fall where a space meets an ASCII character that starts a word, a word boundary.
    auto startsWord = [](char c) { return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80; };
    std::size_t head = 0;
    const std::size_t shortest = std::min({base.size(), ours.size(), theirs.size()});
    while (head < shortest && base[head] == ours[head] && base[head] == theirs[head]) ++head;
    while (head > 0 && !(base[head - 1] == ' ' && head < shortest && startsWord(base[head]))) --head;
    std::size_t tail = 0;
    auto fromEnd = [](std::string_view text, std::size_t at) { return text[text.size() - 1 - at]; };
    while (tail < shortest - head && fromEnd(base, tail) == fromEnd(ours, tail) && fromEnd(base, tail) == fromEnd(theirs, tail)) ++tail;
    while (tail > 0 && !(fromEnd(base, tail - 1) == ' ' && tail < shortest - head && startsWord(fromEnd(base, tail)))) --tail;
    // A long line each side changed at one stretch, the two apart: both stretches apply as they
    // are, without the words of the whole line in memory.
    if (base.size() > longLine) {
        auto changed = [&](std::string_view side) {
            std::size_t from = 0;
            const std::size_t most = std::min(base.size(), side.size());
            while (from < most && base[from] == side[from]) ++from;
            while (from > 0 && !(base[from - 1] == ' ' && from < most && startsWord(base[from]))) --from;
            std::size_t back = 0;
            while (back < most - from && base[base.size() - 1 - back] == side[side.size() - 1 - back]) ++back;
            while (back > 0 && !(base[base.size() - back] == ' ' && back < most - from && startsWord(base[base.size() - 1 - back])))
                --back;
            return std::pair<std::size_t, std::size_t>{from, back};
        };
        const auto [oursFrom, oursBack] = changed(ours);
        const auto [theirsFrom, theirsBack] = changed(theirs);
        const std::size_t oursTo = base.size() - oursBack;
        const std::size_t theirsTo = base.size() - theirsBack;
        if (oursTo < theirsFrom || theirsTo < oursFrom) {
            const bool oursFirst = oursTo < theirsFrom;
            const std::string_view first = oursFirst ? ours : theirs;
            const std::string_view second = oursFirst ? theirs : ours;
            const std::size_t firstFrom = oursFirst ? oursFrom : theirsFrom;
            const std::size_t firstTo = oursFirst ? oursTo : theirsTo;
            const std::size_t secondFrom = oursFirst ? theirsFrom : oursFrom;
            const std::size_t secondBack = oursFirst ? theirsBack : oursBack;
            std::string merged(base.substr(0, firstFrom));
            merged += first.substr(firstFrom, first.size() - (base.size() - firstTo) - firstFrom);
            merged += base.substr(firstTo, secondFrom - firstTo);
            merged += second.substr(secondFrom, second.size() - secondBack - secondFrom);
            merged += base.substr(base.size() - secondBack);
            return merged;
        }
    }
    const std::string_view prefix = base.substr(0, head);
    const std::string_view suffix = base.substr(base.size() - tail);
    base = base.substr(head, base.size() - head - tail);
    ours = ours.substr(head, ours.size() - head - tail);
    theirs = theirs.substr(head, theirs.size() - head - tail);
    std::unordered_map<std::string_view, std::uint32_t> ids;
    const std::vector<std::string_view> tokens[] = {LineWords::of(base), LineWords::of(ours), LineWords::of(theirs)};
    std::vector<std::uint32_t> values[3];
    for (std::size_t text = 0; text < 3; ++text) {
        for (const std::string_view token : tokens[text])
            values[text].push_back(ids.try_emplace(token, static_cast<std::uint32_t>(ids.size())).first->second);
    }
    const auto toOurs = LineDiff::keptAs(values[0], values[1]);
    const auto toTheirs = LineDiff::keptAs(values[0], values[2]);
    // Past the bound on a line's script the line is no edit of words.
    auto edits = [&](const std::vector<std::int32_t>& kept, std::size_t sideSize) {
        const auto keptCount = static_cast<std::size_t>(std::ranges::count_if(kept, [](std::int32_t at) { return at != none; }));
        return kept.size() - keptCount + sideSize - keptCount;
    };
    if (edits(toOurs, values[1].size()) > maxEdits || edits(toTheirs, values[2].size()) > maxEdits) return std::nullopt;
    std::vector<char> white(ids.size(), 0);
    for (const auto& [token, id] : ids) {
        white[id] = std::ranges::all_of(token, [](char c) { return spaceByte(static_cast<unsigned char>(c)) || c == '\n'; });
    }
    std::string merged;
    auto copy = [&](From from, std::size_t first, std::size_t last) {
        for (std::size_t at = first; at < last; ++at) merged += tokens[static_cast<std::size_t>(from)][at];
    };
    // The words (not spaces) a run holds.
    auto wordsOf = [&](std::size_t text, std::size_t from, std::size_t to) {
        std::vector<std::uint32_t> held;
        for (std::size_t at = from; at < to; ++at) {
            if (!white[values[text][at]]) held.push_back(values[text][at]);
        }
        return held;
    };
    auto resolve = [&](const Region& region) {
        const auto mine = std::span<const std::uint32_t>(values[1]).subspan(region.oursFrom, region.oursTo - region.oursFrom);
        const auto other =
            std::span<const std::uint32_t>(values[2]).subspan(region.theirsFrom, region.theirsTo - region.theirsFrom);
        if (same(mine, other)) {
            copy(From::ours, region.oursFrom, region.oursTo);
            return true;
        }
        if (region.baseFrom != region.baseTo) return false;
        const std::vector<std::uint32_t> mineWords = wordsOf(1, region.oursFrom, region.oursTo);
        const std::vector<std::uint32_t> otherWords = wordsOf(2, region.theirsFrom, region.theirsTo);
        if (within(mineWords, otherWords)) {
            copy(From::theirs, region.theirsFrom, region.theirsTo);
            return true;
        }
        if (within(otherWords, mineWords)) {
            copy(From::ours, region.oursFrom, region.oursTo);
            return true;
        }
        copy(From::theirs, region.theirsFrom, region.theirsTo);
        copy(From::ours, region.oursFrom, region.oursTo);
        return true;
    };
    // A change touching the other side's meets it where the two put in a word in common.
    auto shares = [&](const Hunk& mine, const Hunk& other) {
        for (std::size_t at = mine.sideFrom; at < mine.sideTo; ++at) {
            if (white[values[1][at]]) continue;
            for (std::size_t there = other.sideFrom; there < other.sideTo; ++there) {
                if (values[2][there] == values[1][at]) return true;
            }
        }
        return false;
    };
    const auto regions = regionsOf(Hunk::of(toOurs, values[1].size()), Hunk::of(toTheirs, values[2].size()), shares);
    if (!applyRegions(values[0].size(), regions, copy, resolve)) return std::nullopt;
    // No word of the line is one nobody wrote: two words run together where pieces met.
    for (const std::string_view token : LineWords::of(merged)) {
        if (std::ranges::any_of(token, wordByte) && !ids.contains(token)) return std::nullopt;
    }
    // Nor a run of characters between spaces that no version has: a mark glued to a word where
    // pieces met (`yet;`, `Vim,,`, `todayx[x]`). Scripts written without spaces (characters of
    // three or four bytes: Chinese, Japanese, Thai) merge by their words, which the check above
    // holds to. The ends all three hold alike were cut at a space: only the middle is new, and
    // its runs are looked for in the middles first, in the whole lines where not found there.
    std::unordered_set<std::string_view> runs;
    for (const std::string_view text : {base, ours, theirs}) {
        for (const std::string_view run : runsOf(text)) runs.insert(run);
    }
    bool wholeRuns = false;
    for (const std::string_view run : runsOf(merged)) {
        const bool unspaced = std::ranges::any_of(run, [](char c) { return static_cast<unsigned char>(c) >= 0xE0; });
        if (unspaced || runs.contains(run)) continue;
        if (!wholeRuns) {
            wholeRuns = true;
            for (const std::string_view text : whole) {
                for (const std::string_view each : runsOf(text)) runs.insert(each);
            }
        }
        if (!runs.contains(run)) return std::nullopt;
    }
    return std::string(prefix) + merged + std::string(suffix);
}

bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\n' || spaceByte(static_cast<unsigned char>(c)); });
}

// A stretch a side edited in place, line by line, cut where the other side put lines in between
// two of its edited lines: those lines stay between the two.
std::vector<Hunk> cutAtInsertions(const std::vector<Hunk>& hunks, const std::vector<Hunk>& others) {
    std::vector<Hunk> cut;
    std::size_t next = 0;
    for (const Hunk& hunk : hunks) {
        if (!hunk.edits) {
            cut.push_back(hunk);
            continue;
        }
        auto sideOf = [&](std::size_t baseLine) { return hunk.sideFrom + (baseLine - hunk.baseFrom); };
        std::size_t from = hunk.baseFrom;
        // Both sides' changes are in the base's order: the other's before this one stay passed.
        while (next < others.size() && others[next].baseFrom <= hunk.baseFrom) ++next;
        for (; next < others.size() && others[next].baseFrom < hunk.baseTo; ++next) {
            const Hunk& other = others[next];
            const std::size_t at = other.baseFrom;
            if (!other.insertion()) continue;
            cut.push_back({from, at, sideOf(from), sideOf(at), true});
            from = at;
        }
        cut.push_back({from, hunk.baseTo, sideOf(from), hunk.sideTo, true});
    }
    return cut;
}

// For each line of a side, the base line it stands for: the lines it kept, and the lines it
// edited in place.
std::vector<std::int32_t> originsOf(const std::vector<std::int32_t>& kept, const std::vector<Hunk>& hunks,
                                    std::size_t sideSize) {
    std::vector<std::int32_t> origins(sideSize, none);
    for (std::size_t line = 0; line < kept.size(); ++line) {
        if (kept[line] != none) origins[static_cast<std::size_t>(kept[line])] = static_cast<std::int32_t>(line);
    }
    for (const Hunk& hunk : hunks) {
        if (!hunk.edits) continue;
        for (std::size_t at = 0; at < hunk.baseTo - hunk.baseFrom; ++at)
            origins[hunk.sideFrom + at] = static_cast<std::int32_t>(hunk.baseFrom + at);
    }
    return origins;
}

std::string_view stretchOf(const TextLines& lines, std::size_t from, std::size_t to) {
    return std::string_view(lines.text).substr(lines.starts[from], lines.starts[to] - lines.starts[from]);
}

// The characters of a stretch of lines but for line ends and spaces: what a join or a split of
// lines keeps.
std::string charactersOf(const TextLines& lines, std::size_t from, std::size_t to) {
    std::string kept;
    for (const char c : stretchOf(lines, from, to)) {
        if (c != '\n' && !spaceByte(static_cast<unsigned char>(c))) kept += c;
    }
    return kept;
}

// Whether the lines of a stretch can be joined or split: none blank (a blank line put in or
// removed keeps the words around it apart) and none the stand-in for a missing last line end.
bool joinable(const TextLines& lines, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; ++at) {
        if (lines.values[at] == TextLines::missingEnd || blank(lines.line(at))) return false;
    }
    return true;
}

// Whether a side wrote a stretch of the base as a join or a split of its lines: the same
// characters, other line ends.
bool joinOrSplit(const TextLines& base, const TextLines& side, const Hunk& hunk) {
    return hunk.baseTo - hunk.baseFrom != hunk.sideTo - hunk.sideFrom && joinable(base, hunk.baseFrom, hunk.baseTo) &&
           joinable(side, hunk.sideFrom, hunk.sideTo) &&
           charactersOf(base, hunk.baseFrom, hunk.baseTo) == charactersOf(side, hunk.sideFrom, hunk.sideTo);
}

// A line the base holds several times, of which each side kept some, removing other copies:
// both removals taken leave fewer copies than either side holds, or none. As many as both sides
// hold stand; the missing ones go in after the line theirs has before its first copy. Counted in
// one pass over each text: a stretch may hold many lines twice.
void keepCopiesBothHold(const TextLines& base, const TextLines& ours, const TextLines& theirs,
                        std::vector<ConflictMerge::Line>& lines) {
    struct Counts {
        std::size_t base = 0;
        std::size_t ours = 0;
        std::size_t theirs = 0;
        std::size_t firstInTheirs = SIZE_MAX;
    };
    std::unordered_map<std::uint32_t, Counts> counts;
    for (std::size_t at = 0; at < base.size(); ++at) {
        if (base.values[at] != TextLines::missingEnd && !blank(base.line(at))) ++counts[base.values[at]].base;
    }
    std::erase_if(counts, [](const auto& each) { return each.second.base < 2; });
    if (counts.empty()) return;
    for (const std::uint32_t value : ours.values) {
        if (const auto found = counts.find(value); found != counts.end()) ++found->second.ours;
    }
    for (std::size_t at = 0; at < theirs.size(); ++at) {
        if (const auto found = counts.find(theirs.values[at]); found != counts.end() && found->second.theirs++ == 0)
            found->second.firstInTheirs = at;
    }
    // A last line without its line end is the same line.
    auto body = [](std::string_view line) {
        if (line.ends_with('\n')) line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
        return line;
    };
    std::unordered_map<std::string_view, std::pair<std::size_t, std::uint32_t>> missing;  // count and value, by the line's body
    for (const auto& [value, each] : counts) {
        const std::size_t held = std::min({each.base, each.ours, each.theirs});
        if (held > 0) missing.try_emplace(body(theirs.line(each.firstInTheirs)), held, value);
    }
    std::unordered_map<std::string_view, std::size_t> firstAt;  // each line's first place in the result
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string_view line = body(lines[at].text);
        firstAt.try_emplace(line, at);
        if (const auto found = missing.find(line); found != missing.end() && found->second.first > 0) --found->second.first;
    }
    std::vector<std::vector<std::size_t>> before(lines.size() + 1);  // lines of theirs going in before each
    bool any = false;
    for (const auto& [value, each] : counts) {
        const std::size_t first = each.firstInTheirs;
        if (first == SIZE_MAX) continue;
        // Of two lines alike but for their line ends, the one counted.
        const auto found = missing.find(body(theirs.line(first)));
        if (found == missing.end() || found->second.second != value) continue;
        const std::size_t count = found->second.first;
        std::size_t at = 0;
        if (first > 0) {
            if (const auto placed = firstAt.find(body(theirs.line(first - 1))); placed != firstAt.end()) at = placed->second + 1;
        }
        // Never after a last line without its line end.
        if (at == lines.size() && at > 0 && !lines[at - 1].text.ends_with('\n')) --at;
        before[at].insert(before[at].end(), count, first);
        any = any || count > 0;
    }
    if (!any) return;
    std::vector<ConflictMerge::Line> kept;
    kept.reserve(lines.size());
    for (std::size_t at = 0; at <= lines.size(); ++at) {
        for (const std::size_t line : before[at]) kept.push_back({std::string(theirs.line(line)), none, true});
        if (at < lines.size()) kept.push_back(std::move(lines[at]));
    }
    lines = std::move(kept);
}

// A side's changes, with the lines it edited in place paired with the base's; a join or a split
// of lines (the same words, other line ends) stays whole.
std::vector<Hunk> changesOf(const TextLines& base, const TextLines& side, const std::vector<std::int32_t>& kept,
                            LineLikeness& likeness, const EditPairing::Elsewhere& elsewhere) {
    // Lines the side removed and put in again as they were, elsewhere.
    std::unordered_set<std::uint32_t> removed;
    std::unordered_set<std::uint32_t> moved;
    std::vector<char> keptInSide(side.size(), 0);
    for (std::size_t line = 0; line < kept.size(); ++line) {
        if (kept[line] == none) {
            removed.insert(base.values[line]);
        } else {
            keptInSide[static_cast<std::size_t>(kept[line])] = 1;
        }
    }
    for (std::size_t at = 0; at < side.size(); ++at) {
        const std::uint32_t value = side.values[at];
        if (!keptInSide[at] && value != TextLines::missingEnd && removed.contains(value) && !blank(side.line(at))) moved.insert(value);
    }
    return EditPairing::split(
        base, side, Hunk::of(kept, side.size()), likeness, [&](const Hunk& hunk) { return joinOrSplit(base, side, hunk); },
        moved, elsewhere);
}

// The most pairs of a line removed and a line put in that the search for lines moved and edited
// compares.
constexpr std::size_t mostMoveComparisons = 40'000;
// And of their bytes, one by the other: long lines cost more to compare.
constexpr std::size_t mostMoveBytePairs = 400'000'000;

// A base line a side moved, and where in the side's text it stands.
struct Move {
    std::size_t baseLine = 0;
    std::size_t place = 0;
};

// The lines a side moved: base lines the base holds once (not blank), that the side removed from
// their place and put in once elsewhere, as a line of its own. A line the side edited in place
// and also put in again elsewhere was edited, and the other is a new line. The merge takes the
// side as if it had left each moved line in its place (`restored`) and afterwards moves what
// became of the line, as merged, where the side put it: so a move meets the other side's edit
// of the line, or its own move of it, like any other change of the line.
struct MovedLines {
    std::vector<Move> moves;  // in the order the side put them
    std::string restored;     // the side's text with every moved line back in its place
    // Each line of the side's text, by its place there: its line in the text as restored.
    std::vector<std::int32_t> order;

    // `hunks` are the side's changes with its edits in place paired (EditPairing).
    static MovedLines of(const TextLines& base, const TextLines& side, const std::vector<std::int32_t>& kept,
                         const std::vector<Hunk>& hunks, LineLikeness& likeness) {
        // Counts and places by value in flat tables (values are ids counted from 0, but for the
        // stand-in for a missing line end, which never moves): read for every line.
        std::uint32_t values = 0;
        for (const auto* lines : {&base.values, &side.values}) {
            for (const std::uint32_t value : *lines) {
                if (value != TextLines::missingEnd) values = std::max(values, value + 1);
            }
        }
        std::vector<std::uint32_t> inBase(values, 0);
        std::vector<std::uint32_t> inSide(values, 0);
        for (const std::uint32_t value : base.values) {
            if (value != TextLines::missingEnd) ++inBase[value];
        }
        for (const std::uint32_t value : side.values) {
            if (value != TextLines::missingEnd) ++inSide[value];
        }
        std::vector<char> inPlace(base.size(), 0);  // edited in place
        std::vector<char> own(side.size(), 1);      // put in: neither kept nor an edit in place
        for (const std::int32_t line : kept) {
            if (line != none) own[static_cast<std::size_t>(line)] = 0;
        }
        for (const Hunk& hunk : hunks) {
            if (!hunk.edits) continue;
            for (std::size_t line = hunk.baseFrom; line < hunk.baseTo; ++line) inPlace[line] = 1;
            for (std::size_t line = hunk.sideFrom; line < hunk.sideTo; ++line) own[line] = 0;
        }
        constexpr std::uint32_t notRemoved = std::numeric_limits<std::uint32_t>::max();
        std::vector<std::uint32_t> removed(values, notRemoved);  // a removed line's place, by its value
        std::vector<std::size_t> removedLines;
        for (std::size_t line = 0; line < base.size(); ++line) {
            const std::uint32_t value = base.values[line];
            if (kept[line] != none || inPlace[line] || value == TextLines::missingEnd || inBase[value] != 1 ||
                blank(base.line(line)))
                continue;
            removed[value] = static_cast<std::uint32_t>(line);
            removedLines.push_back(line);
        }
        MovedLines found;
        std::vector<std::int32_t> movedFrom(side.size(), none);  // the base line a side line moved
        // The side's last line before a missing line end has none of its own: it stays.
        const bool bare = !side.values.empty() && side.values.back() == TextLines::missingEnd;
        auto mayMove = [&](std::size_t at) {
            return own[at] && side.values[at] != TextLines::missingEnd && !(bare && at + 2 == side.size()) &&
                   !blank(side.line(at));
        };
        std::vector<char> taken(base.size(), 0);
        for (std::size_t at = 0; at < side.size(); ++at) {
            const std::uint32_t value = side.values[at];
            if (value == TextLines::missingEnd || removed[value] == notRemoved || inSide[value] != 1 || !mayMove(at)) continue;
            movedFrom[at] = static_cast<std::int32_t>(removed[value]);
            taken[removed[value]] = 1;
        }
        // A line moved and edited: a line put in that is an edit of exactly one removed line, which
        // no other line put in is an edit of (a later edit of the line meets it where it went).
        // Every line put in is compared with every line removed: not for a rewrite of the text.
        std::size_t putIn = 0;
        std::size_t putInBytes = 0;
        for (std::size_t at = 0; at < side.size(); ++at) {
            if (movedFrom[at] != none || !mayMove(at)) continue;
            ++putIn;
            putInBytes += side.line(at).size();
        }
        std::size_t removedBytes = 0;
        for (const std::size_t line : removedLines) removedBytes += base.line(line).size();
        if (removedLines.size() * putIn <= mostMoveComparisons && removedBytes * putInBytes <= mostMoveBytePairs) {
            std::vector<std::int32_t> editOf(side.size(), none);
            std::unordered_map<std::size_t, std::size_t> editsOfLine;
            for (std::size_t at = 0; at < side.size(); ++at) {
                if (movedFrom[at] != none || !mayMove(at)) continue;
                std::size_t found = 0;
                for (const std::size_t line : removedLines) {
                    if (taken[line] || !likeness.editOf(base.line(line), side.line(at))) continue;
                    editOf[at] = ++found == 1 ? static_cast<std::int32_t>(line) : none;
                }
                if (found == 1) ++editsOfLine[static_cast<std::size_t>(editOf[at])];
                if (found != 1) editOf[at] = none;
            }
            for (std::size_t at = 0; at < side.size(); ++at) {
                if (editOf[at] != none && editsOfLine[static_cast<std::size_t>(editOf[at])] == 1) movedFrom[at] = editOf[at];
            }
        }
        if (std::ranges::all_of(movedFrom, [](std::int32_t line) { return line == none; })) return found;

        std::vector<char> moved(base.size(), 0);
        for (const std::int32_t line : movedFrom) {
            if (line != none) moved[static_cast<std::size_t>(line)] = 1;
        }
        // Each moved line back where the base had it: before the side's line in that place.
        std::vector<std::int32_t> movedTo(base.size(), none);
        for (std::size_t at = 0; at < side.size(); ++at) {
            if (movedFrom[at] != none) movedTo[static_cast<std::size_t>(movedFrom[at])] = static_cast<std::int32_t>(at);
        }
        std::vector<std::vector<std::size_t>> putBack(side.size() + 1);
        for (const Hunk& hunk : hunks) {
            for (std::size_t line = hunk.baseFrom; line < hunk.baseTo; ++line) {
                if (!moved[line]) continue;
                std::size_t at = hunk.sideFrom + std::min(line - hunk.baseFrom, hunk.sideTo - hunk.sideFrom);
                // Never after the stand-in for a missing last line end.
                if (at == side.size() && side.size() > 0 && side.values.back() == TextLines::missingEnd) --at;
                putBack[at].push_back(line);
            }
        }
        std::vector<std::int32_t> restoredOfSide(side.size(), none);
        std::unordered_map<std::size_t, std::int32_t> restoredOfBase;
        TextLines::Builder text;
        std::int32_t count = 0;
        for (std::size_t at = 0; at <= side.size(); ++at) {
            for (const std::size_t line : putBack[at]) {
                text.appendLine(side.line(static_cast<std::size_t>(movedTo[line])));
                restoredOfBase[line] = count++;
            }
            if (at == side.size() || movedFrom[at] != none) continue;
            text.append(side, at, at + 1);
            restoredOfSide[at] = count++;
        }
        found.restored = std::move(text).finished();
        for (std::size_t at = 0; at < side.size(); ++at) {
            const bool moves = movedFrom[at] != none;
            found.order.push_back(moves ? restoredOfBase[static_cast<std::size_t>(movedFrom[at])] : restoredOfSide[at]);
            if (moves) found.moves.push_back({static_cast<std::size_t>(movedFrom[at]), at});
        }
        return found;
    }
};

// The three texts by lines, and how each side kept the base's lines.
class LineMerge {
public:
    LineMerge(const TextLines& base, const TextLines& ours, const TextLines& theirs, std::vector<std::int32_t> toOurs,
              std::vector<std::int32_t> toTheirs, std::size_t newIds, std::size_t maxEdits, LineLikeness& likeness,
              const ConflictMerge::Beyond& beyond, const EditPairing::Elsewhere& oursElsewhere,
              const EditPairing::Elsewhere& theirsElsewhere)
        : texts_{&base, &ours, &theirs},
          beyond_(beyond),
          elsewhere_{&oursElsewhere, &theirsElsewhere},
          toOurs_(std::move(toOurs)),
          toTheirs_(std::move(toTheirs)),
          newIds_(newIds),
          maxEdits_(maxEdits),
          likeness_(likeness) {}

    // The merge, and then each side's moves of lines (theirs first; a line both moved goes where
    // theirs put it).
    // `oursWhole`, `theirsWhole`: each side's changes, its edits paired (changesOf).
    std::vector<ConflictMerge::Line> merged(const MovedLines& oursMoved, const MovedLines& theirsMoved, const std::vector<Hunk>& oursWhole,
                       const std::vector<Hunk>& theirsWhole) && {
        auto copy = [&](From from, std::size_t first, std::size_t last) { emit(from, first, last); };
        auto resolve = [&](const Region& region) {
            resolveBoth(region);
            return true;
        };
        const auto oursHunks = cutAtInsertions(oursWhole, theirsWhole);
        const auto theirsHunks = cutAtInsertions(theirsWhole, oursWhole);
        origins_[0] = originsOf(toOurs_, oursHunks, text(From::ours).size());
        origins_[1] = originsOf(toTheirs_, theirsHunks, text(From::theirs).size());
        const auto regions = regionsOf(oursHunks, theirsHunks,
                                       [&](const Hunk& mine, const Hunk& other) { return sharesLine(mine, other); });
        applyRegions(text(From::base).size(), regions, copy, resolve);
        placesOf(From::ours, oursMoved.order);
        placesOf(From::theirs, theirsMoved.order);
        std::unordered_set<std::size_t> movedByTheirs;
        for (const Move& move : theirsMoved.moves) movedByTheirs.insert(move.baseLine);
        const auto theirsBlocks = blocksOf(theirsMoved.moves);
        const auto oursBlocks = blocksOf(oursMoved.moves);
        for (std::size_t at = 0; at < theirsMoved.moves.size(); ++at) moveLine(From::theirs, theirsMoved.moves[at], theirsBlocks[at]);
        for (std::size_t at = 0; at < oursMoved.moves.size(); ++at) {
            if (!movedByTheirs.contains(oursMoved.moves[at].baseLine)) moveLine(From::ours, oursMoved.moves[at], oursBlocks[at]);
        }
        return finished();
    }

private:
    // A line of the result: its text, the base line it stems from (kept or edited in place) and
    // the line of each text it stands for.
    struct Line {
        std::string_view text;
        bool missingEnd = false;
        std::int32_t origin = none;
        std::int32_t of[3] = {none, none, none};
    };

    const TextLines& text(From from) const { return *texts_[static_cast<std::size_t>(from)]; }
    const std::vector<std::int32_t>& kept(From side) const { return side == From::ours ? toOurs_ : toTheirs_; }
    std::int32_t originOf(From from, std::size_t at) const {
        return from == From::base ? static_cast<std::int32_t>(at) : origins_[from == From::ours ? 0 : 1][at];
    }

    // Lines of one text into the result.
    void emit(From from, std::size_t first, std::size_t last) {
        for (std::size_t at = first; at < last; ++at) {
            Line line{text(from).line(at), text(from).values[at] == TextLines::missingEnd, originOf(from, at)};
            line.of[static_cast<std::size_t>(from)] = static_cast<std::int32_t>(at);
            // A base line a side kept stands for that side's line too, also where the other edited it.
            if (line.origin != none) {
                const auto origin = static_cast<std::size_t>(line.origin);
                for (const From side : {From::ours, From::theirs}) {
                    if (side != from && kept(side)[origin] != none) line.of[static_cast<std::size_t>(side)] = kept(side)[origin];
                }
                if (from != From::base && kept(from)[origin] != none) line.of[0] = line.origin;
            }
            out_.push_back(line);
        }
    }

    // A line merged from several, standing for the base line and each side's line given.
    void emitMerged(std::string text, std::int32_t base = none, std::int32_t ours = none, std::int32_t theirs = none) {
        merged_.push_back(std::move(text));
        out_.push_back(Line{merged_.back(), false, base, {base, ours, theirs}});
    }

    static std::size_t sideIndex(From side) { return side == From::ours ? 0 : 1; }

    // Where each line of a side (as restored) stands in the side's own text, and back.
    void placesOf(From side, const std::vector<std::int32_t>& order) {
        const std::size_t size = text(side).size();
        std::vector<std::int32_t>& lines = order_[sideIndex(side)];
        std::vector<std::int32_t>& places = places_[sideIndex(side)];
        lines = order;
        if (lines.empty()) {
            lines.resize(size);
            std::iota(lines.begin(), lines.end(), 0);
        }
        places.assign(size, none);
        for (std::size_t place = 0; place < lines.size(); ++place) places[static_cast<std::size_t>(lines[place])] = static_cast<std::int32_t>(place);
    }
    std::int32_t placeIn(From side, const Line& line) const {
        const std::int32_t of = line.of[static_cast<std::size_t>(side)];
        return of == none ? none : places_[sideIndex(side)][static_cast<std::size_t>(of)];
    }

    // A line's place in a side's own text, or where the side holds it only beyond the stretch,
    // before or after every place in it.
    std::int32_t placeOrBeyond(From side, const Line& line) const {
        const std::int32_t place = placeIn(side, line);
        if (place != none || !beyond_.place || line.text.empty() || line.missingEnd) return place;
        const int where = beyond_.place(sideIndex(side), line.text);
        if (where == 0) return none;
        return where < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    }

    // For each move, the base lines of the block it moved in: moved lines that stand next to each
    // other in the side's text.
    static std::vector<std::unordered_set<std::size_t>> blocksOf(const std::vector<Move>& moves) {
        std::vector<std::unordered_set<std::size_t>> blocks(moves.size());
        for (std::size_t first = 0; first < moves.size();) {
            std::size_t last = first + 1;
            while (last < moves.size() && moves[last].place == moves[last - 1].place + 1) ++last;
            std::unordered_set<std::size_t> block;
            for (std::size_t at = first; at < last; ++at) block.insert(moves[at].baseLine);
            for (std::size_t at = first; at < last; ++at) blocks[at] = block;
            first = last;
        }
        return blocks;
    }

    // What became of a line a side moved goes after the line the side put it after (or the
    // nearest line before that one in the side's text still there), though never past a line
    // both sides hold on the same side of it; a line the other side removed stays removed. The
    // block the line moved in moves with it (see the bounds below).
    void moveLine(From mover, const Move& move, const std::unordered_set<std::size_t>& block) {
        const From other = mover == From::ours ? From::theirs : From::ours;
        std::vector<Line> moving;
        std::erase_if(out_, [&](const Line& line) {
            if (line.origin != static_cast<std::int32_t>(move.baseLine)) return false;
            moving.push_back(line);
            return true;
        });
        if (moving.empty()) return;
        const std::vector<std::int32_t>& order = order_[sideIndex(mover)];
        std::size_t at = 0;
        std::unordered_map<std::int32_t, std::size_t> where;
        for (std::size_t line = 0; line < out_.size(); ++line) {
            const std::int32_t of = out_[line].of[static_cast<std::size_t>(mover)];
            if (of != none) where[of] = line + 1;
        }
        for (std::size_t before = move.place; before-- > 0;) {
            if (const auto found = where.find(order[before]); found != where.end()) {
                at = found->second;
                break;
            }
        }
        // The lines both sides hold before the moved line, and after it, where the other holds it.
        const auto moverPlace = static_cast<std::int32_t>(move.place);
        std::int32_t otherPlace = none;
        for (const Line& line : moving) {
            if (otherPlace == none) otherPlace = placeIn(other, line);
        }
        if (otherPlace != none) {
            std::size_t lowest = 0;
            std::size_t highest = out_.size();
            for (std::size_t line = 0; line < out_.size(); ++line) {
                const std::int32_t inMover = placeOrBeyond(mover, out_[line]);
                const std::int32_t inOther = placeOrBeyond(other, out_[line]);
                if (inMover == none || inOther == none) continue;
                // Lines of the block that follow it move after it: they bound nothing yet.
                if (inMover > moverPlace && out_[line].origin != none &&
                    block.contains(static_cast<std::size_t>(out_[line].origin)))
                    continue;
                if (inMover < moverPlace && inOther < otherPlace) lowest = std::max(lowest, line + 1);
                if (inMover > moverPlace && inOther > otherPlace) highest = std::min(highest, line);
            }
            if (lowest <= highest) at = std::clamp(at, lowest, highest);
        }
        out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(at), moving.begin(), moving.end());
    }

    // The lines of the result; the stand-in for a missing last line end takes the line end
    // before it away, \r\n as a whole (a lone \r is no line end anybody typed).
    std::vector<ConflictMerge::Line> finished() const {
        std::vector<ConflictMerge::Line> lines;
        for (const Line& line : out_) {
            if (!line.text.empty()) lines.push_back({std::string(line.text), line.origin, line.of[2] != none});
        }
        if (!out_.empty() && out_.back().missingEnd && !lines.empty()) {
            std::string& last = lines.back().text;
            if (last.ends_with('\n')) last.pop_back();
            if (last.ends_with('\r')) last.pop_back();
        }
        return lines;
    }

    // Whether our change and theirs put in a line that is not blank in common.
    bool sharesLine(const Hunk& mine, const Hunk& other) const {
        const TextLines& ours = text(From::ours);
        const TextLines& theirs = text(From::theirs);
        for (std::size_t at = mine.sideFrom; at < mine.sideTo; ++at) {
            if (ours.values[at] == TextLines::missingEnd || blank(ours.line(at))) continue;
            for (std::size_t there = other.sideFrom; there < other.sideTo; ++there) {
                if (theirs.values[there] == ours.values[at]) return true;
            }
        }
        return false;
    }

    // Whether a side kept or edited in place every base line of the region, one by one.
    bool inPlace(const Region& region, From side) const {
        const std::size_t from = side == From::ours ? region.oursFrom : region.theirsFrom;
        const std::size_t to = side == From::ours ? region.oursTo : region.theirsTo;
        if (to - from != region.baseTo - region.baseFrom) return false;
        for (std::size_t at = 0; at < to - from; ++at) {
            if (originOf(side, from + at) != static_cast<std::int32_t>(region.baseFrom + at)) return false;
        }
        return true;
    }

    void resolveBoth(const Region& region) {
        const auto base = text(From::base).span(region.baseFrom, region.baseTo);
        const auto mine = text(From::ours).span(region.oursFrom, region.oursTo);
        const auto other = text(From::theirs).span(region.theirsFrom, region.theirsTo);
        if (same(mine, other) || same(other, base)) {
            emit(From::ours, region.oursFrom, region.oursTo);
        } else if (same(mine, base)) {
            emit(From::theirs, region.theirsFrom, region.theirsTo);
        } else if (base.empty()) {
            insertionsTogether(region);
        } else if (oneLineEach(region)) {
            byWordsOfOneLine(region);
        } else if (inPlace(region, From::ours) && inPlace(region, From::theirs) ? !byWords(region) : !acrossLines(region)) {
            byWholeLines(region);
        }
    }

    // One line on each side where the base had one, none the stand-in for a missing line end.
    bool oneLineEach(const Region& region) const {
        if (region.baseTo - region.baseFrom != 1 || region.oursTo - region.oursFrom != 1 ||
            region.theirsTo - region.theirsFrom != 1)
            return false;
        return text(From::base).values[region.baseFrom] != TextLines::missingEnd &&
               text(From::ours).values[region.oursFrom] != TextLines::missingEnd &&
               text(From::theirs).values[region.theirsFrom] != TextLines::missingEnd;
    }

    // The only line each side wrote in place of a base line is an edit of it however short
    // (`| milk | 1 |`), where it keeps half its words: merged by words, or both versions whole,
    // theirs then ours.
    void byWordsOfOneLine(const Region& region) {
        const std::string_view base = text(From::base).line(region.baseFrom);
        const std::string_view mine = text(From::ours).line(region.oursFrom);
        const std::string_view other = text(From::theirs).line(region.theirsFrom);
        // A side's line that is another base line as it was (but for its line end) is that line,
        // moved: no edit of this one.
        if (baseBodies_.empty()) {
            for (std::size_t at = 0; at < text(From::base).size(); ++at) baseBodies_.insert(bodyOf(text(From::base).line(at)));
        }
        auto isAnotherLine = [&](std::string_view side) {
            if (bodyOf(side) == bodyOf(base)) return false;
            return baseBodies_.contains(bodyOf(side)) || (beyond_.inBase && beyond_.inBase(side));
        };
        // Nor of this one where a base line near it is more alike to it (a look-alike the side
        // moved and edited: `3. second step zA1` in place of `1. second`), in the stretch or
        // beyond it (a look-alike the side copied and edited, the line it replaced gone).
        auto likerNear = [&](std::string_view side) {
            const double here = likeness_.of(base, side);
            const std::vector<std::uint32_t>& sideWords = likeness_.idsOf(side);
            const std::unordered_set<std::uint32_t> words(sideWords.begin(), sideWords.end());
            // Only lines sharing enough of its words are measured.
            auto liker = [&](std::string_view line) {
                const std::vector<std::uint32_t>& lineWords = likeness_.idsOf(line);
                const auto shared = std::ranges::count_if(lineWords, [&](std::uint32_t word) { return words.contains(word); });
                if (shared == 0 || 2.0 * static_cast<double>(shared) / static_cast<double>(sideWords.size() + lineWords.size()) <= here)
                    return false;
                return likeness_.of(lineWords, sideWords) > here;
            };
            const std::size_t from = region.baseFrom - std::min(region.baseFrom, EditPairing::window);
            const std::size_t to = std::min(text(From::base).size(), region.baseTo + EditPairing::window);
            for (std::size_t at = from; at < to; ++at) {
                if (at == region.baseFrom || text(From::base).values[at] == TextLines::missingEnd) continue;
                if (liker(text(From::base).line(at))) return true;
            }
            for (const std::string_view beyond : {elsewhere_[0]->baseBefore, elsewhere_[0]->baseAfter}) {
                for (std::size_t at = 0; at < beyond.size();) {
                    const std::size_t end = std::min(beyond.find('\n', at), beyond.size() - 1) + 1;
                    if (liker(beyond.substr(at, end - at))) return true;
                    at = end;
                }
            }
            return false;
        };
        // Nor where a line the side removed beyond the stretch is as alike to it: the side moved
        // that line here and edited it (`2. second step zD0` in place of `6. second`), or which
        // line it edited is a guess (`## zB1 plan` in place of `# plan`, `## plan` removed).
        auto likerRemoved = [&](std::size_t side, std::string_view line) {
            const EditPairing::Elsewhere& elsewhere = *elsewhere_[side];
            if (!elsewhere.removed) return false;
            const std::string_view stretch = elsewhere.baseStretch;
            const std::vector<std::uint32_t> words = likeness_.idsOf(line);
            // Only lines sharing enough of its words can be more alike: counted through the
            // index, and measured whole.
            std::unordered_map<const char*, std::pair<std::string_view, std::size_t>> sharing;
            for (const std::uint32_t word : std::unordered_set<std::uint32_t>(words.begin(), words.end())) {
                for (const std::string_view held : elsewhere.removed->holding(word)) {
                    if (held.data() >= stretch.data() && held.data() < stretch.data() + stretch.size()) continue;
                    auto& [text, count] = sharing[held.data()];
                    text = held;
                    ++count;
                }
            }
            if (sharing.empty()) return false;
            const double here = likeness_.of(base, line);
            const double bar = here * LineLikeness::clearMargin;
            for (const auto& [at, held] : sharing) {
                if (bodyOf(held.first) == bodyOf(base)) continue;
                const std::size_t heldWords = likeness_.idsOf(held.first).size();
                if (2.0 * static_cast<double>(held.second) / static_cast<double>(words.size() + heldWords) < bar) continue;
                if (likeness_.of(held.first, line) >= bar) return true;
            }
            return false;
        };
        // Nor where the side holds the base line as it was beyond the stretch: it moved the line
        // and wrote a new one in its place.
        auto movedAway = [&](std::size_t side) {
            return beyond_.place && beyond_.onceInBase && beyond_.onceInBase(base) && beyond_.place(side, base) != 0;
        };
        const bool anotherLine = isAnotherLine(mine) || isAnotherLine(other) || likerNear(mine) || likerNear(other) ||
                                 movedAway(0) || movedAway(1);
        if (!anotherLine && likeness_.keepsHalf(base, mine) && likeness_.keepsHalf(base, other) && !likerRemoved(0, mine) &&
            !likerRemoved(1, other)) {
            if (auto merged = mergeWords(base, mine, other, maxEdits_, likeness_, true)) {
                emitMerged(std::move(*merged), static_cast<std::int32_t>(region.baseFrom),
                           static_cast<std::int32_t>(region.oursFrom), static_cast<std::int32_t>(region.theirsFrom));
                return;
            }
        }
        emit(From::theirs, region.theirsFrom, region.theirsTo);
        emit(From::ours, region.oursFrom, region.oursTo);
    }

    // A line without its line end.
    static std::string_view bodyOf(std::string_view line) {
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }

    // Whether a side moved words across the line ends of a stretch it kept as many lines: the
    // same characters as the base's in all, other ones line by line.
    bool reflowed(const Region& region, From side) const {
        const std::size_t count = region.baseTo - region.baseFrom;
        if (count < 2) return false;
        const std::size_t from = side == From::ours ? region.oursFrom : region.theirsFrom;
        if (charactersOf(text(From::base), region.baseFrom, region.baseTo) != charactersOf(text(side), from, from + count))
            return false;
        for (std::size_t at = 0; at < count; ++at) {
            if (charactersOf(text(From::base), region.baseFrom + at, region.baseFrom + at + 1) !=
                charactersOf(text(side), from + at, from + at + 1))
                return true;
        }
        return false;
    }

    // Lines joined or split on one side (the same words, other line ends) while the other edited
    // words in them in place: merged by words across the line ends of the stretch, when the
    // changes keep apart and the result has the lines the joining or splitting side made ("one"/"two" joined as "one two" while "two"
    // became "two!" gives "one two!").
    bool acrossLines(const Region& region) {
        const std::size_t count = region.baseTo - region.baseFrom;
        const bool oursInPlace = region.oursTo - region.oursFrom == count;
        const bool theirsInPlace = region.theirsTo - region.theirsFrom == count;
        if (oursInPlace == theirsInPlace) return false;
        const Hunk joining = oursInPlace ? Hunk{region.baseFrom, region.baseTo, region.theirsFrom, region.theirsTo}
                                         : Hunk{region.baseFrom, region.baseTo, region.oursFrom, region.oursTo};
        const From joiner = oursInPlace ? From::theirs : From::ours;
        if (!joinOrSplit(text(From::base), text(joiner), joining)) return false;
        if (oursInPlace ? !joinable(text(From::ours), region.oursFrom, region.oursTo)
                        : !joinable(text(From::theirs), region.theirsFrom, region.theirsTo))
            return false;
        const auto merged = mergeWords(stretchOf(text(From::base), region.baseFrom, region.baseTo),
                                       stretchOf(text(From::ours), region.oursFrom, region.oursTo),
                                       stretchOf(text(From::theirs), region.theirsFrom, region.theirsTo), maxEdits_, likeness_);
        if (!merged || merged->empty() || merged->back() != '\n') return false;
        const std::size_t lines = static_cast<std::size_t>(std::ranges::count(*merged, '\n'));
        if (lines != (oursInPlace ? region.theirsTo - region.theirsFrom : region.oursTo - region.oursFrom)) return false;
        for (std::size_t at = 0; at < merged->size();) {
            const std::size_t end = merged->find('\n', at) + 1;
            emitMerged(merged->substr(at, end - at));
            at = end;
        }
        return true;
    }

    // Both sides inserted lines at one point: theirs, then ours, the lines both inserted once.
    void insertionsTogether(const Region& region) {
        std::vector<std::size_t> mine(region.oursTo - region.oursFrom);
        std::vector<std::size_t> other(region.theirsTo - region.theirsFrom);
        std::iota(mine.begin(), mine.end(), region.oursFrom);
        std::iota(other.begin(), other.end(), region.theirsFrom);
        unite(mine, other);
    }

    // Lines of ours and of theirs, each in its side's order, put together: the lines both hold (a
    // longest common run, blank lines left out) once, and between two of them theirs' others,
    // then ours'.
    void unite(const std::vector<std::size_t>& mine, const std::vector<std::size_t>& other) {
        const TextLines& ours = text(From::ours);
        const TextLines& theirs = text(From::theirs);
        std::vector<std::uint32_t> mineValues;
        std::vector<std::uint32_t> otherValues;
        for (const std::size_t at : mine) {
            const bool unmatched = ours.values[at] != TextLines::missingEnd && blank(ours.line(at));
            mineValues.push_back(unmatched ? static_cast<std::uint32_t>(newIds_ + mineValues.size()) : ours.values[at]);
        }
        for (const std::size_t at : other) otherValues.push_back(theirs.values[at]);
        auto matched = std::optional<std::vector<std::int32_t>>(LineDiff::keptAs(mineValues, otherValues));
        if (!matched) matched.emplace(mine.size(), none);
        // A line both put in that the common run could not take, as the two put it in another
        // order (a line both moved, beside another both put in): once, where theirs has it.
        std::vector<char> sharedByTheirs(other.size(), 0);
        for (const std::int32_t shared : *matched) {
            if (shared != none) sharedByTheirs[static_cast<std::size_t>(shared)] = 1;
        }
        std::unordered_map<std::uint32_t, std::size_t> theirsOthers;
        for (std::size_t at = 0; at < other.size(); ++at) {
            if (!sharedByTheirs[at]) ++theirsOthers[otherValues[at]];
        }
        std::size_t oursAt = 0;
        std::size_t theirsAt = 0;
        auto flush = [&](std::size_t oursTo, std::size_t theirsTo) {
            for (; theirsAt < theirsTo; ++theirsAt) emit(From::theirs, other[theirsAt], other[theirsAt] + 1);
            for (; oursAt < oursTo; ++oursAt) {
                const auto held = theirsOthers.find(mineValues[oursAt]);
                if (held != theirsOthers.end() && held->second > 0 && ours.values[mine[oursAt]] != TextLines::missingEnd) {
                    --held->second;
                    continue;
                }
                emit(From::ours, mine[oursAt], mine[oursAt] + 1);
            }
        };
        for (std::size_t at = 0; at < mine.size(); ++at) {
            if ((*matched)[at] == none) continue;
            const auto shared = static_cast<std::size_t>((*matched)[at]);
            flush(at, shared);
            emit(From::theirs, other[shared], other[shared] + 1);
            ++theirsAt;
            ++oursAt;
        }
        flush(mine.size(), other.size());
    }

    // Lines edited in place on both sides, as many on each: merged word by word, when every
    // line merges (and each side's line is an edit of the base line beside it).
    bool byWords(const Region& region) {
        const std::size_t count = region.baseTo - region.baseFrom;
        // Words moved across line ends merge line by line into lines nobody wrote.
        if (reflowed(region, From::ours) || reflowed(region, From::theirs)) return false;
        std::vector<std::optional<std::string>> lines;
        bool endsBare = false;
        for (std::size_t at = 0; at < count; ++at) {
            const std::uint32_t values[] = {text(From::base).values[region.baseFrom + at],
                                            text(From::ours).values[region.oursFrom + at],
                                            text(From::theirs).values[region.theirsFrom + at]};
            if (std::ranges::count(values, TextLines::missingEnd) > 0) {
                // The missing last line end is no line to merge by words.
                if (std::ranges::count(values, TextLines::missingEnd) != 3) return false;
                endsBare = true;
                continue;
            }
            lines.push_back(mergeWords(text(From::base).line(region.baseFrom + at), text(From::ours).line(region.oursFrom + at),
                                       text(From::theirs).line(region.theirsFrom + at), maxEdits_, likeness_));
        }
        // With one line of several changed two ways, the others still merge by words.
        if (count > 1 && std::ranges::none_of(lines, [](const auto& line) { return line.has_value(); })) return false;
        if (count == 1 && !lines.front()) return false;
        for (std::size_t at = 0; at < lines.size(); ++at) {
            if (!lines[at]) {
                // The same words changed two ways: both versions of the line, whole, theirs first.
                emit(From::theirs, region.theirsFrom + at, region.theirsFrom + at + 1);
                emit(From::ours, region.oursFrom + at, region.oursFrom + at + 1);
                continue;
            }
            emitMerged(std::move(*lines[at]), static_cast<std::int32_t>(region.baseFrom + at),
                       static_cast<std::int32_t>(region.oursFrom + at), static_cast<std::int32_t>(region.theirsFrom + at));
        }
        if (endsBare) emit(From::base, region.baseTo - 1, region.baseTo);
        return true;
    }

    // Whole lines: the lines each side put in, united as insertions at one place are; a base
    // line either side removed goes. So a line one side removed and the other edited ends as the
    // edited line, and a line both replaced differently keeps both versions, theirs first. A
    // blank line that sets apart a paragraph a side put lines in stays with it where the other
    // side removed it: the Markdown keeps the blocks that side saw.
    void byWholeLines(const Region& region) {
        auto putIn = [&](From side, std::size_t from, std::size_t to) {
            const TextLines& lines = text(side);
            std::vector<char> own(to - from, 1);
            for (std::size_t at = region.baseFrom; at < region.baseTo; ++at) {
                if (kept(side)[at] != none) own[static_cast<std::size_t>(kept(side)[at]) - from] = 0;
            }
            std::vector<std::size_t> taken;
            for (std::size_t at = from; at < to; ++at) {
                if (own[at - from]) {
                    taken.push_back(at);
                    continue;
                }
                if (!blank(lines.line(at)) || lines.values[at] == TextLines::missingEnd) continue;
                // The paragraph just before or after this blank line holds a line the side put in.
                auto paragraphHasOwn = [&](std::ptrdiff_t step) {
                    for (auto next = static_cast<std::ptrdiff_t>(at) + step;
                         next >= static_cast<std::ptrdiff_t>(from) && next < static_cast<std::ptrdiff_t>(to); next += step) {
                        const auto line = static_cast<std::size_t>(next);
                        if (lines.values[line] == TextLines::missingEnd || blank(lines.line(line))) return false;
                        if (own[line - from]) return true;
                    }
                    return false;
                };
                if (paragraphHasOwn(-1) || paragraphHasOwn(1)) taken.push_back(at);
            }
            return taken;
        };
        const std::vector<std::size_t> mine = putIn(From::ours, region.oursFrom, region.oursTo);
        const std::vector<std::size_t> other = putIn(From::theirs, region.theirsFrom, region.theirsTo);
        unite(mine, other);
    }

    const TextLines* texts_[3];
    const ConflictMerge::Beyond& beyond_;
    const EditPairing::Elsewhere* elsewhere_[2];
    std::vector<std::int32_t> toOurs_;
    std::vector<std::int32_t> toTheirs_;
    std::vector<std::int32_t> origins_[2];
    // Each side's own text: the line (as restored) at each place, and each line's place.
    std::vector<std::int32_t> order_[2];
    std::vector<std::int32_t> places_[2];
    std::size_t newIds_;
    std::size_t maxEdits_;
    LineLikeness& likeness_;
    std::unordered_set<std::string_view> baseBodies_;  // the base's lines without their line ends
    std::vector<Line> out_;
    std::deque<std::string> merged_;  // lines merged from several, which out_ points into
};

}  // namespace

std::vector<ConflictMerge::Line> ConflictMerge::merge(std::string_view base, std::string_view ours, std::string_view theirs,
                                                     std::size_t maxEdits, LineLikeness& likeness,
                                                     const EditPairing::Elsewhere& oursElsewhere,
                                                     const EditPairing::Elsewhere& theirsElsewhere, const Beyond& beyond) {
    TextIds ids;
    // A stretch may be a bare last line alone: it takes the line end of the stretches around it.
    auto endsWithCrLf = [](std::string_view text) {
        const std::size_t newline = text.rfind('\n');
        return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r';
    };
    const std::string_view bareEnd = !beyond.lineEnd.empty()                                                ? beyond.lineEnd
                                     : endsWithCrLf(base) || endsWithCrLf(ours) || endsWithCrLf(theirs) ? "\r\n"
                                                                                                          : "\n";
    const TextLines b(base, ids, bareEnd);
    const TextLines o(ours, ids, bareEnd);
    const TextLines t(theirs, ids, bareEnd);
    auto toOurs = LineDiff::keptAs(b.values, o.values);
    auto toTheirs = LineDiff::keptAs(b.values, t.values);
    const std::vector<Hunk> oursRaw = Hunk::of(toOurs, o.size());
    const std::vector<Hunk> theirsRaw = Hunk::of(toTheirs, t.size());
    EditPairing::Elsewhere oursNear = oursElsewhere;
    EditPairing::Elsewhere theirsNear = theirsElsewhere;
    oursNear.near = &theirsRaw;
    theirsNear.near = &oursRaw;
    // Each side with the lines it moved back in place, and its moves.
    // Each side's changes, paired, are worked out again only where it moved lines back.
    auto restore = [&](const TextLines& side, std::vector<std::int32_t>& kept, std::unique_ptr<TextLines>& restored,
                       std::vector<Hunk>& changes, const EditPairing::Elsewhere& elsewhere) {
        changes = changesOf(b, side, kept, likeness, elsewhere);
        MovedLines moved = MovedLines::of(b, side, kept, changes, likeness);
        if (moved.moves.empty()) return moved;
        restored = std::make_unique<TextLines>(std::move(moved.restored), ids, bareEnd);
        kept = LineDiff::keptAs(b.values, restored->values);
        changes = changesOf(b, *restored, kept, likeness, elsewhere);
        return moved;
    };
    std::unique_ptr<TextLines> oursRestored;
    std::unique_ptr<TextLines> theirsRestored;
    std::vector<Hunk> oursChanges;
    std::vector<Hunk> theirsChanges;
    const MovedLines oursMoved = restore(o, toOurs, oursRestored, oursChanges, oursNear);
    const MovedLines theirsMoved = restore(t, toTheirs, theirsRestored, theirsChanges, theirsNear);
    std::vector<Line> lines = LineMerge(b, oursRestored ? *oursRestored : o, theirsRestored ? *theirsRestored : t, std::move(toOurs),
                                        std::move(toTheirs), ids.size(), maxEdits, likeness, beyond, oursElsewhere, theirsElsewhere)
                                  .merged(oursMoved, theirsMoved, oursChanges, theirsChanges);
    keepCopiesBothHold(b, o, t, lines);
    return lines;
}

}  // namespace inkslate
