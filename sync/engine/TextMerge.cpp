#include "sync/engine/TextMerge.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sync/engine/ShortestDiff.h"
#include "sync/engine/TextLines.h"

namespace inkslate {

namespace {

constexpr std::int32_t none = ShortestDiff::none;

// A stretch [baseFrom, baseTo) of the base that one side wrote as its [sideFrom, sideTo); an
// insertion where the stretch is empty.
struct Hunk {
    std::size_t baseFrom = 0;
    std::size_t baseTo = 0;
    std::size_t sideFrom = 0;
    std::size_t sideTo = 0;
    bool insertion() const { return baseFrom == baseTo; }
};

// A side's changes, from what it kept of the base: the runs between kept values.
std::vector<Hunk> hunksOf(const std::vector<std::int32_t>& kept, std::size_t sideSize) {
    std::vector<Hunk> hunks;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < kept.size() || j < sideSize) {
        if (i < kept.size() && kept[i] == static_cast<std::int32_t>(j)) {
            ++i;
            ++j;
            continue;
        }
        Hunk hunk{i, i, j, j};
        while (i < kept.size() && kept[i] == none) ++i;
        hunk.baseTo = i;
        hunk.sideTo = i < kept.size() ? static_cast<std::size_t>(kept[i]) : sideSize;
        j = hunk.sideTo;
        hunks.push_back(hunk);
    }
    return hunks;
}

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

bool wordByte(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
bool spaceByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A line's words: runs of letters and digits (any byte of a character of several bytes counts
// as a letter, so such a character stays whole), runs of white space, every other character
// alone, and the line end.
std::vector<std::string_view> tokensOf(std::string_view line) {
    std::string_view end;
    if (line.ends_with("\r\n")) {
        end = line.substr(line.size() - 2);
    } else if (line.ends_with('\n')) {
        end = line.substr(line.size() - 1);
    }
    const std::string_view body = line.substr(0, line.size() - end.size());
    std::vector<std::string_view> tokens;
    for (std::size_t at = 0; at < body.size();) {
        const auto first = static_cast<unsigned char>(body[at]);
        std::size_t next = at + 1;
        for (auto kind : {wordByte, spaceByte}) {
            if (!kind(first)) continue;
            while (next < body.size() && kind(static_cast<unsigned char>(body[next]))) ++next;
            break;
        }
        tokens.push_back(body.substr(at, next - at));
        at = next;
    }
    if (!end.empty()) tokens.push_back(end);
    return tokens;
}

// Whether a line is an edit of another rather than a line put in its place: it keeps at least
// half of the shorter of the two, by bytes. A shortest script longer than maxEdits says no.
bool editOf(std::string_view base, std::string_view side, std::size_t maxEdits) {
    auto bytes = [](std::string_view text) {
        std::vector<std::uint32_t> values;
        for (const char c : text) values.push_back(static_cast<unsigned char>(c));
        return values;
    };
    const std::vector<std::uint32_t> from = bytes(base);
    const std::vector<std::uint32_t> to = bytes(side);
    const auto kept = ShortestDiff::keptAs(from, to, std::min(maxEdits, std::max(base.size(), side.size())));
    if (!kept) return false;
    const auto common = static_cast<std::size_t>(std::ranges::count_if(*kept, [](std::int32_t at) { return at != none; }));
    return 2 * common >= std::min(base.size(), side.size());
}

// One line both sides edited, merged by words as lines are merged by lines, where the sides'
// changes keep apart, are the same, or are both insertions at one point (theirs, then ours,
// never interleaved). Nothing where one side changes words the other side changed differently.
std::optional<std::string> mergeWords(std::string_view base, std::string_view ours, std::string_view theirs,
                                      std::size_t maxEdits) {
    if (ours == base) return std::string(theirs);
    if (theirs == base || ours == theirs) return std::string(ours);
    // Lines cut and put together differently on each side pair up by chance, not as edits.
    if (!editOf(base, ours, maxEdits) || !editOf(base, theirs, maxEdits)) return std::nullopt;
    std::unordered_map<std::string_view, std::uint32_t> ids;
    const std::vector<std::string_view> tokens[] = {tokensOf(base), tokensOf(ours), tokensOf(theirs)};
    std::vector<std::uint32_t> values[3];
    for (std::size_t text = 0; text < 3; ++text) {
        for (const std::string_view token : tokens[text])
            values[text].push_back(ids.try_emplace(token, static_cast<std::uint32_t>(ids.size())).first->second);
    }
    const auto toOurs = ShortestDiff::keptAs(values[0], values[1], maxEdits);
    const auto toTheirs = ShortestDiff::keptAs(values[0], values[2], maxEdits);
    if (!toOurs || !toTheirs) return std::nullopt;
    std::string merged;
    auto copy = [&](From from, std::size_t first, std::size_t last) {
        for (std::size_t at = first; at < last; ++at) merged += tokens[static_cast<std::size_t>(from)][at];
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
        copy(From::theirs, region.theirsFrom, region.theirsTo);
        copy(From::ours, region.oursFrom, region.oursTo);
        return true;
    };
    const auto regions = regionsOf(hunksOf(*toOurs, values[1].size()), hunksOf(*toTheirs, values[2].size()),
                                   [](const Hunk&, const Hunk&) { return false; });
    if (!applyRegions(values[0].size(), regions, copy, resolve)) return std::nullopt;
    return merged;
}

bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\n' || spaceByte(static_cast<unsigned char>(c)); });
}

// The three texts by lines, and how each side kept the base's lines.
class LineMerge {
public:
    LineMerge(const TextLines& base, const TextLines& ours, const TextLines& theirs, std::vector<std::int32_t> toOurs,
              std::vector<std::int32_t> toTheirs, std::size_t newIds, std::size_t maxEdits)
        : texts_{&base, &ours, &theirs},
          toOurs_(std::move(toOurs)),
          toTheirs_(std::move(toTheirs)),
          newIds_(newIds),
          maxEdits_(maxEdits) {}

