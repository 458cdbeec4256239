#include "sync/merge/TextMerge.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/merge/ConflictMerge.h"
#include "sync/merge/Hunk.h"
#include "sync/merge/LineDiff.h"
#include "sync/merge/TextIds.h"
#include "sync/merge/ThreeWayLines.h"
#include "sync/merge/TokenMerge.h"
#include "sync/merge/WordsOfLines.h"

namespace inkslate {

namespace {

constexpr std::int32_t none = LineDiff::none;
using Kind = ThreeWayLines::Kind;

bool blank(std::string_view line) {
    return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; });
}

// A text cut into lines as git's line merge reads it: each line with its line end, the last one
// without where the text ends without one (so "b" and "b\n" are two different lines).
struct Lines {
    std::vector<std::string_view> lines;
    std::vector<std::uint32_t> values;  // equal lines, equal values

    Lines(std::string_view text, TextIds& ids) {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t newline = text.find('\n', at);
            const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
            lines.push_back(text.substr(at, end - at));
            values.push_back(ids.idOf(lines.back()));
            at = end;
        }
    }
    std::size_t size() const { return values.size(); }
};

// One side against the base: each base line's line in the side (or none), each side line's base
// line (or none), and the hunks between.
struct Kept {
    std::vector<std::int32_t> toSide;
    std::vector<std::int32_t> toBase;
    std::vector<Hunk> hunks;

    Kept(std::vector<std::int32_t> kept, std::size_t sideSize) : toSide(std::move(kept)), toBase(sideSize, none) {
        for (std::size_t at = 0; at < toSide.size(); ++at) {
            if (toSide[at] != none) toBase[static_cast<std::size_t>(toSide[at])] = static_cast<std::int32_t>(at);
        }
        hunks = Hunk::of(toSide, sideSize);
    }
};

class Merge {
public:
    Merge(std::string_view base, std::string_view ours, std::string_view theirs, const TextMerge::Lines& earlier,
          const TextMerge::LinesOnDemand& earlierOnDemand, const InsertionOrder::TextOnDemand& joinedText)
        : order_(joinedText), base_(base, ids_), sides_{Lines(ours, ids_), Lines(theirs, ids_)},
          kept_{Kept(LineDiff::keptAs(base_.values, sides_[0].values), sides_[0].size()),
                Kept(LineDiff::keptAs(base_.values, sides_[1].values), sides_[1].size())},
          earlier_(&earlier), earlierOnDemand_(earlierOnDemand), oursFirst_(ours < theirs) {
        for (const std::string_view text : {base, ours, theirs}) {
            if (const std::size_t newline = text.rfind('\n'); newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r')
                lineEnd_ = "\r\n";
        }
    }

    std::string merged() {
        std::vector<ThreeWayLines::Region> regions = regionsOf();
        gitConflicts_.clear();
        for (const ThreeWayLines::Region& region : regions) {
            if (isConflict(region)) gitConflicts_.push_back(region);
        }
        if (std::ranges::any_of(regions, isConflict) && compareInPlace()) regions = regionsOf();
        if (std::ranges::any_of(regions, isConflict) && alignLookAlikes(regions)) regions = regionsOf();
        for (const ThreeWayLines::Region& region : regions) {
            if (region.kind == Kind::ours) taken_[0].emplace_back(region.oursFrom, region.oursTo);
            if (region.kind == Kind::theirs) taken_[1].emplace_back(region.theirsFrom, region.theirsTo);
        }
        for (const ThreeWayLines::Region& region : regions) {
            if (isConflict(region)) findMoves(region);
        }
        const bool conflicts = std::ranges::any_of(regions, isConflict);
        std::size_t at = 0;
        for (const ThreeWayLines::Region& region : regions) {
            emit(0, at, isConflict(region) ? region.oursOuterFrom : region.oursFrom);
            switch (region.kind) {
            case Kind::same: emit(0, region.oursFrom, region.oursTo); break;
            case Kind::ours: emitChange(0, region, conflicts); break;
            case Kind::theirs: emitChange(1, region, conflicts); break;
            case Kind::conflict: resolve(region); break;
            }
            at = isConflict(region) ? region.oursOuterTo : region.oursTo;
        }
        emit(0, at, sides_[0].size());
        if (std::ranges::any_of(regions, isConflict)) {
            keepSpareCopies();
            dropLinesMovedByBoth();
            dropMoveOfACopy();
            keepAgreedOrder();
        }
        if (!earlier_->empty() || earlierOnDemand_) dropDoubledAdditions();
        if (std::ranges::any_of(regions, isConflict)) dropTwinLastLines();
        return text();
    }

private:
    static bool isConflict(const ThreeWayLines::Region& region) { return region.kind == Kind::conflict; }

    std::vector<ThreeWayLines::Region> regionsOf() const {
        return ThreeWayLines::regions(base_.size(), sides_[0].values, sides_[1].values, kept_[0].hunks, kept_[1].hunks);
    }

    // A look-alike checklist (`- [ ] milk tea 7` a thousand times) edited in place: a shortest
    // script can match its lines shifted by the lines a side edited, and git then conflicts over
    // the whole list. A side that kept the base's line count, holding at least as many lines in
    // their places as the script kept, is read line by line instead: as short, and what the
    // writer did.
    bool compareInPlace() {
        bool changed = false;
        for (std::size_t side = 0; side < 2; ++side) {
            const Lines& lines = sides_[side];
            if (lines.size() != base_.size()) continue;
            std::vector<std::int32_t> inPlace(base_.size(), none);
            for (std::size_t at = 0; at < base_.size(); ++at) {
                if (base_.values[at] == lines.values[at]) inPlace[at] = static_cast<std::int32_t>(at);
            }
            const auto inPlaceCount = base_.size() - static_cast<std::size_t>(std::ranges::count(inPlace, none));
            const auto keptCount = base_.size() - static_cast<std::size_t>(std::ranges::count(kept_[side].toSide, none));
            if (inPlaceCount < keptCount || inPlaceCount == base_.size() || inPlace == kept_[side].toSide) continue;
            kept_[side] = Kept(std::move(inPlace), lines.size());
            changed = true;
        }
        return changed;
    }

    // Of two equal base lines in a conflict, a shortest script may keep one on one side and the
    // other on the other side, each changing the copy the other kept: merged, neither copy would
    // stand, though both sides hold one. A side that kept one copy and nothing between it and the
    // other copy is read as keeping the copy the other side kept, where the other changed the first.
    bool alignLookAlikes(const std::vector<ThreeWayLines::Region>& regions) {
        bool changed = false;
        // The side read first is the one of fewer bytes in order, so the merge does not depend
        // on which side is ours.
        const std::size_t first = oursFirst_ ? 0 : 1;
        for (const std::size_t side : {first, 1 - first}) {
            std::vector<std::int32_t> toSide = kept_[side].toSide;
            const std::vector<std::int32_t>& other = kept_[1 - side].toSide;
            auto realign = [&](std::size_t from, std::size_t to) {
                if (toSide[from] == none || other[from] != none || base_.values[from] != base_.values[to]) return;
                toSide[to] = toSide[from];
                toSide[from] = none;
                changed = true;
            };
            for (const ThreeWayLines::Region& region : regions) {
                if (!isConflict(region)) continue;
                // The nearest line the side kept after each line, and before it as the loop goes.
                std::vector<std::size_t> after(region.baseTo - region.baseFrom + 1, region.baseTo);
                for (std::size_t line = region.baseTo; line-- > region.baseFrom;)
                    after[line - region.baseFrom] = toSide[line] != none ? line : after[line + 1 - region.baseFrom];
                std::size_t before = region.baseTo;
                for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) {
                    if (toSide[line] == none && other[line] != none) {
                        if (before != region.baseTo) realign(before, line);
                        const std::size_t next = after[line + 1 - region.baseFrom];
                        if (toSide[line] == none && next != region.baseTo) realign(next, line);
                    }
                    if (toSide[line] != none) before = line;
                }
            }
            if (toSide != kept_[side].toSide) kept_[side] = Kept(std::move(toSide), sides_[side].size());
        }
        return changed;
    }

