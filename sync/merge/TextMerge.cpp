#include "sync/merge/TextMerge.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <ranges>
#include <string>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/merge/AgreedOrder.h"
#include "sync/merge/ConflictMerge.h"
#include "sync/merge/Hunk.h"
#include "sync/merge/LineDiff.h"
#include "sync/merge/LineLikeness.h"
#include "sync/merge/LinesByWord.h"
#include "sync/merge/TextIds.h"
#include "sync/merge/ThreeWayLines.h"

namespace inkslate {

namespace {

constexpr std::int32_t none = LineDiff::none;

// How many lines a text holds, the last one with or without its line end.
std::size_t lineCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        const std::size_t newline = text.find('\n', at);
        at = newline == std::string_view::npos ? text.size() : newline + 1;
    }
    return count;
}

bool blank(std::string_view line) {
    return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; });
}

// A text cut into lines as git's line merge reads it: each line with its line end, the last one
// without where the text ends without one (so "b" and "b\n" are two different lines).
struct Lines {
    std::string_view text;
    std::vector<std::uint32_t> starts;  // one more than lines: the end
    std::vector<std::uint32_t> values;  // equal lines, equal values

    Lines(std::string_view of, TextIds& ids) : text(of) {
        const std::size_t count = lineCount(text);
        starts.reserve(count + 1);
        values.reserve(count);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t newline = text.find('\n', at);
            const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
            starts.push_back(static_cast<std::uint32_t>(at));
            values.push_back(ids.idOf(text.substr(at, end - at)));
            at = end;
        }
        starts.push_back(static_cast<std::uint32_t>(text.size()));
    }
    std::size_t size() const { return values.size(); }
    std::string_view line(std::size_t at) const { return text.substr(starts[at], starts[at + 1] - starts[at]); }
    std::string_view stretch(std::size_t from, std::size_t to) const {
        return text.substr(starts[from], starts[to] - starts[from]);
    }
};

// Places in a text, read as std::size_t and held in 32 bits (as TextLines' starts are): tables
// of them for a note of megabytes are fresh memory, and that costs more than reading them.
class Places {
public:
    void assign(std::size_t count, std::size_t value) { places_.assign(count, static_cast<std::uint32_t>(value)); }
    std::size_t operator[](std::size_t at) const { return places_[at]; }
    void set(std::size_t at, std::size_t place) { places_[at] = static_cast<std::uint32_t>(place); }

private:
    std::vector<std::uint32_t> places_;
};

// How one side kept the base's lines, both ways, and where the lines that stand for a stretch of
// the other text begin and end.
struct Kept {
    std::vector<std::int32_t> toSide;  // each base line's line in the side, or none
    std::vector<std::int32_t> toBase;  // each side line's base line, or none
    // For a place between lines of the base: the side's place after the last base line kept
    // before it, and the side's place of the first base line kept after it.
    Places sideAfter;
    Places sideBefore;
    // The same for a place between lines of the side.
    Places baseAfter;
    Places baseBefore;

    Kept(std::vector<std::int32_t> kept, std::size_t sideSize) : toSide(std::move(kept)), toBase(sideSize, none) {
        for (std::size_t at = 0; at < toSide.size(); ++at) {
            if (toSide[at] != none) toBase[static_cast<std::size_t>(toSide[at])] = static_cast<std::int32_t>(at);
        }
        places(toSide, sideSize, sideAfter, sideBefore);
        places(toBase, toSide.size(), baseAfter, baseBefore);
    }

    static void places(const std::vector<std::int32_t>& kept, std::size_t otherSize, Places& after, Places& before) {
        after.assign(kept.size() + 1, 0);
        before.assign(kept.size() + 1, otherSize);
        for (std::size_t at = 1; at <= kept.size(); ++at)
            after.set(at, kept[at - 1] != none ? static_cast<std::size_t>(kept[at - 1]) + 1 : after[at - 1]);
        for (std::size_t at = kept.size(); at-- > 0;)
            before.set(at, kept[at] != none ? static_cast<std::size_t>(kept[at]) : before[at + 1]);
    }
};

// A line of the merge: its text, the base line it stems from, and whether theirs holds it.
struct OutLine {
    std::string_view text;
    std::int32_t origin = none;
    bool fromTheirs = false;
    bool fromConflict = false;  // merged by the rules beyond git's, inside a conflict
    bool placed = false;        // put where it stands by those rules (in a conflict, or moved out of one)
    bool edgeBefore = false;    // the first line after a conflict
};

// The most pairs of words the search for lines moved and edited compares, and the most moves,
// for a whole merge: long lines cost more to compare.
constexpr std::size_t mostMoveWordPairs = 4'000'000;
constexpr std::size_t mostMoves = 10'000;