    std::string merged() && {
        auto copy = [&](From from, std::size_t first, std::size_t last) { emit(from, first, last); };
        auto resolve = [&](const Region& region) {
            resolveBoth(region);
            return true;
        };
        const auto oursHunks = hunksOf(toOurs_, text(From::ours).size());
        const auto theirsHunks = hunksOf(toTheirs_, text(From::theirs).size());
        findMoves(From::ours, toOurs_, From::theirs, theirsHunks);
        findMoves(From::theirs, toTheirs_, From::ours, oursHunks);
        const auto regions = regionsOf(oursHunks, theirsHunks,
                                       [&](const Hunk& mine, const Hunk& other) { return sharesLine(mine, other); });
        applyRegions(text(From::base).size(), regions, copy, resolve);
        return std::move(out_).finished();
    }

private:
    const TextLines& text(From from) const { return *texts_[static_cast<std::size_t>(from)]; }

    // A base line one side moved (removed, and put in once elsewhere) that the other side edited
    // in place: the edit goes where the line went, and not where it was.
    void findMoves(From mover, const std::vector<std::int32_t>& kept, From editor, const std::vector<Hunk>& edits) {
        const TextLines& base = text(From::base);
        const TextLines& moved = text(mover);
        std::vector<char> keptLines(moved.size(), 0);
        std::unordered_map<std::uint32_t, std::vector<std::size_t>> putIn;
        for (const std::int32_t at : kept) {
            if (at != none) keptLines[static_cast<std::size_t>(at)] = 1;
        }
        for (std::size_t at = 0; at < moved.size(); ++at) {
            if (!keptLines[at]) putIn[moved.values[at]].push_back(at);
        }
        for (const Hunk& edit : edits) {
            if (edit.baseTo - edit.baseFrom != edit.sideTo - edit.sideFrom) continue;
            for (std::size_t line = edit.baseFrom; line < edit.baseTo; ++line) {
                const auto went = putIn.find(base.values[line]);
                if (kept[line] != none || went == putIn.end() || went->second.size() != 1) continue;
                const std::size_t edited = edit.sideFrom + (line - edit.baseFrom);
                // The mover holding the edited line too made that edit itself.
                if (base.values[line] == TextLines::missingEnd || text(editor).values[edited] == TextLines::missingEnd ||
                    blank(base.line(line)) || putIn.contains(text(editor).values[edited]))
                    continue;
                instead_[{mover, went->second.front()}] = {editor, edited};
                instead_[{editor, edited}] = std::nullopt;
            }
        }
    }

