#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/merge/Hunk.h"
#include "sync/merge/LineDiff.h"
#include "sync/merge/TextIds.h"
#include "sync/merge/TextMerge.h"
#include "sync/merge/ThreeWayLines.h"
#include "sync/merge/WordsOfLines.h"

namespace inkslate {

// What the passes of one text merge share: the three texts as lines, what each side kept of the
// base, what the search for moves found, and the merged lines as the passes leave them.
struct MergeState {
    using Region = ThreeWayLines::Region;

    // A text cut into lines as git's line merge reads it: each line with its line end, the last
    // one without where the text ends without one (so "b" and "b\n" are two different lines).
    struct Lines {
        std::vector<std::string_view> lines;
        std::vector<std::uint32_t> values;  // equal lines, equal values
        Lines(std::string_view text, TextIds& ids);
        std::size_t size() const { return values.size(); }
    };
    // One side against the base: each base line's line in the side (or none), each side line's
    // base line (or none), and the hunks between.
    struct Kept {
        std::vector<std::int32_t> toSide;
        std::vector<std::int32_t> toBase;
        std::vector<Hunk> hunks;
        Kept(std::vector<std::int32_t> kept, std::size_t sideSize);
        bool keeps(std::size_t line) const { return toSide[line] != LineDiff::none; }
        bool wrote(std::size_t at) const { return toBase[at] == LineDiff::none; }  // none of the base's lines
    };
    struct OutLine {
        std::string_view text;
        bool fromTheirs = false;
        bool fromConflict = false;
        bool spare = false;
    };

    MergeState(std::string_view base, std::string_view ours, std::string_view theirs, const TextMerge::Lines& earlier,
               const TextMerge::LinesOnDemand& earlierOnDemand, const InsertionOrder::TextOnDemand& joinedText);

    static bool isConflict(const Region& region) { return region.kind == ThreeWayLines::Kind::conflict; }
    static bool blank(std::string_view line) {
        return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; });
    }
    static std::string_view bodyOf(std::string_view line) {
        return line.substr(0, line.size() - (line.ends_with("\r\n") ? 2 : line.ends_with('\n') ? 1 : 0));
    }
    // A side's stretch of a region, as git placed it (outer: before a conflict was shrunk).
    static std::pair<std::size_t, std::size_t> sideRange(std::size_t side, const Region& region, bool outer);

    std::vector<Region> regionsOf() const {
        return ThreeWayLines::regions(base.size(), sides[0].values, sides[1].values, kept[0].hunks, kept[1].hunks);
    }
    // How often each text (base, ours, theirs) holds each line, counted once asked.
    const std::vector<std::uint32_t>& counts(std::size_t text);
    // Whether the base holds a line more than once and both sides at least once.
    bool heldAlike(std::uint32_t value) { return counts(0)[value] > 1 && counts(1)[value] > 0 && counts(2)[value] > 0; }
    // The hunk's base lines paired with what the side wrote, as ConflictMerge pairs them.
    std::optional<std::vector<std::pair<std::size_t, std::size_t>>> pairedLines(std::size_t side, const Hunk& hunk) const;
    // The base's lines, once each, but blank ones. Read once asked.
    std::span<const std::string_view> baseLines();
    // Whether git's own regions hold a side's line inside a conflict.
    bool inGitConflict(std::size_t side, std::size_t at) const;
    // The places in the output of the lines a map holds, appended to each line's places.
    template <class Map>
    void placesIn(Map& lines) const {
        for (std::size_t at = 0; at < out.size(); ++at) {
            if (const auto found = lines.find(out[at].text); found != lines.end()) found->second.push_back(at);
        }
    }
    // Takes the output lines marked out of it.
    void dropMarked(const std::vector<char>& drop);

    InsertionOrder order;  // of lines both sides wrote, as the document holds them
    TextIds ids;
    Lines base;
    Lines sides[2];
    Kept kept[2];
    const TextMerge::Lines* earlier;
    const TextMerge::LinesOnDemand& earlierOnDemand;
    bool oursFirst;  // ours' text is the smaller in the order of bytes
    // A blank line git's clean stretch held, just after a conflict, was read as moved (see
    // LookAlikeAlignment): the blank lines each side holds are not those git paired.
    bool blankReadAsMoved = false;
    std::string_view lineEnd = "\n";
    std::vector<Region> gitConflicts;  // before a side is read line by line or look-alikes realigned
    std::vector<std::pair<std::size_t, std::size_t>> taken[2];  // each side's lines where git takes its change
    // Moved lines: the other side's edit in place of the mover's line, and the base line it left.
    std::unordered_map<std::size_t, std::string_view> replaced[2];
    std::unordered_set<std::size_t> movedAway[2];
    std::unordered_set<std::size_t> goneEdits[2];  // each side's edits that went with a move
    // Read once asked, by the passes that need them.
    std::unordered_set<std::string_view> earlierWords;
    std::unordered_set<std::string_view> baseBodies;
    std::unordered_map<std::uint32_t, std::size_t> baseLineOf;
    std::optional<std::vector<std::pair<std::string_view, std::string_view>>> notKept[2];
    std::vector<std::string_view> written[2];
    std::optional<std::vector<std::pair<std::string_view, std::uint64_t>>> lost;
    // Bounds of the look-alike checks, shared by a merge's stretches (see ConflictMerge::Side).
    std::size_t baseLineBytesLeft = 1 << 20;
    std::size_t rivalBytesLeft = 1 << 20;
    WordsOfLines words;
    std::vector<OutLine> out;
    std::deque<std::string> made;

private:
    std::vector<std::uint32_t> counts_[3];
    std::optional<std::vector<std::string_view>> baseLines_;
};

}  // namespace inkslate