// A base line of a conflict that one side (`mover`, 0 ours, 1 theirs) moved out of it.
struct Move {
    std::size_t mover = 0;
    std::size_t baseLine = 0;
    std::size_t place = 0;   // in the mover's text
    std::size_t region = 0;  // the conflict it left
    std::string marker;      // its place in another conflict, while that is merged
    std::optional<ConflictMerge::Line> result;  // what became of it, where it is known
    bool removed = false;                       // the other side removed it: it goes
    bool asItWas = false;                       // moved, not edited
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class Merge {
public:
    Merge(std::string_view base, std::string_view ours, std::string_view theirs, std::size_t maxEdits,
          const TextMerge::Lines& earlier, const TextMerge::LinesOnDemand& earlierOnDemand)
        : base_(base, ids_), ours_(ours, ids_), theirs_(theirs, ids_),
          toOurs_(LineDiff::keptAs(base_.values, ours_.values), ours_.size()),
          toTheirs_(LineDiff::keptAs(base_.values, theirs_.values), theirs_.size()), maxEdits_(maxEdits),
          earlier_(&earlier),
          earlierOnDemand_(earlierOnDemand) {
        for (const std::string_view text : {base, ours, theirs}) likeness_.holdsViewsInto(text);
    }

    std::string merged() {
        std::vector<ThreeWayLines::Region> regions = regionsOf();
        // Where git's merge conflicts, a side that kept the base's line count and holds as many
        // lines in their places as the script kept (look-alike lines the script matched shifted
        // by the lines it edited) is compared line by line: as short a script, and the one the
        // writer made, so a long look-alike checklist edited here and there merges line by line.
        if (std::ranges::any_of(regions, [](const auto& region) { return region.kind == ThreeWayLines::Kind::conflict; })) {
            const bool oursInPlace = inPlaceBetter(toOurs_, ours_);
            const bool theirsInPlace = inPlaceBetter(toTheirs_, theirs_);
            if (oursInPlace) toOurs_ = Kept(inPlace(ours_), ours_.size());
            if (theirsInPlace) toTheirs_ = Kept(inPlace(theirs_), theirs_.size());
            if (oursInPlace || theirsInPlace) regions = regionsOf();
        }
        widenConflicts(regions);
        // Conflicts first: a line moved out of one replaces the mover's line elsewhere.
        for (std::size_t at = 0; at < regions.size(); ++at) {
            if (regions[at].kind == ThreeWayLines::Kind::conflict) findMoves(at, regions[at]);
        }
        std::vector<std::vector<ConflictMerge::Line>> resolved(regions.size());
        for (std::size_t at = 0; at < regions.size(); ++at) {
            if (regions[at].kind == ThreeWayLines::Kind::conflict) resolved[at] = resolve(at, regions[at]);
        }
        std::size_t at = 0;
        for (std::size_t index = 0; index < regions.size(); ++index) {
            const ThreeWayLines::Region& region = regions[index];
            emitOurs(at, region.oursFrom);
            switch (region.kind) {
            case ThreeWayLines::Kind::ours:
            case ThreeWayLines::Kind::same: emitOurs(region.oursFrom, region.oursTo); break;
            case ThreeWayLines::Kind::theirs: emitTheirs(region.theirsFrom, region.theirsTo); break;
            case ThreeWayLines::Kind::conflict:
                spans_.push_back({index, out_.size(), 0});
                emitResolved(resolved[index]);
                spans_.back().to = out_.size();
                edgePending_ = true;
                break;
            }
            at = region.oursTo;
        }
        emitOurs(at, ours_.size());
        keepLookAlikesMovedByOne(regions);
        dropLinesMovedByBoth(regions);
        dropLinesMovedWhereRemoved(regions);
        if (!earlier_->empty() || earlierOnDemand_) dropDoubledAdditions();
        if (std::ranges::any_of(regions, [](const auto& region) { return region.kind == ThreeWayLines::Kind::conflict; }))
            keepAgreedOrder();
        std::size_t size = 0;
        for (const OutLine& line : out_) size += line.text.size();
        std::string text;
        text.reserve(size);
        for (const OutLine& line : out_) text += line.text;
        return text;
    }

private:
    std::vector<ThreeWayLines::Region> regionsOf() const {
        return ThreeWayLines::regions(base_.size(), ours_.values, theirs_.values, Hunk::of(toOurs_.toSide, ours_.size()),
                                      Hunk::of(toTheirs_.toSide, theirs_.size()));
    }

    // Each base line kept as the side's line in its place, where the two are the same.
    std::vector<std::int32_t> inPlace(const Lines& side) const {
        std::vector<std::int32_t> kept(base_.size(), none);
        for (std::size_t at = 0; at < base_.size(); ++at) {
            if (base_.values[at] == side.values[at]) kept[at] = static_cast<std::int32_t>(at);
        }
        return kept;
    }
    bool inPlaceBetter(const Kept& kept, const Lines& side) const {
        if (side.size() != base_.size()) return false;
        std::size_t inPlaceCount = 0;
        for (std::size_t at = 0; at < base_.size(); ++at) inPlaceCount += base_.values[at] == side.values[at] ? 1 : 0;
        const auto keptCount = static_cast<std::size_t>(base_.size() - static_cast<std::size_t>(std::ranges::count(kept.toSide, none)));
        return inPlaceCount >= keptCount && inPlaceCount < base_.size() && kept.toSide != inPlace(side);
    }

    // A conflict's stretch of the base: every base line either side's lines there stand for, and
    // each side's lines standing for those, until the three agree. Conflicts that then meet are one.
    void widenConflicts(std::vector<ThreeWayLines::Region>& regions) const {
        std::vector<ThreeWayLines::Region> widened;
        widened.reserve(regions.size());
        for (ThreeWayLines::Region region : regions) {
            if (region.kind == ThreeWayLines::Kind::conflict) {
                const std::size_t baseFrom = region.baseFrom;
                const std::size_t baseTo = region.baseTo;
                region.baseFrom = baseTo;
                region.baseTo = baseFrom;
                for (bool grew = true; grew;) {
                    const ThreeWayLines::Region before = region;
                    region.baseFrom = std::clamp(std::min({region.baseFrom, toOurs_.baseAfter[region.oursFrom],
                                                           toTheirs_.baseAfter[region.theirsFrom]}),
                                                 baseFrom, baseTo);
                    region.baseTo = std::clamp(std::max({region.baseTo, toOurs_.baseBefore[region.oursTo],
                                                         toTheirs_.baseBefore[region.theirsTo]}),
                                               region.baseFrom, baseTo);
                    region.oursFrom = std::max(region.oursOuterFrom, std::min(region.oursFrom, toOurs_.sideAfter[region.baseFrom]));
                    region.oursTo = std::min(region.oursOuterTo, std::max(region.oursTo, toOurs_.sideBefore[region.baseTo]));
                    region.theirsFrom =
                        std::max(region.theirsOuterFrom, std::min(region.theirsFrom, toTheirs_.sideAfter[region.baseFrom]));
                    region.theirsTo = std::min(region.theirsOuterTo, std::max(region.theirsTo, toTheirs_.sideBefore[region.baseTo]));
                    grew = region.baseFrom != before.baseFrom || region.baseTo != before.baseTo ||
                           region.oursFrom != before.oursFrom || region.oursTo != before.oursTo ||
                           region.theirsFrom != before.theirsFrom || region.theirsTo != before.theirsTo;
                }
                if (!widened.empty() && widened.back().kind == ThreeWayLines::Kind::conflict &&
                    (region.baseFrom < widened.back().baseTo || region.oursFrom < widened.back().oursTo ||
                     region.theirsFrom < widened.back().theirsTo)) {
                    ThreeWayLines::Region& last = widened.back();
                    last.baseTo = std::max(last.baseTo, region.baseTo);
                    last.oursTo = std::max(last.oursTo, region.oursTo);
                    last.theirsTo = std::max(last.theirsTo, region.theirsTo);
                    continue;
                }
            }
            widened.push_back(region);
        }
        regions = std::move(widened);
    }

    void emitOurs(std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; ++at) {
            if (const auto move = moveAt(0, at)) {
                emitMoved(moves_[*move]);
                continue;
            }
            const std::int32_t origin = toOurs_.toBase[at];
            push({ours_.line(at), origin, origin != none && toTheirs_.toSide[static_cast<std::size_t>(origin)] != none});
        }
    }
    void emitTheirs(std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; ++at) {
            if (const auto move = moveAt(1, at)) {
                emitMoved(moves_[*move]);
                continue;
            }
            push({theirs_.line(at), toTheirs_.toBase[at], true});
        }
    }
    void emitResolved(std::vector<ConflictMerge::Line>& lines) {
        for (ConflictMerge::Line& line : lines) {
            // A marker that ended the text came back without its line end (or with the text's
            // CR LF); the moved line then ends the text the same way, and no marker byte is left.
            std::string_view bare = line.text;
            const bool ended = bare.ends_with('\n');
            if (ended) bare.remove_suffix(bare.ends_with("\r\n") ? 2 : 1);
            if (const auto move = markers_.find(std::string(bare) + '\n'); move != markers_.end()) {
                emitMoved(moves_[move->second], ended);
                continue;
            }
            owned_.push_back(std::move(line.text));
            push({owned_.back(), line.origin, line.fromTheirs, true, true});
        }
    }
    // What became of a moved line where its mover put it, or the mover's line as it is.
    void emitMoved(const Move& move, bool ended = true) {
        if (move.removed) return;
        OutLine line = move.result ? OutLine{move.result->text, move.result->origin, move.result->fromTheirs}
                                   : OutLine{sides_[move.mover]->line(move.place), none, move.mover == 1};
        if (!ended && line.text.ends_with('\n')) line.text.remove_suffix(line.text.ends_with("\r\n") ? 2 : 1);
        line.placed = true;
        push(line);
    }
    void push(OutLine line) {
        line.edgeBefore = std::exchange(edgePending_, false);
        out_.push_back(line);
    }
    std::optional<std::size_t> moveAt(std::size_t mover, std::size_t place) const {
        if (moveAt_[mover].empty() || moveAt_[mover][place] == noMove) return std::nullopt;
        return moveAt_[mover][place];
    }

    // The base lines of a conflict that one side took out of its place and put in once
    // elsewhere (outside the conflict) while the other side edited them in place. Only moves that
    // are certain: the line stands once in the base and once in each side (in the mover's text the
    // only line put in that is it or an edit of it, in the other's not as it was at all), it is
    // not blank, and both sides took it from its place.
    void findMoves(std::size_t index, const ThreeWayLines::Region& region) {
        countLines();
        for (std::size_t line = region.baseFrom; line < region.baseTo && moves_.size() < mostMoves; ++line) {
            const std::uint32_t value = base_.values[line];
            const std::string_view text = base_.line(line);
            if (counts_[0][value] != 1 || blank(text) || !text.ends_with('\n')) continue;
            if (kept_[0]->toSide[line] != none || kept_[1]->toSide[line] != none) continue;
            for (const std::size_t mover : {std::size_t{1}, std::size_t{0}}) {
                if (counts_[2 - mover][value] != 0) continue;
                const Lines& side = *sides_[mover];
                const std::size_t from = mover == 0 ? region.oursFrom : region.theirsFrom;
                const std::size_t to = mover == 0 ? region.oursTo : region.theirsTo;
                // The line as it was, where the mover put it in once; else its one edit.
                std::size_t found = 0;
                std::size_t place = 0;
                std::size_t foundAsItWas = 0;
                std::size_t placeAsItWas = 0;
                for (std::size_t at = 0; at < side.size() && foundAsItWas < 2; ++at) {
                    if ((at >= from && at < to) || kept_[mover]->toBase[at] != none || !side.line(at).ends_with('\n') ||
                        blank(side.line(at)))
                        continue;
                    const bool asItWas = side.values[at] == value;
                    // A line the base holds as it is elsewhere is that line, moved.
                    if (!asItWas && counts_[0][side.values[at]] != 0) continue;
                    auto alike = [&](std::string_view baseLine) {
                        const std::size_t pairs = likeness_.idsOf(baseLine).size() * likeness_.idsOf(side.line(at)).size();
                        if (comparisons_ + pairs > mostMoveWordPairs) return std::optional<bool>();
                        comparisons_ += pairs;
                        return std::optional<bool>(likeness_.editOf(baseLine, side.line(at)));
                    };
                    // An edit of this line elsewhere has a certain place only where it is no edit
                    // of a base line it stands in place of (a line the mover edited there): when
                    // unsure, the lines stay whole where they stood.
                    auto editOfIt = [&] {
                        if (alike(text) != true) return false;
                        const std::size_t stoodFrom = kept_[mover]->baseAfter[at];
                        const std::size_t stoodTo = kept_[mover]->baseBefore[at + 1];
                        for (std::size_t stood = stoodFrom; stood < stoodTo; ++stood) {
                            if (stood != line && alike(base_.line(stood)) != false) return false;
                        }
                        return likerRemoved(mover, text, side.line(at)) == false;
                    };
                    if (asItWas) {
                        ++foundAsItWas;
                        placeAsItWas = at;
                    } else if (found < 2 && foundAsItWas == 0 && editOfIt()) {
                        ++found;
                        place = at;
                    }
                }
                if (foundAsItWas > 0) {
                    found = foundAsItWas;
                    place = placeAsItWas;
                }
                if (found != 1 || moveAt(mover, place)) continue;
                const bool asItWas = side.values[place] == value;
                if (moveAt_[mover].empty()) moveAt_[mover].assign(side.size(), noMove);
                moveAt_[mover][place] = static_cast<std::uint32_t>(moves_.size());
                // A line of no words that stands in no text: where the mover's line stands in
                // another conflict, it is that, until the moved line's fate is known.
                std::string marker = "\x01";
                for (std::size_t rest = moves_.size() + 1; rest > 0; rest /= 7) marker += static_cast<char>(2 + rest % 7);
                marker += '\n';
                markers_[marker] = moves_.size();
                moves_.push_back({mover, line, place, index, std::move(marker), std::nullopt, false, asItWas});
            }
        }
    }

    // Whether a side removed a base line other than `line` that `edit` is as alike to: then
    // which line it moved and edited is a guess (a short line whose few words a long one holds).
    // Nothing where the comparisons' bound is reached.
    std::optional<bool> likerRemoved(std::size_t side, std::string_view line, std::string_view edit) {
        const double here = likeness_.of(line, edit);
        const LinesByWord& removed = removedBy(side);
        std::unordered_set<const char*> tried{line.data()};
        for (const std::uint32_t word : likeness_.idsOf(edit)) {
            for (const std::string_view rival : removed.holding(word)) {
                if (!tried.insert(rival.data()).second) continue;
                const std::size_t pairs = likeness_.idsOf(rival).size() * likeness_.idsOf(edit).size();
                if (comparisons_ + pairs > mostMoveWordPairs) return std::nullopt;
                comparisons_ += pairs;
                if (likeness_.of(rival, edit) >= here * LineLikeness::clearMargin) return true;
            }
        }
        return false;
    }

    void countLines() {
        if (counted_) return;
        counted_ = true;
        for (std::size_t text = 0; text < 3; ++text) {
            counts_[text].assign(ids_.size(), 0);
            for (const std::uint32_t value : (text == 0 ? base_ : *sides_[text - 1]).values) ++counts_[text][value];
        }
    }

    // What the whole texts hold beyond a conflict's stretches (ConflictMerge::Beyond).
    ConflictMerge::Beyond beyond(const ThreeWayLines::Region& region) {
        auto place = [this, region](std::size_t side, std::string_view line) {
            const std::size_t from = side == 0 ? region.oursFrom : region.theirsFrom;
            const std::size_t to = side == 0 ? region.oursTo : region.theirsTo;
            const auto id = ids_.find(line);
            if (!id) return 0;
            countLines();
            if (counts_[side + 1][*id] != 1) return 0;
            if (!placed_[side]) {
                placed_[side] = true;
                const Lines& lines = *sides_[side];
                placeOnce_[side].assign(ids_.size(), 0);
                for (std::size_t at = 0; at < lines.size(); ++at) {
                    if (counts_[side + 1][lines.values[at]] == 1) placeOnce_[side][lines.values[at]] = static_cast<std::uint32_t>(at);
                }
            }
            const std::size_t at = placeOnce_[side][*id];
            return at < from ? -1 : at >= to ? 1 : 0;
        };
        auto inBase = [this](std::string_view line) {
            const auto id = ids_.find(line);
            if (!id) return false;
            countLines();
            return counts_[0][*id] != 0;
        };
        auto onceInBase = [this](std::string_view line) {
            const auto id = ids_.find(line);
            if (!id) return false;
            countLines();
            return counts_[0][*id] == 1;
        };
        return {place, inBase, onceInBase, lineEnd()};
    }

    // The line end the texts use: CR LF where one of them ends its lines so.
    std::string_view lineEnd() const {
        for (const Lines* text : {&base_, &ours_, &theirs_}) {
            const std::size_t newline = text->text.rfind('\n');
            if (newline != std::string_view::npos && newline > 0 && text->text[newline - 1] == '\r') return "\r\n";
        }
        return "\n";
    }

    // Whether the side that did not move a line holds an edit of it in the conflict (the two
    // versions stood whole, so no line of the merge stems from it): not a line more alike to
    // another base line it removed (its edit of that one).
    bool otherKeepsAnEdit(const Move& move, const ThreeWayLines::Region& region) {
        const std::size_t other = 1 - move.mover;
        const Lines& side = *sides_[other];
        const std::size_t from = other == 0 ? region.oursFrom : region.theirsFrom;
        const std::size_t to = other == 0 ? region.oursTo : region.theirsTo;
        for (std::size_t at = from; at < to; ++at) {
            if (kept_[other]->toBase[at] == none && likeness_.editOf(base_.line(move.baseLine), side.line(at)) &&
                likerRemoved(other, base_.line(move.baseLine), side.line(at)) != true)
                return true;
        }
        return false;
    }

    // A stretch git's merge leaves in conflict, with the lines a side moved out of it put back in
    // their place, so the other side's edit meets them; what became of each goes where the mover
    // put it. A move whose line does not come out as one line is left as git has it, and the
    // others are put back again without it.
    std::vector<ConflictMerge::Line> resolve(std::size_t index, const ThreeWayLines::Region& region) {
        const std::string_view base = base_.stretch(region.baseFrom, region.baseTo);
        // A side's stretch, with lines moved out of it put back (or not) and lines moved in from
        // another conflict as their markers.
        std::vector<char> restore(moves_.size(), 0);
        std::string built[2];
        auto stretch = [&](std::size_t mover) -> std::string_view {
            const Lines& side = *sides_[mover];
            const std::size_t from = mover == 0 ? region.oursFrom : region.theirsFrom;
            const std::size_t to = mover == 0 ? region.oursTo : region.theirsTo;
            // Nothing put back or marked: the side's own lines, not a copy of them.
            bool changed = false;
            for (std::size_t each = 0; each < moves_.size() && !changed; ++each) changed = restore[each] && moves_[each].mover == mover;
            for (std::size_t at = from; at < to && !changed && !moveAt_[mover].empty(); ++at) changed = moveAt_[mover][at] != noMove;
            if (!changed) return side.stretch(from, to);
            std::vector<std::vector<std::string_view>> before(to - from + 1);
            for (std::size_t each = 0; each < moves_.size(); ++each) {
                const Move& move = moves_[each];
                if (!restore[each] || move.mover != mover) continue;
                // Before the first line of the stretch kept from a later base line, or at the end
                // (before a last line without its line end).
                std::size_t at = from;
                while (at < to && (kept_[mover]->toBase[at] == none || kept_[mover]->toBase[at] < static_cast<std::int32_t>(move.baseLine)))
                    ++at;
                if (at == to && at > from && !side.line(at - 1).ends_with('\n')) --at;
                before[at - from].push_back(side.line(move.place));
            }
            std::string& text = built[mover];
            text.clear();
            for (std::size_t at = from; at <= to; ++at) {
                for (const std::string_view line : before[at - from]) text += line;
                if (at == to) break;
                const auto move = moveAt(mover, at);
                text += move ? std::string_view(moves_[*move].marker) : side.line(at);
            }
            return text;
        };
        const EditPairing::Elsewhere oursElsewhere = elsewhere(0, region);
        const EditPairing::Elsewhere theirsElsewhere = elsewhere(1, region);
        auto merged = [&] {
            std::vector<ConflictMerge::Line> lines = ConflictMerge::merge(base, stretch(0), stretch(1), maxEdits_, likeness_,
                                                                          oursElsewhere, theirsElsewhere, beyond(region));
            for (ConflictMerge::Line& line : lines) {
                if (line.origin != none) line.origin += static_cast<std::int32_t>(region.baseFrom);
            }
            return lines;
        };
        for (std::size_t move = 0; move < moves_.size(); ++move) restore[move] = moves_[move].region == index ? 1 : 0;
        std::vector<ConflictMerge::Line> lines;
        std::vector<std::pair<std::size_t, std::size_t>> found;  // move, line
        // Two rounds at most: each merges the whole stretch again.
        constexpr std::size_t mostRounds = 2;
        for (std::size_t round = 0, again = 1; again; ++round) {
            if (round == mostRounds) std::ranges::fill(restore, 0);
            if (std::ranges::none_of(restore, [](char each) { return each != 0; })) return merged();
            lines = merged();
            found.clear();
            again = 0;
            for (std::size_t move = 0; move < moves_.size(); ++move) {
                if (!restore[move]) continue;
                std::size_t count = 0;
                std::size_t last = 0;
                for (std::size_t at = 0; at < lines.size(); ++at) {
                    if (lines[at].origin != static_cast<std::int32_t>(moves_[move].baseLine)) continue;
                    ++count;
                    last = at;
                }
                // Gone where the other side removed it and the mover only moved it.
                const bool gone = count == 0 && moves_[move].asItWas &&
                                  counts_[2 - moves_[move].mover][base_.values[moves_[move].baseLine]] == 0 &&
                                  !otherKeepsAnEdit(moves_[move], region);
                if (gone) {
                    found.emplace_back(move, lines.size());
                } else if (count == 1 && lines[last].text.ends_with('\n')) {
                    found.emplace_back(move, last);
                } else {
                    restore[move] = 0;
                    again = 1;
                }
            }
        }
        std::vector<char> taken(lines.size(), 0);
        for (const auto& [move, at] : found) {
            if (at == lines.size()) {
                moves_[move].removed = true;
                continue;
            }
            moves_[move].result = std::move(lines[at]);
            taken[at] = 1;
        }
        std::size_t next = 0;
        std::erase_if(lines, [&](const ConflictMerge::Line&) { return taken[next++] != 0; });
        return lines;
    }

    // For a side, the lines beyond a conflict that rival its pairings of edits there: the base
    // lines it removed and the lines the history lost before the sides parted, and the lines it
    // put in. Gathered once, and only where some stand beyond the conflict.
    EditPairing::Elsewhere elsewhere(std::size_t side, const ThreeWayLines::Region& region) {
        const Kept& kept = *kept_[side];
        const std::size_t from = side == 0 ? region.oursFrom : region.theirsFrom;
        const std::size_t to = side == 0 ? region.oursTo : region.theirsTo;
        if (!elsewhereCounted_) {
            elsewhereCounted_ = true;
            for (const std::size_t each : {std::size_t{0}, std::size_t{1}}) {
                removedCount_[each] = static_cast<std::size_t>(std::ranges::count(kept_[each]->toSide, none));
                putInCount_[each] = static_cast<std::size_t>(std::ranges::count(kept_[each]->toBase, none));
            }
        }
        const auto removedHere = static_cast<std::size_t>(std::count(kept.toSide.begin() + static_cast<std::ptrdiff_t>(region.baseFrom),
                                                                     kept.toSide.begin() + static_cast<std::ptrdiff_t>(region.baseTo), none));
        const auto putInHere = static_cast<std::size_t>(std::count(kept.toBase.begin() + static_cast<std::ptrdiff_t>(from),
                                                                   kept.toBase.begin() + static_cast<std::ptrdiff_t>(to), none));
        const std::size_t nearFrom = region.baseFrom - std::min(region.baseFrom, EditPairing::window);
        const std::size_t nearTo = std::min(base_.size(), region.baseTo + EditPairing::window);
        EditPairing::Elsewhere found{nullptr,
                                     nullptr,
                                     base_.stretch(region.baseFrom, region.baseTo),
                                     sides_[side]->stretch(from, to),
                                     nullptr,
                                     base_.stretch(nearFrom, region.baseFrom),
                                     base_.stretch(region.baseTo, nearTo)};
        if (removedHere < removedCount_[side] || !goneLines().empty()) found.removed = &removedBy(side);
        if (putInHere < putInCount_[side]) {
            if (!putInBuilt_[side]) {
                putInBuilt_[side] = true;
                for (std::size_t at = 0; at < sides_[side]->size(); ++at) {
                    if (kept.toBase[at] == none) putIn_[side].add(sides_[side]->line(at), likeness_);
                }
            }
            found.putIn = &putIn_[side];
        }
        return found;
    }

    // Lines the history held before the sides parted that the base lost. Where the sides parted
    // at one change, read only once a conflict asks: that change may have removed the line a side
    // edits here, and the side's edit must not pair with a look-alike of it. Reading a text of the
    // history costs what the note's size does, so only for a note of a few pages (a whole-note
    // paste joined in a megabyte note took a quarter longer).
    const std::vector<std::string_view>& goneLines() {
        if (goneFound_) return gone_;
        goneFound_ = true;
        constexpr std::size_t mostReadForPairings = 64 * 1024;
        if (earlier_->empty() && earlierOnDemand_ && base_.text.size() <= mostReadForPairings) earlier_ = &earlierOnDemand_();
        if (earlier_->empty()) return gone_;
        std::unordered_set<std::string_view> baseLines;
        for (std::size_t at = 0; at < base_.size(); ++at) baseLines.insert(base_.line(at));
        for (const std::string_view line : *earlier_) {
            if (!baseLines.contains(line) && !blank(line)) gone_.push_back(line);
        }
        return gone_;
    }

    // The base lines a side removed and the lines the history lost before the sides parted, by
    // their words.
    const LinesByWord& removedBy(std::size_t side) {
        if (!removedBuilt_[side]) {
            removedBuilt_[side] = true;
            for (const std::string_view line : goneLines()) removed_[side].add(line, likeness_);
            for (std::size_t at = 0; at < base_.size(); ++at) {
                if (kept_[side]->toSide[at] == none) removed_[side].add(base_.line(at), likeness_);
            }
        }
        return removed_[side];
    }

    // For each base line, whether it stands in a conflict's stretch.
    std::vector<char> baseInConflict(const std::vector<ThreeWayLines::Region>& regions) const {
        std::vector<char> inConflict(base_.size(), 0);
        for (const ThreeWayLines::Region& region : regions) {
            if (region.kind != ThreeWayLines::Kind::conflict) continue;
            std::fill(inConflict.begin() + static_cast<std::ptrdiff_t>(region.baseFrom),
                      inConflict.begin() + static_cast<std::ptrdiff_t>(region.baseTo), 1);
        }
        return inConflict;
    }

    struct MovedByBoth {
        bool leftConflict = false;
        std::uint32_t most = 1;  // the most copies a side holds
    };

    // A line both sides moved, each to a place of its own, as it was (the base holds it once, each
    // side once): it stands once, where theirs put it. Both sides taking it from its place is the
    // same change, so git's merge may be clean there while a side's new place falls in a
    // conflict: the line counts where it left a conflict or where one of its places is in one.
    // Placed twice by git's clean merge alone, it stands twice, as git has it. Where a side
    // holds it more than once (an earlier join placed it twice), the merge holds it as often as
    // that side: the other side's copy, put in in a conflict, is its move of one of those.
    void dropLinesMovedByBoth(const std::vector<ThreeWayLines::Region>& regions) {
        if (moves_.empty() && std::ranges::none_of(regions, [](const auto& region) { return region.kind == ThreeWayLines::Kind::conflict; }))
            return;
        countLines();
        const std::vector<char> inConflict = baseInConflict(regions);
        std::unordered_map<std::string_view, MovedByBoth> movedByBoth;
        for (std::size_t line = 0; line < base_.size(); ++line) {
            const std::uint32_t value = base_.values[line];
            if (counts_[0][value] != 1 || counts_[1][value] == 0 || counts_[2][value] == 0 || blank(base_.line(line))) continue;
            if (kept_[0]->toSide[line] != none || kept_[1]->toSide[line] != none) continue;
            movedByBoth.emplace(base_.line(line), MovedByBoth{inConflict[line] != 0, std::max(counts_[1][value], counts_[2][value])});
        }
        addMovedAndEditedByBoth(inConflict, movedByBoth);
        if (movedByBoth.empty()) return;
        std::unordered_map<std::string_view, std::vector<std::size_t>> places;
        std::string lastEnded;  // the merge's last line, where it has no line end, with one
        for (std::size_t at = 0; at < out_.size(); ++at) {
            std::string_view text = out_[at].text;
            if (!text.ends_with('\n')) text = lastEnded = std::string(text) + std::string(lineEnd());
            if (const auto found = movedByBoth.find(text); found != movedByBoth.end()) places[found->first].push_back(at);
        }
        std::vector<char> drop(out_.size(), 0);
        for (const auto& [line, at] : places) {
            const MovedByBoth& moved = movedByBoth.at(line);
            if (at.size() != moved.most + 1) continue;
            if (moved.most > 1) {
                const auto ours = std::ranges::find_if(at, [&](std::size_t each) { return out_[each].fromConflict && !out_[each].fromTheirs; });
                if (ours != at.end()) drop[*ours] = 1;
                continue;
            }
            if (!moved.leftConflict && !out_[at[0]].fromConflict && !out_[at[1]].fromConflict) continue;
            drop[out_[at[0]].fromTheirs && !out_[at[1]].fromTheirs ? at[1] : at[0]] = 1;
        }
        // The last line dropped, the line before it ends the text without a line end, as it did.
        const bool bareEnd = !out_.empty() && drop.back() != 0 && !out_.back().text.ends_with('\n');
        std::size_t next = 0;
        std::erase_if(out_, [&](const OutLine&) { return drop[next++] != 0; });
        if (bareEnd && !out_.empty()) {
            std::string_view& last = out_.back().text;
            if (last.ends_with('\n')) last.remove_suffix(last.ends_with("\r\n") ? 2 : 1);
        }
    }

    // A line the base and both sides hold equally often (look-alikes, k times each) that one side
    // took from its place in a conflict and the other kept there: the side put a copy in
    // elsewhere, as a move. Where that copy met one the other side put in at the same place (one
    // line to git's clean merge), the merge would hold it fewer times than any text: it stays
    // where the side that kept it has it.
    void keepLookAlikesMovedByOne(const std::vector<ThreeWayLines::Region>& regions) {
        if (spans_.empty()) return;
        countLines();
        std::unordered_map<std::uint32_t, std::size_t> missing;  // of each such line
        auto equallyOften = [&](std::uint32_t value) {
            const std::uint32_t inBase = counts_[0][value];
            return inBase > 1 && counts_[1][value] == inBase && counts_[2][value] == inBase;
        };
        for (const Span& span : spans_) {
            const ThreeWayLines::Region& region = regions[span.region];
            for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) {
                const std::uint32_t value = base_.values[line];
                if ((kept_[0]->toSide[line] == none) == (kept_[1]->toSide[line] == none) || blank(base_.line(line)) ||
                    !base_.line(line).ends_with('\n') || !equallyOften(value))
                    continue;
                missing.emplace(value, 0);
            }
        }
        if (missing.empty()) return;
        for (const OutLine& line : out_) {
            if (const auto id = ids_.find(line.text); id) {
                if (const auto found = missing.find(*id); found != missing.end()) ++found->second;
            }
        }
        for (auto& [value, count] : missing) count = count < counts_[0][value] ? counts_[0][value] - count : 0;
        struct Restored {
            std::size_t before = 0;  // out_'s line it goes before
            std::size_t line = 0;    // of the base
            bool spanStart = false;
        };
        std::vector<Restored> restored;
        // Last span first: where too few are missing for every conflict, the later ones keep theirs.
        for (auto span = spans_.rbegin(); span != spans_.rend(); ++span) {
            const ThreeWayLines::Region& region = regions[span->region];
            std::vector<std::size_t> lines;
            for (std::size_t line = region.baseTo; line-- > region.baseFrom;) {
                const auto found = missing.find(base_.values[line]);
                if (found == missing.end() || found->second == 0) continue;
                if ((kept_[0]->toSide[line] == none) == (kept_[1]->toSide[line] == none)) continue;
                --found->second;
                lines.push_back(line);
            }
            if (lines.empty()) continue;
            // Each after the last line of the conflict from a base line before it.
            std::vector<std::pair<std::size_t, std::size_t>> byOrigin;  // origin, place after it
            for (std::size_t each = span->from; each < span->to; ++each) {
                if (out_[each].origin != none) byOrigin.emplace_back(static_cast<std::size_t>(out_[each].origin), each + 1);
            }
            std::ranges::sort(byOrigin);
            for (std::size_t at = 1; at < byOrigin.size(); ++at) byOrigin[at].second = std::max(byOrigin[at].second, byOrigin[at - 1].second);
            for (const std::size_t line : lines) {
                const auto below = std::ranges::lower_bound(byOrigin, std::pair<std::size_t, std::size_t>{line, 0});
                const std::size_t before = below == byOrigin.begin() ? span->from : std::prev(below)->second;
                restored.push_back({before, line, before == span->from && span->from < span->to});
            }
        }
        if (restored.empty()) return;
        std::ranges::sort(restored, [](const Restored& x, const Restored& y) { return std::pair(x.before, x.line) < std::pair(y.before, y.line); });
        std::vector<OutLine> lines;
        lines.reserve(out_.size() + restored.size());
        auto next = restored.begin();
        for (std::size_t at = 0; at <= out_.size(); ++at) {
            for (bool first = true; next != restored.end() && next->before == at; ++next, first = false) {
                OutLine kept{base_.line(next->line), static_cast<std::int32_t>(next->line), kept_[1]->toSide[next->line] != none, true, true};
                // The first line of the conflict now, it is the one after a conflict just before.
                if (first && next->spanStart) kept.edgeBefore = std::exchange(out_[at].edgeBefore, false);
                lines.push_back(kept);
            }
            if (at < out_.size()) lines.push_back(out_[at]);
        }
        out_ = std::move(lines);
    }

    // A line both sides moved and edited alike (a box ticked by both as they moved it): the base
    // line neither holds, and one line both put in, once each, that is an edit of it and of no
    // other line both took away. It counts as moved by both.
    void addMovedAndEditedByBoth(const std::vector<char>& inConflict, std::unordered_map<std::string_view, MovedByBoth>& movedByBoth) {
        auto held = [&](std::size_t text, std::uint32_t value) { return counts_[text][value]; };
        std::vector<std::size_t> taken;
        for (std::size_t line = 0; line < base_.size(); ++line) {
            const std::uint32_t value = base_.values[line];
            if (held(0, value) != 1 || held(1, value) != 0 || held(2, value) != 0 || blank(base_.line(line))) continue;
            taken.push_back(line);
        }
        if (taken.empty()) return;
        std::vector<std::size_t> putIn;
        for (std::size_t at = 0; at < ours_.size(); ++at) {
            const std::uint32_t value = ours_.values[at];
            if (toOurs_.toBase[at] != none || blank(ours_.line(at)) || held(0, value) != 0 || held(1, value) != 1 || held(2, value) != 1)
                continue;
            putIn.push_back(at);
        }
        // Each pair is a measure of likeness: few lines are put in alike on both sides.
        constexpr std::size_t mostPairs = 10'000;
        if (putIn.empty() || taken.size() * putIn.size() > mostPairs) return;
        for (const std::size_t at : putIn) {
            std::size_t editOf = 0;
            std::size_t found = 0;
            for (const std::size_t line : taken) {
                // Long lines cost more to compare: within the search for moves' bound.
                const std::size_t pairs = likeness_.idsOf(base_.line(line)).size() * likeness_.idsOf(ours_.line(at)).size();
                if (comparisons_ + pairs > mostMoveWordPairs) return;
                comparisons_ += pairs;
                if (likeness_.editOf(base_.line(line), ours_.line(at)) && found++ == 0) editOf = line;
            }
            if (found == 1) movedByBoth.emplace(ours_.line(at), MovedByBoth{inConflict[editOf] != 0, 1});
        }
    }

    // A line both sides took from its place, one to put it in as it was in a conflict (the base
    // holds it once, the mover once), the other to remove it (it holds it nowhere): it goes, as a
    // line moved out of a conflict where the other side removed it does. git's diff can read a
    // line kept in place beside blank lines it shifted as one removed and put in again.
    void dropLinesMovedWhereRemoved(const std::vector<ThreeWayLines::Region>& regions) {
        if (std::ranges::none_of(regions, [](const auto& region) { return region.kind == ThreeWayLines::Kind::conflict; })) return;
        countLines();
        const std::vector<char> inConflict = baseInConflict(regions);
        std::unordered_set<std::string_view> gone;
        for (std::size_t line = 0; line < base_.size(); ++line) {
            // Removed by both where it stood: the same change, outside any conflict.
            if (inConflict[line] || kept_[0]->toSide[line] != none || kept_[1]->toSide[line] != none) continue;
            const std::uint32_t value = base_.values[line];
            if (counts_[0][value] != 1 || blank(base_.line(line)) || !base_.line(line).ends_with('\n')) continue;
            const std::uint32_t held = counts_[1][value] + counts_[2][value];
            if (held == 1) gone.insert(base_.line(line));
        }
        if (gone.empty()) return;
        std::erase_if(out_, [&](const OutLine& line) { return line.fromConflict && gone.contains(line.text); });
    }

    // Whether a line came to a side from what the history held before the sides parted: held as
    // it is, or an edit of a line held then whose words were all there (the same merge of words
    // of lines typed before the parting, made by two joins), not typed after.
    bool fromEarlier(std::string_view line) {
        if (earlier_->contains(line)) return true;
        if (earlierWords_.empty()) {
            for (const std::string_view held : *earlier_) {
                for (const std::string_view word : LineLikeness::wordsOf(held)) {
                    std::vector<std::string_view>& lines = earlierWords_[std::string(word)];
                    if (lines.empty() || lines.back() != held) lines.push_back(held);
                }
            }
        }
        const std::vector<std::string_view> words = LineLikeness::wordsOf(line);
        if (words.empty()) return false;
        for (const std::string_view word : words) {
            if (!earlierWords_.contains(std::string(word))) return false;
        }
        std::unordered_set<std::string_view> tried;
        for (const std::string_view word : words) {
            for (const std::string_view held : earlierWords_.at(std::string(word))) {
                if (tried.insert(held).second && likeness_.editOf(held, line)) return true;
            }
        }
        return false;
    }

    // Two moves that cross (see AgreedOrder): a line the rules placed, that a side moved, goes
    // back within the order of the lines the base and both sides hold once each, where all three
    // agree on it. Those are the lines both sides kept where they stood, and the moved lines; the
    // last line of a text without its line end stays where it is.
    void keepAgreedOrder() {
        countLines();
        auto once = [&](std::size_t text, std::uint32_t value) { return counts_[text][value] == 1; };
        auto onceInEach = [&](std::uint32_t value) { return once(0, value) && once(1, value) && once(2, value); };
        std::vector<AgreedOrder::Line> lines(out_.size());
        std::vector<std::int32_t> origins(out_.size(), none);
        // A moved line's line here, by its value (read for every line of the three texts), and the
        // values moved.
        std::vector<std::uint32_t> movedAt;
        std::vector<std::uint32_t> moved;
        for (std::size_t at = 0; at < out_.size(); ++at) {
            const OutLine& line = out_[at];
            lines[at].edgeBefore = line.edgeBefore;
            lines[at].placed = line.placed;
            if (blank(line.text) || !line.text.ends_with('\n')) continue;
            const std::int32_t origin = line.origin;
            if (origin != none && line.text == base_.line(static_cast<std::size_t>(origin)) &&
                toOurs_.toSide[static_cast<std::size_t>(origin)] != none && toTheirs_.toSide[static_cast<std::size_t>(origin)] != none) {
                origins[at] = origin;
            } else if (line.placed) {
                if (const auto id = ids_.find(line.text); id && onceInEach(*id)) {
                    if (movedAt.empty()) movedAt.assign(ids_.size(), noLine);
                    if (movedAt[*id] == noLine) {
                        movedAt[*id] = static_cast<std::uint32_t>(at);
                        moved.push_back(*id);
                    }
                }
            }
        }
        // A line the base and one side hold once and the other side several times (an earlier
        // join put it at several places), here as often as that side holds it: its copies stand,
        // in order, for that side's copies, and each for the one line of the base and the other.
        std::unordered_map<std::uint32_t, std::vector<std::size_t>> copies;  // its lines here, by value
        for (const OutLine& line : out_) {
            if (!line.placed || blank(line.text) || !line.text.ends_with('\n')) continue;
            if (const auto id = ids_.find(line.text); id && once(0, *id) && (once(1, *id) != once(2, *id)) &&
                counts_[1][*id] > 0 && counts_[2][*id] > 0)
                copies.try_emplace(*id);
        }
        if (moved.empty() && copies.empty()) return;
        // Where each moved line stands in the base and the sides.
        std::vector<std::array<std::int32_t, 3>> places(out_.size(), {none, none, none});
        const Lines* texts[] = {&base_, &ours_, &theirs_};
        for (std::size_t text = 0; text < 3 && !moved.empty(); ++text) {
            for (std::size_t at = 0; at < texts[text]->size(); ++at) {
                if (const std::uint32_t line = movedAt[texts[text]->values[at]]; line != noLine)
                    places[line][text] = static_cast<std::int32_t>(at);
            }
        }
        bool anyMovable = false;
        std::vector<char> seen(base_.size(), 0);
        for (const std::uint32_t value : moved) {
            const std::size_t at = movedAt[value];
            const auto origin = static_cast<std::size_t>(places[at][0]);
            if (seen[origin]++) continue;
            std::copy(places[at].begin(), places[at].end(), lines[at].at);
            const bool oursMoved = toOurs_.toSide[origin] == none;
            const bool theirsMoved = toTheirs_.toSide[origin] == none;
            lines[at].movable = oursMoved || theirsMoved;
            lines[at].mover = oursMoved && theirsMoved ? 2 : oursMoved ? 0 : 1;
            anyMovable = anyMovable || lines[at].movable;
        }
        if (!copies.empty()) {
            for (std::size_t at = 0; at < out_.size(); ++at) {
                if (const auto id = ids_.find(out_[at].text); id) {
                    if (const auto found = copies.find(*id); found != copies.end()) found->second.push_back(at);
                }
            }
            std::unordered_map<std::uint32_t, std::array<std::vector<std::int32_t>, 3>> held;  // each text's places of it
            for (const auto& [value, here] : copies) {
                if (here.size() == std::max(counts_[1][value], counts_[2][value])) held.try_emplace(value);
            }
            for (std::size_t text = 0; text < 3 && !held.empty(); ++text) {
                for (std::size_t at = 0; at < texts[text]->size(); ++at) {
                    if (const auto found = held.find(texts[text]->values[at]); found != held.end())
                        found->second[text].push_back(static_cast<std::int32_t>(at));
                }
            }
            for (const auto& [value, places] : held) {
                const auto origin = static_cast<std::size_t>(places[0].front());
                if (seen[origin]++) continue;
                const std::vector<std::size_t>& here = copies.at(value);
                for (std::size_t copy = 0; copy < here.size(); ++copy) {
                    AgreedOrder::Line& line = lines[here[copy]];
                    for (std::size_t text = 0; text < 3; ++text) line.at[text] = places[text].size() == 1 ? places[text][0] : places[text][copy];
                    if (!line.placed) continue;
                    const bool oursMoved = toOurs_.toSide[origin] == none;
                    const bool theirsMoved = toTheirs_.toSide[origin] == none;
                    line.movable = oursMoved || theirsMoved;
                    line.mover = oursMoved && theirsMoved ? 2 : oursMoved ? 0 : 1;
                    anyMovable = anyMovable || line.movable;
                }
            }
        }
        if (!anyMovable) return;
        for (std::size_t at = 0; at < out_.size(); ++at) {
            if (origins[at] == none) continue;
            const auto origin = static_cast<std::size_t>(origins[at]);
            // A line here twice, or held more than once by some text, tells no order.
            if (seen[origin]++ || !onceInEach(base_.values[origin])) continue;
            lines[at].at[0] = origins[at];
            lines[at].at[1] = toOurs_.toSide[origin];
            lines[at].at[2] = toTheirs_.toSide[origin];
        }
        const std::vector<std::size_t> order = AgreedOrder::of(lines, edgePending_);
        std::vector<OutLine> reordered;
        reordered.reserve(out_.size());
        for (const std::size_t at : order) reordered.push_back(out_[at]);
        out_ = std::move(reordered);
    }

    // A line both sides put in (a text the base lacks, once on each side) at places apart is one
    // line, where theirs put it, only where it came from what the history held before the sides
    // parted: it reached both from one computer's typing (as git finds from the base it merges
    // the parted heads into). Typed on both sides, it stands at both places.
    void dropDoubledAdditions() {
        // Only a line both sides put in can be one: most merges have none, and count nothing.
        std::unordered_set<std::uint32_t> oursPutIn;
        for (std::size_t at = 0; at < ours_.size(); ++at) {
            if (toOurs_.toBase[at] == none) oursPutIn.insert(ours_.values[at]);
        }
        bool shared = false;
        for (std::size_t at = 0; at < theirs_.size() && !shared; ++at) {
            shared = toTheirs_.toBase[at] == none && oursPutIn.contains(theirs_.values[at]);
        }
        if (!shared) return;
        countLines();
        auto once = [&](std::size_t text, std::uint32_t value) { return counts_[text][value] == 1; };
        std::unordered_map<std::string_view, std::vector<std::size_t>> doubled;
        for (std::size_t at = 0; at < ours_.size(); ++at) {
            const std::uint32_t value = ours_.values[at];
            if (blank(ours_.line(at)) || counts_[0][value] != 0 || !once(1, value) || !once(2, value)) continue;
            doubled.try_emplace(ours_.line(at));
        }
        if (doubled.empty()) return;
        if (earlier_->empty()) earlier_ = &earlierOnDemand_();
        std::erase_if(doubled, [&](const auto& each) { return !fromEarlier(each.first); });
        if (doubled.empty()) return;
        for (std::size_t at = 0; at < out_.size(); ++at) {
            if (const auto found = doubled.find(out_[at].text); found != doubled.end()) found->second.push_back(at);
        }
        std::vector<char> drop(out_.size(), 0);
        for (const auto& [line, places] : doubled) {
            if (places.size() < 2) continue;
            const auto theirs = std::ranges::find_if(places, [&](std::size_t at) { return out_[at].fromTheirs; });
            const std::size_t keep = theirs != places.end() ? *theirs : places.front();
            for (const std::size_t at : places) drop[at] = at != keep;
        }
        std::size_t next = 0;
        std::erase_if(out_, [&](const OutLine&) { return drop[next++] != 0; });
    }

    TextIds ids_;
    Lines base_;
    Lines ours_;
    Lines theirs_;
    Kept toOurs_;
    Kept toTheirs_;
    std::size_t maxEdits_;
    const TextMerge::Lines* earlier_;
    const TextMerge::LinesOnDemand& earlierOnDemand_;
    std::vector<std::string_view> gone_;  // see goneLines
    bool goneFound_ = false;
    std::unordered_map<std::string, std::vector<std::string_view>> earlierWords_;  // see fromEarlier
    LineLikeness likeness_;
    const Lines* sides_[2] = {&ours_, &theirs_};
    const Kept* kept_[2] = {&toOurs_, &toTheirs_};
    std::vector<Move> moves_;
    // A move by its place in the mover's text (none before the first), read for every line.
    static constexpr std::uint32_t noMove = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint32_t noLine = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> moveAt_[2];
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> markers_;
    std::vector<std::uint32_t> counts_[3];  // of each line by its id, in base, ours and theirs
    bool counted_ = false;
    std::vector<std::uint32_t> placeOnce_[2];  // the place of each line a side holds once, by its id
    bool placed_[2] = {false, false};
    std::size_t comparisons_ = 0;
    bool elsewhereCounted_ = false;
    std::size_t removedCount_[2] = {0, 0};
    std::size_t putInCount_[2] = {0, 0};
    bool removedBuilt_[2] = {false, false};
    bool putInBuilt_[2] = {false, false};
    LinesByWord removed_[2];
    LinesByWord putIn_[2];
    std::vector<OutLine> out_;
    // Where each conflict's lines stand in out_, as emitted.
    struct Span {
        std::size_t region = 0;
        std::size_t from = 0;
        std::size_t to = 0;
    };
    std::vector<Span> spans_;
    bool edgePending_ = false;  // a conflict was the last thing emitted
    std::deque<std::string> owned_;  // lines merged from several, which out_ points into
};

}  // namespace

std::string TextMerge::merge(std::string_view base, std::string_view ours, std::string_view theirs, std::size_t maxEdits,
                             const Lines& earlier, const LinesOnDemand& earlierOnDemand) {
    if (ours == theirs || theirs == base) return std::string(ours);
    if (ours == base) return std::string(theirs);
    // Lines are counted in 32 bits: texts past that stand whole, theirs first, as lines both
    // sides changed differently do.
    constexpr std::size_t largest = std::numeric_limits<std::int32_t>::max() - 1;
    if (base.size() > largest || ours.size() > largest || theirs.size() > largest) {
        std::string both(theirs);
        if (!both.empty() && both.back() != '\n') both += '\n';
        return both.append(ours);
    }
    return Merge(base, ours, theirs, maxEdits, earlier, earlierOnDemand).merged();
}

}  // namespace inkslate