    // Lines of one text into the result, each moved line as the other side edited it.
    void emit(From from, std::size_t first, std::size_t last) {
        if (instead_.empty()) {
            out_.append(text(from), first, last);
            return;
        }
        for (std::size_t at = first; at < last; ++at) {
            const auto found = instead_.find({from, at});
            if (found == instead_.end()) {
                out_.append(text(from), at, at + 1);
            } else if (found->second) {
                out_.append(text(found->second->first), found->second->second, found->second->second + 1);
            }
        }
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
        } else if (mine.size() == base.size() && other.size() == base.size() ? !byWords(region) : !acrossLines(region)) {
            byWholeLines(region);
        }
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
        auto stretch = [&](From from, std::size_t first, std::size_t last) -> std::optional<std::string_view> {
            const TextLines& lines = text(from);
            for (std::size_t at = first; at < last; ++at) {
                if (lines.values[at] == TextLines::missingEnd) return std::nullopt;
            }
            return std::string_view(lines.text).substr(lines.starts[first], lines.starts[last] - lines.starts[first]);
        };
        const auto base = stretch(From::base, region.baseFrom, region.baseTo);
        const auto ours = stretch(From::ours, region.oursFrom, region.oursTo);
        const auto theirs = stretch(From::theirs, region.theirsFrom, region.theirsTo);
        if (!base || !ours || !theirs) return false;
        // Only a join or a split: the same words, other line ends and spaces between them.
        auto words = [](std::string_view stretch) {
            std::string kept;
            for (const char c : stretch) {
                if (c != '\n' && !spaceByte(static_cast<unsigned char>(c))) kept += c;
            }
            return kept;
        };
        if (words(*base) != words(oursInPlace ? *theirs : *ours)) return false;
        const auto merged = mergeWords(*base, *ours, *theirs, maxEdits_);
        if (!merged || merged->empty() || merged->back() != '\n') return false;
        const std::size_t lines = static_cast<std::size_t>(std::ranges::count(*merged, '\n'));
        if (lines != (oursInPlace ? region.theirsTo - region.theirsFrom : region.oursTo - region.oursFrom)) return false;
        for (std::size_t at = 0; at < merged->size();) {
            const std::size_t end = merged->find('\n', at) + 1;
            out_.appendLine(std::string_view(*merged).substr(at, end - at));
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
        auto matched = ShortestDiff::keptAs(mineValues, otherValues, maxEdits_);
        if (!matched) matched.emplace(mine.size(), none);
        std::size_t oursAt = 0;
        std::size_t theirsAt = 0;
        auto flush = [&](std::size_t oursTo, std::size_t theirsTo) {
            for (; theirsAt < theirsTo; ++theirsAt) emit(From::theirs, other[theirsAt], other[theirsAt] + 1);
            for (; oursAt < oursTo; ++oursAt) emit(From::ours, mine[oursAt], mine[oursAt] + 1);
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
        std::vector<std::string> lines;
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
            auto merged = mergeWords(text(From::base).line(region.baseFrom + at), text(From::ours).line(region.oursFrom + at),
                                     text(From::theirs).line(region.theirsFrom + at), maxEdits_);
            if (!merged) return false;
            lines.push_back(std::move(*merged));
        }
        for (const std::string& line : lines) out_.appendLine(line);
        if (endsBare) out_.append(text(From::base), region.baseTo - 1, region.baseTo);
        return true;
    }

    // Whole lines: the lines each side put in, united as insertions at one place are; a base
    // line either side removed goes. So a line one side removed and the other edited ends as the
    // edited line, and a line both replaced differently keeps both versions, theirs first.
    void byWholeLines(const Region& region) {
        std::vector<char> oursKept(region.oursTo - region.oursFrom, 0);
        std::vector<char> theirsKept(region.theirsTo - region.theirsFrom, 0);
        for (std::size_t at = region.baseFrom; at < region.baseTo; ++at) {
            if (toOurs_[at] != none) oursKept[static_cast<std::size_t>(toOurs_[at]) - region.oursFrom] = 1;
            if (toTheirs_[at] != none) theirsKept[static_cast<std::size_t>(toTheirs_[at]) - region.theirsFrom] = 1;
        }
        std::vector<std::size_t> mine;
        std::vector<std::size_t> other;
        for (std::size_t at = region.oursFrom; at < region.oursTo; ++at) {
            if (!oursKept[at - region.oursFrom]) mine.push_back(at);
        }
        for (std::size_t at = region.theirsFrom; at < region.theirsTo; ++at) {
            if (!theirsKept[at - region.theirsFrom]) other.push_back(at);
        }
        unite(mine, other);
    }

    const TextLines* texts_[3];
    std::vector<std::int32_t> toOurs_;
    std::vector<std::int32_t> toTheirs_;
    std::size_t newIds_;
    std::size_t maxEdits_;
    TextLines::Builder out_;
    // Lines of a side that the result takes from elsewhere (a line of the other side), or not at
    // all (nothing): moved lines that the other side edited.
    std::map<std::pair<From, std::size_t>, std::optional<std::pair<From, std::size_t>>> instead_;
};

}  // namespace

std::optional<std::string> TextMerge::merge(std::string_view base, std::string_view ours, std::string_view theirs,
                                            std::size_t maxEdits) {
    // Without a merge to make, too large to compare is no reason to give up.
    auto withoutMerge = [&]() -> std::optional<std::string> {
        if (ours == theirs || theirs == base) return std::string(ours);
        if (ours == base) return std::string(theirs);
        return std::nullopt;
    };
    if (ours == theirs) return std::string(ours);
    // Lines are counted in 32 bits.
    constexpr std::size_t largest = std::numeric_limits<std::int32_t>::max() - 1;
    if (base.size() > largest || ours.size() > largest || theirs.size() > largest) return withoutMerge();
    std::unordered_map<std::string_view, std::uint32_t> ids;
    const TextLines b(base, ids);
    const TextLines o(ours, ids);
    const TextLines t(theirs, ids);
    auto toOurs = ShortestDiff::keptAs(b.values, o.values, maxEdits);
    auto toTheirs = toOurs ? ShortestDiff::keptAs(b.values, t.values, maxEdits) : std::nullopt;
    if (!toTheirs) return withoutMerge();
    return LineMerge(b, o, t, std::move(*toOurs), std::move(*toTheirs), ids.size(), maxEdits).merged();
}

}  // namespace inkslate