    // How often each text holds each line, counted once asked.
    const std::vector<std::uint32_t>& counts(std::size_t text) {
        if (counts_[0].empty()) {
            for (std::size_t each = 0; each < 3; ++each) {
                counts_[each].assign(ids_.size(), 0);
                for (const std::uint32_t value : (each == 0 ? base_ : sides_[each - 1]).values) ++counts_[each][value];
            }
        }
        return counts_[text];
    }

    // The side's line that edits a base line in its place, as ConflictMerge pairs them: none
    // where the side removed it, rewrapped it, or wrote a line the base holds in its place, or
    // one more like another base line (ConflictMerge::moreLikeAnother: that one's edit, perhaps).
    std::optional<std::size_t> editOf(std::size_t side, std::size_t line, bool* guessed = nullptr) {
        const std::vector<Hunk>& hunks = kept_[side].hunks;
        const auto hunk = std::ranges::upper_bound(hunks, line, {}, [](const Hunk& each) { return each.baseFrom; });
        if (hunk == hunks.begin() || std::prev(hunk)->baseTo <= line) return std::nullopt;
        const Hunk& found = *std::prev(hunk);
        const std::span<const std::string_view> was(base_.lines.data() + found.baseFrom, found.baseTo - found.baseFrom);
        const std::span<const std::string_view> written(sides_[side].lines.data() + found.sideFrom, found.sideTo - found.sideFrom);
        const auto paired = written.empty() ? std::nullopt : ConflictMerge::edits(was, written);
        if (!paired) return std::nullopt;
        for (const auto& [from, to] : *paired) {
            if (from != line - found.baseFrom) continue;
            if (to == ConflictMerge::none || counts(0)[sides_[side].values[found.sideFrom + to]] != 0) return std::nullopt;
            if (ConflictMerge::moreLikeAnother(base_.lines[line], sides_[side].lines[found.sideFrom + to], baseLines(), words_,
                                               baseLineBytesLeft_))
                return std::nullopt;
            if (guessed) {
                std::vector<char> baseHolds;
                for (std::size_t at = found.sideFrom; at < found.sideTo; ++at) baseHolds.push_back(counts(0)[sides_[side].values[at]] != 0);
                *guessed = ConflictMerge::pairingGuessed(was, written, from, to, baseHolds, words_);
            }
            return found.sideFrom + to;
        }
        return std::nullopt;
    }

    // Moves that are certain: a base line (once in the base, not blank) one side took from its
    // place, leaving nothing there, and put in once elsewhere, that the other side replaced one
    // for one in its place and holds nowhere as it was. The other's edit goes where the line
    // went, and nothing stays in its old place. Put in as it was, the line is certain; edited,
    // it is the one line the mover put in that git's merge of tokens merges cleanly with the
    // other's edit (an earlier join moved and edited it). Where the other side holds it nowhere
    // and left no edit of it in place, the move goes with the line.
    // A base line from outside the conflict that a side put in inside it is a move too, of which
    // only the removal is read here (an edit of it stands in its own stretch).
    void findMoves(const ThreeWayLines::Region& region) {
        for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) findMove(line, true);
        for (const std::size_t side : {std::size_t{0}, std::size_t{1}}) {
            const std::size_t from = side == 0 ? region.oursOuterFrom : region.theirsOuterFrom;
            const std::size_t to = side == 0 ? region.oursOuterTo : region.theirsOuterTo;
            for (std::size_t at = from; at < to; ++at) {
                const std::uint32_t value = sides_[side].values[at];
                if (kept_[side].toBase[at] != none || counts(0)[value] != 1) continue;
                const std::size_t line = baseLineOf(value);
                if (line < region.baseFrom || line >= region.baseTo) findMove(line, false);
            }
        }
    }
    // The side's hunk over a base line, if it changed it.
    const Hunk* hunkOver(std::size_t side, std::size_t line) const {
        const std::vector<Hunk>& hunks = kept_[side].hunks;
        const auto hunk = std::ranges::upper_bound(hunks, line, {}, [](const Hunk& each) { return each.baseFrom; });
        if (hunk == hunks.begin() || std::prev(hunk)->baseTo <= line) return nullptr;
        return &*std::prev(hunk);
    }
    // The hunk's base lines paired with what the side wrote, as ConflictMerge pairs them.
    auto pairedLines(std::size_t side, const Hunk& found) const {
        const std::span<const std::string_view> was(base_.lines.data() + found.baseFrom, found.baseTo - found.baseFrom);
        const std::span<const std::string_view> written(sides_[side].lines.data() + found.sideFrom, found.sideTo - found.sideFrom);
        return ConflictMerge::edits(was, written);
    }
    // Whether the side's hunk over a base line is a block, its lines no edits one by one.
    bool rewroteAsABlock(std::size_t side, std::size_t line) {
        const Hunk* found = hunkOver(side, line);
        if (!found || found->sideFrom == found->sideTo) return false;
        return !pairedLines(side, *found);
    }
    // The mover's one copy of a base line stands no more.
    void dropCopy(std::size_t mover, std::uint32_t value) {
        const auto place = std::ranges::find(sides_[mover].values, value) - sides_[mover].values.begin();
        if (!inGitConflict(mover, static_cast<std::size_t>(place))) return;  // git's clean text holds it
        replaced_[mover].try_emplace(static_cast<std::size_t>(place), std::string_view());
    }
    // Where the base holds a line it holds once.
    std::size_t baseLineOf(std::uint32_t value) {
        if (baseLineOf_.empty()) {
            for (std::size_t at = 0; at < base_.size(); ++at) {
                if (counts(0)[base_.values[at]] == 1) baseLineOf_[base_.values[at]] = at;
            }
        }
        return baseLineOf_.at(value);
    }
    void findMove(std::size_t line, bool inRegion) {
        const std::uint32_t value = base_.values[line];
        if (counts(0)[value] != 1 || !base_.lines[line].ends_with('\n')) return;
        for (const std::size_t mover : {std::size_t{0}, std::size_t{1}}) {
            const std::size_t other = 1 - mover;
            if (kept_[mover].toSide[line] != none || counts(1 + other)[value] != 0) continue;
            // A blank line has no edit to follow it: moved as it was by one side with the lines
            // around it and removed by the other, it goes.
            if (blank(base_.lines[line])) {
                if (counts(1 + mover)[value] == 1 && removedAlone(mover, line) && !editOf(other, line)) dropCopy(mover, value);
                continue;
            }
            // A line the mover wrote in its place (`call` where `## call` stood) may edit it, but
            // the mover holds it as it was elsewhere: where the other removed it, it goes. A line
            // it wrote in the moved line's place that keeps none of its words is no edit of it
            // either: read where the mover holds the other's edit as it is, or the lines are short
            // (the words of two long lines cost as the search for a moved line is bounded).
            bool guessed = false;
            const auto edit = editOf(other, line, &guessed);
            const bool holdsTheEdit = edit && counts(1 + mover)[value] == 0 && counts(1 + mover)[sides_[other].values[*edit]] == 1;
            const bool alone = removedAlone(mover, line, holdsTheEdit ? std::numeric_limits<std::size_t>::max() : mostBytesCompared);
            if (!alone && counts(1 + mover)[value] != 1) continue;
            // The other's edit may be a look-alike it wrote beside it: no certain move, unless the
            // mover holds that very line (the same edit made on both sides, whatever it was of).
            // Where the edit is no guess, the mover holding the line only as it was elsewhere,
            // the edit stands where the other wrote it and the mover's copy does not stand too.
            if (edit && (!alone || (guessed && counts(1 + mover)[sides_[other].values[*edit]] == 0))) {
                if (!guessed && counts(1 + mover)[value] == 1 && rewroteAsABlock(mover, line)) dropCopy(mover, value);
                continue;
            }
            // Removed by the other side, or rewritten with lines around it: it goes (what the
            // other wrote stands).
            if (!edit || !inRegion) {
                if (edit) continue;
                if (counts(1 + mover)[value] == 1) dropCopy(mover, value);
                continue;
            }
            const std::string_view edited = sides_[other].lines[*edit];
            std::optional<std::size_t> place;
            std::string merged;
            if (counts(1 + mover)[value] == 1) {
                place = static_cast<std::size_t>(std::ranges::find(sides_[mover].values, value) - sides_[mover].values.begin());
                merged = edited;
            } else if (const std::uint32_t editValue = sides_[other].values[*edit]; counts(1 + mover)[value] == 0 && counts(1 + mover)[editValue] == 1) {
                // The mover holds the other's edit as it is, once (put in elsewhere, in a conflict
                // too): the same edit made on both sides, moved.
                const auto at = static_cast<std::size_t>(std::ranges::find(sides_[mover].values, editValue) - sides_[mover].values.begin());
                if (kept_[mover].toBase[at] == none) place = at;
                merged = edited;
            } else if (counts(1 + mover)[value] == 0) {
                place = movedAndEdited(mover, base_.lines[line], edited, merged);
            }
            // A line a move already took or filled is no place for another (two edits that each
            // read the other's line as a move would both go).
            if (!place || replaced_[mover].contains(*place) || goneEdits_[mover].contains(*place) || replaced_[other].contains(*edit))
                continue;
            replaced_[mover][*place] = made_.emplace_back(std::move(merged));
            movedAway_[other].insert(line);
            goneEdits_[other].insert(*edit);
        }
    }
    // The base's lines without their line ends: a side's line that is one of them, its line end
    // added or taken away, is that line, not an edit of another.
    const std::unordered_set<std::string_view>& baseBodies() {
        if (baseBodies_.empty()) {
            for (const std::string_view line : base_.lines) baseBodies_.insert(bodyOf(line));
        }
        return baseBodies_;
    }
    static std::string_view bodyOf(std::string_view line) {
        if (line.ends_with('\n')) line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
        return line;
    }

    // The one line a side put in where git takes its change (none of the base's) that git's merge
    // of tokens merges cleanly with a base line and the other side's edit of it, and the merge;
    // nothing where none or several are. A line more like another base line may be that one's
    // edit (ConflictMerge::moreLikeAnother), so it is none. Within a bound of bytes compared, for
    // a side that put in much.
    static constexpr std::size_t mostBytesCompared = 1 << 20;  // by the search for a line moved and edited
    std::optional<std::size_t> movedAndEdited(std::size_t mover, std::string_view line, std::string_view edited, std::string& merged) {
        std::optional<std::size_t> found;
        std::size_t compared = 0;
        for (const auto& [from, to] : taken_[mover]) {
          for (std::size_t at = from; at < to; ++at) {
            const std::string_view candidate = sides_[mover].lines[at];
            if (kept_[mover].toBase[at] != none || blank(candidate) || baseBodies().contains(bodyOf(candidate))) continue;
            compared += candidate.size() + line.size() + edited.size();
            if (compared > mostBytesCompared) return std::nullopt;
            auto clean = TokenMerge::merge(line, candidate, edited);
            if (!clean || editsAnotherRemoved(mover, line, candidate, compared) ||
                ConflictMerge::moreLikeAnother(line, candidate, baseLines(), words_, baseLineBytesLeft_))
                continue;
            if (found) return std::nullopt;
            found = at;
            merged = std::move(*clean);
          }
        }
        if (found && keptAsWellElsewhere(mover, line, *found, compared)) return std::nullopt;
        return found;
    }
    // Whether another line the side put in (anywhere, in a conflict too) keeps as many of the
    // line's words as the one found: that one may be a look-alike's edit (`| rice | zC2 1 |`
    // for `| eggs | 1 |`, where `| eggs | zE0 1 |` stands in a conflict), so no move is certain.
    bool keptAsWellElsewhere(std::size_t side, std::string_view line, std::size_t found, std::size_t& compared) {
        const std::size_t keptByFound = words_.kept(line, sides_[side].lines[found]);
        for (std::size_t at = 0; at < sides_[side].size(); ++at) {
            const std::string_view other = sides_[side].lines[at];
            if (at == found || kept_[side].toBase[at] != none || blank(other)) continue;
            compared += other.size() + line.size();
            if (compared > mostBytesCompared || words_.kept(line, other) >= keptByFound) return true;
        }
        return false;
    }
    // Whether a line a side put in keeps half the words of a base line other than `line` that the
    // side did not keep (a look-alike it may edit, `| buy milk | 2 |` beside `| milk | 3 |`):
    // then it is no certain move of `line`. Counted into the bytes compared.
    bool editsAnotherRemoved(std::size_t side, std::string_view line, std::string_view candidate, std::size_t& compared) {
        for (std::size_t at = 0; at < base_.size(); ++at) {
            if (kept_[side].toSide[at] != none || base_.lines[at] == line) continue;
            compared += base_.lines[at].size() + candidate.size();
            if (words_.kept(base_.lines[at], candidate) > 0) return true;
        }
        return false;
    }
    // Whether a side removed a base line, leaving no edit of it in its place (as ConflictMerge
    // pairs a hunk's lines).
    bool removedAlone(std::size_t side, std::size_t line, std::size_t mostBytesRead = 0) {
        const Hunk* hunk = hunkOver(side, line);
        if (!hunk) return false;
        const Hunk& found = *hunk;
        if (found.sideFrom == found.sideTo) return true;
        const auto paired = pairedLines(side, found);
        if (!paired) return false;
        // Written over by a blank line, a base line, or (where its words may be read) a line that
        // keeps too little of it to be its edit (one line for one pairs whatever it keeps), it
        // left no edit of itself.
        const auto pair = std::ranges::find(*paired, line - found.baseFrom, [](const auto& each) { return each.first; });
        if (pair == paired->end()) return false;
        if (pair->second == ConflictMerge::none) return true;
        const std::size_t at = found.sideFrom + pair->second;
        return blank(sides_[side].lines[at]) || counts(0)[sides_[side].values[at]] != 0 ||
               (base_.lines[line].size() + sides_[side].lines[at].size() <= mostBytesRead &&
                words_.kept(base_.lines[line], sides_[side].lines[at]) == 0);
    }

    std::string_view lineOf(std::size_t side, std::size_t at) const {
        if (const auto found = replaced_[side].find(at); found != replaced_[side].end()) return found->second;
        return sides_[side].lines[at];
    }

    void emit(std::size_t side, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; ++at) {
            if (const std::string_view line = lineOf(side, at); !line.empty()) out_.push_back({line, side == 1, replaced_[side].contains(at)});
        }
    }

    // A change git takes from one side. Where the merge has conflicts (and so is ours to make),
    // a copy of a line the base holds several times that the side removed, and the other kept,
    // stands as a spare (see keepSpareCopies): where each side removed another copy, git's text
    // would lose a line both sides still hold.
    void emitChange(std::size_t side, const ThreeWayLines::Region& region, bool spares) {
        const std::size_t from = side == 0 ? region.oursFrom : region.theirsFrom;
        const std::size_t to = side == 0 ? region.oursTo : region.theirsTo;
        std::size_t at = from;
        for (std::size_t line = region.baseFrom; spares && line < region.baseTo; ++line) {
            if (const std::int32_t mine = kept_[side].toSide[line]; mine != none) {
                emit(side, at, static_cast<std::size_t>(mine) + 1);
                at = static_cast<std::size_t>(mine) + 1;
                continue;
            }
            const std::uint32_t value = base_.values[line];
            if (counts(0)[value] > 1 && counts(1)[value] > 0 && counts(2)[value] > 0 && kept_[1 - side].toSide[line] != none)
                out_.push_back({base_.lines[line], side == 1, false, true});
        }
        emit(side, at, to);
    }

    // The side's lines and hunks of a conflict, numbered within it.
    ConflictMerge::Side sideOf(std::size_t side, const ThreeWayLines::Region& region, std::vector<std::string_view>& lines) {
        const std::size_t from = side == 0 ? region.oursOuterFrom : region.theirsOuterFrom;
        const std::size_t to = side == 0 ? region.oursOuterTo : region.theirsOuterTo;
        for (std::size_t at = from; at < to; ++at) lines.push_back(lineOf(side, at));
        ConflictMerge::Side view{lines, {}, std::span(sides_[side].lines.data() + from, to - from), {}, {}, {}, {}, {}, {}, {}, &rivalBytesLeft_, &words_, {}, nullptr};
        for (std::size_t at = from; at < to; ++at) view.baseHolds.push_back(counts(0)[sides_[side].values[at]] != 0 ? 1 : 0);
        // A moved line the other side removed is an empty line here, dropped below.
        const std::vector<Hunk>& hunks = kept_[side].hunks;
        auto hunk = std::ranges::lower_bound(hunks, region.baseFrom, {}, [](const Hunk& each) { return each.baseTo; });
        for (; hunk != hunks.end() && hunk->baseFrom <= region.baseTo; ++hunk) {
            if (hunk->baseTo > region.baseTo || hunk->sideFrom < from || hunk->sideTo > to) continue;
            view.hunks.push_back({hunk->baseFrom - region.baseFrom, hunk->baseTo - region.baseFrom, hunk->sideFrom - from, hunk->sideTo - from});
        }
        for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) {
            const std::uint32_t value = base_.values[line];
            view.heldAlike.push_back(counts(0)[value] > 1 && counts(1)[value] > 0 && counts(2)[value] > 0);
        }
        for (const std::size_t line : movedAway_[side]) {
            if (line >= region.baseFrom && line < region.baseTo) view.movedAway.push_back(line - region.baseFrom);
        }
        // Read only where both sides changed a line: the rest needs no rival edits.
        for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) {
            if (kept_[0].toSide[line] == none && kept_[1].toSide[line] == none) {
                view.notKept = notKept(side);
                if (written_[side].empty()) {
                    for (std::size_t at = 0; at < sides_[side].size(); ++at) {
                        if (kept_[side].toBase[at] == none && !blank(sides_[side].lines[at])) written_[side].push_back(sides_[side].lines[at]);
                    }
                }
                view.written = written_[side];
                view.baseLines = baseLines();
                view.baseLineBytesLeft = &baseLineBytesLeft_;
                lostLines(region, view);
                break;
            }
        }
        return view;
    }

    // The base lines a side did not keep (but blank ones), each with its line paired with it as
    // its edit (as ConflictMerge pairs a hunk's lines; empty where none). Read once asked.
    std::span<const std::pair<std::string_view, std::string_view>> notKept(std::size_t side) {
        if (notKeptRead_[side]) return notKept_[side];
        notKeptRead_[side] = true;
        for (const Hunk& hunk : kept_[side].hunks) {
            const std::span<const std::string_view> was(base_.lines.data() + hunk.baseFrom, hunk.baseTo - hunk.baseFrom);
            const std::span<const std::string_view> written(sides_[side].lines.data() + hunk.sideFrom, hunk.sideTo - hunk.sideFrom);
            const auto paired = written.empty() ? std::nullopt : ConflictMerge::edits(was, written);
            std::vector<std::string_view> editOf(was.size());
            if (paired) {
                for (const auto& [from, to] : *paired) {
                    if (from != ConflictMerge::none && to != ConflictMerge::none) editOf[from] = written[to];
                }
            }
            for (std::size_t at = 0; at < was.size(); ++at) {
                if (!blank(was[at])) notKept_[side].emplace_back(was[at], editOf[at]);
            }
        }
        return notKept_[side];
    }

    // The base's lines, once each, but blank ones. Read once asked.
    std::span<const std::string_view> baseLines() {
        if (baseLinesRead_) return baseLines_;
        baseLinesRead_ = true;
        std::unordered_set<std::uint32_t> seen;
        for (std::size_t at = 0; at < base_.size(); ++at) {
            if (!blank(base_.lines[at]) && seen.insert(base_.values[at]).second) baseLines_.push_back(base_.lines[at]);
        }
        return baseLines_;
    }

    // Lines the history held before the parting that the base lost, and which texts held each of
    // the stretch's base lines then: a side's edit of such a line may be an edit of a lost one.
    void lostLines(const ThreeWayLines::Region& region, ConflictMerge::Side& view) {
        if (earlier_->empty() && !earlierOnDemand_) return;
        if (earlier_->empty()) earlier_ = &earlierOnDemand_();
        if (!lostRead_) {
            lostRead_ = true;
            for (const auto& [line, texts] : *earlier_) {
                const auto id = ids_.find(line);
                if (!blank(line) && (!id || *id >= counts(0).size() || counts(0)[*id] == 0)) lost_.emplace_back(line, texts);
            }
        }
        view.lost = lost_;
        for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) {
            const auto found = earlier_->find(base_.lines[line]);
            view.heldBefore.push_back(found == earlier_->end() ? 0 : found->second);
        }
    }

    void resolve(const ThreeWayLines::Region& region) {
        std::vector<std::string_view> lines[2];
        const ConflictMerge::Side ours = sideOf(0, region, lines[0]);
        const ConflictMerge::Side theirs = sideOf(1, region, lines[1]);
        const std::span<const std::string_view> base(base_.lines.data() + region.baseFrom, region.baseTo - region.baseFrom);
        std::vector<char> spare;
        const std::vector<std::string_view> merged = ConflictMerge::merge(base, ours, theirs, made_, spare, &order_);
        for (std::size_t at = 0; at < merged.size(); ++at) {
            if (!merged[at].empty()) out_.push_back({merged[at], false, true, spare[at] != 0});
        }
    }

    // A base line one side removed and the other kept (in a conflict, or where git takes the
    // removal) stands only where the merge holds a line the base holds more than once fewer
    // times than both sides do: the remover moved a copy, and the copy it put in stood for
    // another the other side removed. Spares of conflicts stand first, as the conflict's merge
    // placed them; then those of git's changes, in the merge's order.
    void keepSpareCopies() {
        if (std::ranges::none_of(out_, &OutLine::spare)) return;
        std::unordered_map<std::uint32_t, std::size_t> held;
        for (const OutLine& line : out_) {
            if (const auto id = ids_.find(line.text); id && !line.spare) ++held[*id];
        }
        std::vector<char> kept(out_.size(), 0);
        for (const bool ofConflicts : {true, false}) {
            for (std::size_t at = 0; at < out_.size(); ++at) {
                const OutLine& line = out_[at];
                if (!line.spare || line.fromConflict != ofConflicts) continue;
                const std::uint32_t value = *ids_.find(line.text);
                if (counts(0)[value] < 2 || held[value] >= std::min(counts(1)[value], counts(2)[value])) continue;
                ++held[value];
                kept[at] = 1;
            }
        }
        std::size_t next = 0;
        std::erase_if(out_, [&](const OutLine& line) { return kept[next++] == 0 && line.spare; });
    }

    // A line both sides put in (a text the base lacks, once on each side) at places apart is one
    // line, where theirs put it, only where it came from what the history held before the sides
    // parted: it reached both from one computer's typing (as git finds from the base it merges
    // the parted heads into). Typed on both sides, it stands at both places.
    void dropDoubledAdditions() {
        std::unordered_set<std::uint32_t> oursPutIn;
        for (std::size_t at = 0; at < sides_[0].size(); ++at) {
            if (kept_[0].toBase[at] == none) oursPutIn.insert(sides_[0].values[at]);
        }
        std::unordered_map<std::string_view, std::vector<std::size_t>> doubled;
        for (std::size_t at = 0; at < sides_[1].size(); ++at) {
            const std::uint32_t value = sides_[1].values[at];
            if (kept_[1].toBase[at] != none || !oursPutIn.contains(value) || blank(sides_[1].lines[at])) continue;
            if (counts(0)[value] == 0 && counts(1)[value] == 1 && counts(2)[value] == 1) doubled.try_emplace(sides_[1].lines[at]);
        }
        if (doubled.empty()) return;
        if (earlier_->empty()) earlier_ = &earlierOnDemand_();
        std::erase_if(doubled, [&](const auto& each) { return !fromEarlier(each.first); });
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

    // A line both sides took from its place (once in the base, not blank) and put in once
    // elsewhere, each as it was, is one line moved twice. Where git's clean text holds it
    // twice, it stands twice (git's floor); else it stands once: where git's text has it, or
    // first where both copies came out of conflicts. Git's text is read from git's own
    // regions: a side read line by line, or look-alikes realigned, can take a copy out of a
    // conflict that git has it in.
    void dropLinesMovedByBoth() {
        std::unordered_map<std::string_view, std::vector<std::size_t>> moved;
        for (std::size_t line = 0; line < base_.size(); ++line) {
            const std::uint32_t value = base_.values[line];
            if (kept_[0].toSide[line] != none || kept_[1].toSide[line] != none || blank(base_.lines[line])) continue;
            if (counts(0)[value] == 1 && counts(1)[value] == 1 && counts(2)[value] == 1) moved.try_emplace(base_.lines[line]);
        }
        addLinesMovedAndEditedAlike(moved);
        if (moved.empty()) return;
        for (std::size_t at = 0; at < out_.size(); ++at) {
            if (const auto found = moved.find(out_[at].text); found != moved.end()) found->second.push_back(at);
        }
        std::unordered_map<std::uint32_t, std::size_t> placeIn[2];
        for (std::size_t side = 0; side < 2; ++side) {
            for (std::size_t at = 0; at < sides_[side].size(); ++at) {
                if (moved.contains(sides_[side].lines[at])) placeIn[side].emplace(sides_[side].values[at], at);
            }
        }
        std::vector<char> drop(out_.size(), 0);
        for (const auto& [line, places] : moved) {
            if (places.size() != 2) continue;
            if (out_[places[0]].fromConflict || out_[places[1]].fromConflict) {
                drop[out_[places[1]].fromConflict ? places[1] : places[0]] = 1;
            } else if (out_[places[0]].fromTheirs != out_[places[1]].fromTheirs) {
                const std::uint32_t value = *ids_.find(line);
                const bool oursInConflict = inGitConflict(0, placeIn[0].at(value));
                if (oursInConflict != inGitConflict(1, placeIn[1].at(value))) {
                    for (const std::size_t at : places) drop[at] = out_[at].fromTheirs != oursInConflict;
                }
            }
        }
        std::size_t next = 0;
        std::erase_if(out_, [&](const OutLine&) { return drop[next++] != 0; });
    }

    // A line both sides took from its place (once in the base, not blank), one side holding it
    // several times (an earlier join kept two moves of it, as git's line merge does) and the
    // other once: where the merge holds it once more than that side, the other's copy out of a
    // conflict is its move of one of those, and goes; where git placed the other's copy, the
    // last copy out of a conflict goes, so git's text stands.
    void dropMoveOfACopy() {
        std::unordered_map<std::string_view, std::pair<std::size_t, std::vector<std::size_t>>> moved;  // the side holding it once
        for (std::size_t line = 0; line < base_.size(); ++line) {
            const std::uint32_t value = base_.values[line];
            if (kept_[0].toSide[line] != none || kept_[1].toSide[line] != none || blank(base_.lines[line]) || counts(0)[value] != 1)
                continue;
            if (counts(1)[value] > 1 && counts(2)[value] == 1) moved.try_emplace(base_.lines[line], std::pair{std::size_t{1}, std::vector<std::size_t>{}});
            if (counts(2)[value] > 1 && counts(1)[value] == 1) moved.try_emplace(base_.lines[line], std::pair{std::size_t{0}, std::vector<std::size_t>{}});
        }
        if (moved.empty()) return;
        for (std::size_t at = 0; at < out_.size(); ++at) {
            if (const auto found = moved.find(out_[at].text); found != moved.end()) found->second.second.push_back(at);
        }
        std::vector<char> drop(out_.size(), 0);
        for (const auto& [line, each] : moved) {
            const auto& [once, places] = each;
            if (places.size() != counts(2 - once)[*ids_.find(line)] + 1) continue;
            std::optional<std::size_t> copy;
            for (const std::size_t at : places) {
                if (!out_[at].fromConflict) continue;
                copy = at;
                if (viewOf(once, out_[at].text)) break;
            }
            if (copy) drop[*copy] = 1;
        }
        std::size_t next = 0;
        std::erase_if(out_, [&](const OutLine&) { return drop[next++] != 0; });
    }

    // Whether a line is a view into a side's text.
    bool viewOf(std::size_t side, std::string_view line) const {
        const std::vector<std::string_view>& lines = sides_[side].lines;
        if (lines.empty()) return false;
        const std::less<const char*> less;
        return !less(line.data(), lines.front().data()) && less(line.data(), lines.back().data() + lines.back().size());
    }

    // Whether git's own regions hold a side's line inside a conflict.
    bool inGitConflict(std::size_t side, std::size_t at) const {
        auto from = [&](const ThreeWayLines::Region& region) { return side == 0 ? region.oursFrom : region.theirsFrom; };
        auto to = [&](const ThreeWayLines::Region& region) { return side == 0 ? region.oursTo : region.theirsTo; };
        const auto after = std::ranges::upper_bound(gitConflicts_, at, {}, from);
        return after != gitConflicts_.begin() && at < to(*std::prev(after));
    }

    // A base line (once, not blank) both sides took from its place, each putting in once the same
    // line new to the base, the only such line that keeps half its words: moved and edited alike
    // by both (a box moved and ticked), which stands once as a line moved by both. Bounded in
    // pairs of lines compared.
    void addLinesMovedAndEditedAlike(std::unordered_map<std::string_view, std::vector<std::size_t>>& moved) {
        constexpr std::size_t mostPairs = 1 << 16;
        std::vector<std::string_view> gone;
        for (std::size_t line = 0; line < base_.size(); ++line) {
            const std::uint32_t value = base_.values[line];
            if (counts(0)[value] == 1 && counts(1)[value] == 0 && counts(2)[value] == 0 && !blank(base_.lines[line]))
                gone.push_back(base_.lines[line]);
        }
        if (gone.empty()) return;
        std::vector<std::string_view> bothPutIn;
        for (std::size_t at = 0; at < sides_[0].size(); ++at) {
            const std::uint32_t value = sides_[0].values[at];
            if (counts(0)[value] == 0 && counts(1)[value] == 1 && counts(2)[value] == 1 && !blank(sides_[0].lines[at]))
                bothPutIn.push_back(sides_[0].lines[at]);
        }
        if (bothPutIn.empty() || gone.size() * bothPutIn.size() > mostPairs) return;
        for (const std::string_view line : gone) {
            std::optional<std::string_view> edit;
            bool several = false;
            for (const std::string_view candidate : bothPutIn) {
                if (words_.kept(line, candidate) == 0) continue;
                several = several || edit.has_value();
                edit = candidate;
            }
            if (edit && !several) moved.try_emplace(*edit);
        }
    }

    // Whether a line came to a side from what the history held before the sides parted: held as
    // it is, or every word of it held then (two joins merged the words of lines typed before the
    // parting alike), not typed after.
    bool fromEarlier(std::string_view line) {
        if (earlier_->contains(line)) return true;
        if (earlierWords_.empty()) {
            for (const auto& [held, texts] : *earlier_) {
                for (const std::string_view token : TokenMerge::tokensOf(held)) {
                    if (TokenMerge::isWord(token)) earlierWords_.insert(token);
                }
            }
        }
        bool anyWord = false;
        for (const std::string_view token : TokenMerge::tokensOf(line)) {
            if (!TokenMerge::isWord(token)) continue;
            if (!earlierWords_.contains(token)) return false;
            anyWord = true;
        }
        return anyWord;
    }

    // Two moves can cross (one side moves a line down past where the other moved another up):
    // each where its mover put it, the two stand in an order no text has. A line the rules
    // placed (out of a conflict, or moved) that a side moved goes back between the lines both
    // sides hold before and after it (whatever the base's order: both moved it there), beside
    // the line the side that kept it in place has just before it. Only lines each text holds
    // once tell an order, and lines the base and one side hold once and the other side several
    // times (an earlier join kept two moves of it, as git's line merge does; blank lines aside)
    // where the merge holds them as often: their copies, in order, stand for that side's.
    void keepAgreedOrder() {
        constexpr std::int32_t nowhere = -1;
        std::vector<std::int32_t> placeIn[3];
        for (std::size_t text = 0; text < 3; ++text) {
            const Lines& lines = text == 0 ? base_ : sides_[text - 1];
            placeIn[text].assign(ids_.size(), nowhere);
            for (std::size_t at = 0; at < lines.size(); ++at) {
                if (counts(text)[lines.values[at]] == 1) placeIn[text][lines.values[at]] = static_cast<std::int32_t>(at);
            }
        }
        struct Copies {
            std::size_t side;
            std::vector<std::int32_t> places;  // in that side
            std::size_t next = 0;              // here
        };
        std::unordered_map<std::uint32_t, Copies> copies;
        for (std::size_t side = 1; side < 3; ++side) {
            const Lines& lines = sides_[side - 1];
            for (std::size_t at = 0; at < lines.size(); ++at) {
                const std::uint32_t value = lines.values[at];
                if (counts(side)[value] > 1 && placeIn[0][value] != nowhere && placeIn[3 - side][value] != nowhere && !blank(lines.lines[at]))
                    copies.try_emplace(value, Copies{side, {}}).first->second.places.push_back(static_cast<std::int32_t>(at));
            }
        }
        if (!copies.empty()) {
            for (const OutLine& line : out_) {
                if (const auto id = ids_.find(line.text); id && copies.contains(*id)) ++copies.at(*id).next;
            }
            std::erase_if(copies, [](const auto& each) { return each.second.next != each.second.places.size(); });
            for (auto& [value, each] : copies) each.next = 0;
        }
        std::vector<std::array<std::int32_t, 3>> places(out_.size(), {nowhere, nowhere, nowhere});
        std::vector<std::size_t> anchors;
        std::vector<std::size_t> movable;
        std::unordered_set<std::uint32_t> seen;
        for (std::size_t at = 0; at < out_.size(); ++at) {
            const auto id = ids_.find(out_[at].text);
            if (!id) continue;
            if (const auto found = copies.find(*id); found != copies.end()) {
                Copies& each = found->second;
                places[at] = {placeIn[0][*id], placeIn[1][*id], placeIn[2][*id]};
                places[at][each.side] = each.places[each.next++];
                anchors.push_back(at);
                continue;
            }
            if (!seen.insert(*id).second || placeIn[0][*id] == nowhere || placeIn[1][*id] == nowhere || placeIn[2][*id] == nowhere)
                continue;
            places[at] = {placeIn[0][*id], placeIn[1][*id], placeIn[2][*id]};
            anchors.push_back(at);
            const auto line = static_cast<std::size_t>(places[at][0]);
            if (out_[at].fromConflict && (kept_[0].toSide[line] == none || kept_[1].toSide[line] == none)) movable.push_back(at);
        }
        constexpr std::size_t mostPairs = 20'000'000;
        if (movable.empty() || movable.size() * anchors.size() > mostPairs) return;
        auto before = [&](std::size_t x, std::size_t y) {
            return places[x][1] < places[y][1] && places[x][2] < places[y][2];
        };
        std::vector<std::size_t> order(out_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::vector<std::size_t> place(out_.size());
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
            const std::size_t keeper = kept_[0].toSide[baseLine] != none ? 1 : kept_[1].toSide[baseLine] != none ? 2 : 0;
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
            const std::size_t chosen = lowest <= highest ? std::clamp(wanted, lowest, highest) : was;
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(chosen), line);
            placesFrom();
        }
        std::vector<OutLine> reordered;
        reordered.reserve(out_.size());
        for (const std::size_t at : order) reordered.push_back(out_[at]);
        out_ = std::move(reordered);
    }

    // A line both sides put in, one ending its text without a line end, standing twice side by
    // side: one line, without its line end where the merge ends with it.
    void dropTwinLastLines() {
        auto putIn = [&](std::string_view line) {
            const auto id = ids_.find(line);
            return id && counts(0)[*id] == 0;
        };
        for (std::size_t at = 0; at + 1 < out_.size(); ++at) {
            const std::string_view one = out_[at].text;
            const std::string_view other = out_[at + 1].text;
            if (one == other || bodyOf(one) != bodyOf(other) || blank(one) || !putIn(one) || !putIn(other)) continue;
            out_[at + 1].text = one.ends_with('\n') ? other : one;
            out_.erase(out_.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }

    // The lines put together; a line without its line end that another follows takes one.
    std::string text() const {
        std::size_t size = 0;
        for (const OutLine& line : out_) size += line.text.size() + lineEnd_.size();
        std::string text;
        text.reserve(size);
        for (std::size_t at = 0; at < out_.size(); ++at) {
            text += out_[at].text;
            if (at + 1 < out_.size() && !out_[at].text.ends_with('\n')) text += lineEnd_;
        }
        return text;
    }

    struct OutLine {
        std::string_view text;
        bool fromTheirs = false;
        bool fromConflict = false;
        bool spare = false;
    };

    InsertionOrder order_;
    TextIds ids_;
    Lines base_;
    Lines sides_[2];
    Kept kept_[2];
    const TextMerge::Lines* earlier_;
    const TextMerge::LinesOnDemand& earlierOnDemand_;
    bool oursFirst_;  // ours' text is the smaller in the order of bytes
    std::string_view lineEnd_ = "\n";
    std::vector<std::uint32_t> counts_[3];
    std::unordered_set<std::string_view> earlierWords_;  // see fromEarlier
    std::unordered_set<std::string_view> baseBodies_;    // see baseBodies
    std::unordered_map<std::uint32_t, std::size_t> baseLineOf_;  // see baseLineOf
    // Moved lines: the other side's edit in place of the mover's line, and the base line it left.
    std::unordered_map<std::size_t, std::string_view> replaced_[2];
    std::unordered_set<std::size_t> movedAway_[2];
    std::unordered_set<std::size_t> goneEdits_[2];  // each side's edits that went with a move
    std::vector<std::pair<std::string_view, std::string_view>> notKept_[2];  // see notKept
    bool notKeptRead_[2] = {false, false};
    std::vector<std::string_view> baseLines_;  // see baseLines
    bool baseLinesRead_ = false;
    std::size_t baseLineBytesLeft_ = 1 << 20;  // see ConflictMerge::Side
    std::vector<std::pair<std::string_view, std::uint64_t>> lost_;  // see lostLines
    std::vector<std::string_view> written_[2];  // see ConflictMerge::Side
    std::size_t rivalBytesLeft_ = 1 << 20;   // see ConflictMerge::Side
    WordsOfLines words_;                     // see ConflictMerge::Side
    bool lostRead_ = false;
    std::vector<std::pair<std::size_t, std::size_t>> taken_[2];  // each side's lines where git takes its change
    std::vector<OutLine> out_;
    std::deque<std::string> made_;
    std::vector<ThreeWayLines::Region> gitConflicts_;  // before a side is read line by line or look-alikes realigned
};

}  // namespace

void TextMerge::addLines(std::string_view text, std::size_t number, Lines& lines) {
    const std::uint64_t bit = std::uint64_t{1} << std::min<std::size_t>(number, 63);
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\n', from), text.size() - 1) + 1;
        lines[text.substr(from, end - from)] |= bit;
        from = end;
    }
}

std::string TextMerge::merge(std::string_view base, std::string_view ours, std::string_view theirs,
                             const Lines& earlier, const LinesOnDemand& earlierOnDemand,
                             const InsertionOrder::TextOnDemand& joinedText) {
    if (ours == theirs || theirs == base) return std::string(ours);
    if (ours == base) return std::string(theirs);
    // Lines are counted in 32 bits: texts past that stand whole, one after the other.
    constexpr std::size_t largest = std::numeric_limits<std::int32_t>::max() - 1;
    if (base.size() > largest || ours.size() > largest || theirs.size() > largest) {
        std::string both(std::min(ours, theirs));
        if (!both.empty() && both.back() != '\n') both += '\n';
        return both.append(std::max(ours, theirs));
    }
    return Merge(base, ours, theirs, earlier, earlierOnDemand, joinedText).merged();
}

}  // namespace inkslate
