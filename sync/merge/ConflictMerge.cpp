#include "sync/merge/ConflictMerge.h"

#include <algorithm>
#include <limits>
#include <ranges>
#include <unordered_set>
#include <utility>

#include "sync/merge/InsertionOrder.h"
#include "sync/merge/LineDiff.h"
#include "sync/merge/MergeState.h"
#include "sync/merge/TextIds.h"
#include "sync/merge/TokenMerge.h"
#include "sync/merge/WordsOfLines.h"

namespace inkslate {

namespace {

constexpr std::size_t none = ConflictMerge::none;

using Lines = std::span<const std::string_view>;

constexpr auto bodyOf = MergeState::bodyOf;

// Lines alike but for a missing last line end: which of them ends the text is the one change.
// An empty line is none (a line gone, as a move the other side removed leaves it): never alike
// to a blank line.
bool sameLine(std::string_view one, std::string_view other) {
    return one == other || (one.ends_with('\n') != other.ends_with('\n') && !one.empty() && !other.empty() && bodyOf(one) == bodyOf(other));
}
std::string_view eitherOf(std::string_view one, std::string_view other) { return one.ends_with('\n') ? other : one; }

bool sameLines(Lines one, Lines other) { return std::ranges::equal(one, other, sameLine); }

std::string joined(Lines lines) {
    std::string text;
    for (const std::string_view line : lines) text += line;
    return text;
}

bool asciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A line's first or last word. An ASCII line's words are its runs of letters and digits, as
// `tokensOf` cuts them: read without cutting the line into tokens, as `rewrapped` asks it of
// every line of a long hunk.
std::string_view wordAt(std::string_view line, bool last) {
    if (std::ranges::any_of(line, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        const std::vector<std::string_view> words = TokenMerge::wordsOf(line);
        return words.empty() ? std::string_view() : last ? words.back() : words.front();
    }
    // From the first letter or digit on, or back from the last.
    auto to = last ? std::ranges::find_if(line | std::views::reverse, asciiAlnum).base() : std::ranges::find_if(line, asciiAlnum);
    auto from = to;
    while (last && from != line.begin() && asciiAlnum(*(from - 1))) --from;
    while (!last && to != line.end() && asciiAlnum(*to)) ++to;
    return std::string_view(from, to);
}

// Whether lines hold every word of others: a join or split that dropped none.
bool holdsWordsOf(Lines lines, Lines of) {
    std::unordered_set<std::string_view> words;
    for (const std::string_view line : lines) {
        for (const std::string_view token : TokenMerge::tokensOf(line)) words.insert(token);
    }
    return std::ranges::all_of(of, [&](std::string_view line) {
        return std::ranges::all_of(TokenMerge::wordsOf(line), [&](std::string_view word) { return words.contains(word); });
    });
}

// Whether a hunk of as many lines as it replaced moved a word from the end of a line to the
// start of the next, or back: its lines were rewrapped, and are no edits one by one.
bool rewrapped(Lines base, Lines side) {
    for (std::size_t at = 0; at + 1 < base.size(); ++at) {
        const std::string_view baseLast = wordAt(base[at], true);
        const std::string_view baseFirst = wordAt(base[at + 1], false);
        const std::string_view sideLast = wordAt(side[at], true);
        const std::string_view sideFirst = wordAt(side[at + 1], false);
        if (!baseLast.empty() && sideFirst == baseLast && sideLast != baseLast) return true;
        if (!baseFirst.empty() && sideLast == baseFirst && sideFirst != baseFirst) return true;
    }
    return false;
}

// What one side did to each base line and gap of the stretch.
struct SideView {
    std::vector<std::size_t> line;                            // its line standing for the base line, or none
    std::vector<std::pair<std::size_t, std::size_t>> putIn;  // per gap: its lines put in there
    std::vector<std::pair<std::size_t, std::size_t>> removal;  // per base line: the lines it removed it with
    std::vector<char> gone;  // per line of the side: its edit of a line moved away, which stands where the line went
    std::vector<char> rewritten;  // per base line: joined with another, or split in two
    std::vector<char> guessed;  // per base line: its edit paired where another line written beside could be it
};

SideView viewOf(Lines base, const ConflictMerge::Side& side, std::vector<std::pair<std::size_t, std::size_t>>& blocks,
                std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
    const std::size_t count = base.size();
    SideView view{std::vector<std::size_t>(count, none), std::vector<std::pair<std::size_t, std::size_t>>(count + 1),
                  std::vector<std::pair<std::size_t, std::size_t>>(count), std::vector<char>(side.lines.size(), 0),
                  std::vector<char>(count, 0), std::vector<char>(count, 0)};
    std::size_t place = 0;
    auto next = side.hunks.begin();
    for (std::size_t gap = 0; gap <= count;) {
        // (Lines a hunk put in after the last line it replaced stand here already.)
        if (view.putIn[gap].first == view.putIn[gap].second) view.putIn[gap] = {place, place};
        if (next != side.hunks.end() && next->baseFrom == gap && next->insertion()) {
            view.putIn[gap] = {next->sideFrom, next->sideTo};
            place = next->sideTo;
            ++next;
        }
        if (gap == count) break;
        if (next == side.hunks.end() || next->baseFrom != gap) {
            view.line[gap++] = place++;
            continue;
        }
        const Hunk& hunk = *next++;
        const std::size_t length = hunk.baseTo - hunk.baseFrom;
        const Lines replaced = base.subspan(hunk.baseFrom, length);
        const Lines written = side.lines.subspan(hunk.sideFrom, hunk.sideTo - hunk.sideFrom);
        const Lines pairedOver = side.asWritten.empty() ? written : side.asWritten.subspan(hunk.sideFrom, written.size());
        ranges.emplace_back(hunk.baseFrom, hunk.baseTo);
        if (written.empty()) {
            std::ranges::fill(std::span(view.removal).subspan(hunk.baseFrom, length), std::pair(hunk.baseFrom, hunk.baseTo));
        } else if (const auto paired = ConflictMerge::edits(replaced, pairedOver); !paired) {
            blocks.emplace_back(hunk.baseFrom, hunk.baseTo);
            if (length + written.size() <= 3 && holdsWordsOf(written, replaced))
                std::ranges::fill(std::span(view.rewritten).subspan(hunk.baseFrom, length), 1);
        } else {
            for (const auto& [line, sideLine] : *paired) {
                if (line != none && sideLine != none &&
                    ConflictMerge::pairingGuessed(replaced, pairedOver, line, sideLine, std::span(side.baseHolds).subspan(hunk.sideFrom), *side.words))
                    view.guessed[hunk.baseFrom + line] = 1;
            }
            auto putIn = [&](std::size_t gap, std::size_t at) {
                if (view.putIn[gap].first == view.putIn[gap].second) view.putIn[gap] = {at, at};
                ++view.putIn[gap].second;
            };
            std::size_t gapAt = hunk.baseFrom;
            for (const auto& [line, sideLine] : *paired) {
                const std::size_t at = hunk.sideFrom + sideLine;
                if (line == none) {
                    putIn(gapAt, at);
                    continue;
                }
                gapAt = hunk.baseFrom + line + 1;
                if (sideLine == none) continue;
                if (side.baseHolds[at]) {
                    putIn(hunk.baseFrom + line, at);
                } else if (std::ranges::find(side.movedAway, hunk.baseFrom + line) == side.movedAway.end()) {
                    view.line[hunk.baseFrom + line] = at;
                } else {
                    view.gone[at] = 1;
                }
            }
        }
        for (std::size_t inside = hunk.baseFrom + 1; inside < hunk.baseTo; ++inside) {
            const std::size_t here = written.size() == length ? hunk.sideFrom + (inside - hunk.baseFrom) : hunk.sideTo;
            if (view.putIn[inside].first == view.putIn[inside].second) view.putIn[inside] = {here, here};
        }
        place = hunk.sideTo;
        gap = hunk.baseTo;
    }
    return view;
}

// The blocks: each stretch a side rewrote otherwise, with every change of either side that
// overlaps it (and those overlapping those), as one.
std::vector<std::pair<std::size_t, std::size_t>> blocksOf(std::vector<std::pair<std::size_t, std::size_t>> blocks,
                                                          std::vector<std::pair<std::size_t, std::size_t>> ranges) {
    if (blocks.empty()) return blocks;
    std::ranges::sort(ranges);
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (std::size_t at = 0; at < ranges.size();) {
        std::pair<std::size_t, std::size_t> range = ranges[at++];
        while (at < ranges.size() && ranges[at].first < range.second) range.second = std::max(range.second, ranges[at++].second);
        if (std::ranges::none_of(blocks, [&](const auto& block) { return block.first >= range.first && block.second <= range.second; }))
            continue;
        // Blocks that meet are one: what a side put in between belongs to both.
        if (!merged.empty() && merged.back().second == range.first) {
            merged.back().second = range.second;
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

// Two versions whole in the order of their bytes, once where the same or one holds the other
// at its start or end.
void appendEither(Lines one, Lines other, std::vector<std::string_view>& out) {
    auto holdsAtAnEnd = [](Lines longer, Lines shorter) {
        return longer.size() >= shorter.size() &&
               (sameLines(longer.first(shorter.size()), shorter) || sameLines(longer.last(shorter.size()), shorter));
    };
    if (holdsAtAnEnd(one, other) && (one.size() > other.size() || joined(one) <= joined(other))) {
        out.insert(out.end(), one.begin(), one.end());
    } else if (holdsAtAnEnd(other, one)) {
        out.insert(out.end(), other.begin(), other.end());
    } else {
        if (joined(other) < joined(one)) std::swap(one, other);
        out.insert(out.end(), one.begin(), one.end());
        out.insert(out.end(), other.begin(), other.end());
    }
}

// A block's two versions, each without the base lines the other side removed, by git's zealous
// rule: the two compared line by line, the lines they hold alike stand once, and between those
// what is left of each stands whole. Lines in `apart` (copies of base lines from elsewhere each
// side brought in) are never taken as one: they may be two copies.
void appendBlock(Lines mine, Lines other, std::vector<std::string_view>& out, const std::unordered_set<std::string_view>& apart) {
    // Of scripts as short, the diff takes one by the order of its two texts: the versions are
    // diffed in the order of their lines, so the merge is the same whichever side is ours.
    if (std::ranges::lexicographical_compare(other, mine)) std::swap(mine, other);
    TextIds ids;
    std::vector<std::uint32_t> values[2];
    // A line kept apart gets a value of its own on each side, so it is never matched.
    std::uint32_t apartValue = std::numeric_limits<std::uint32_t>::max();
    auto valueOf = [&](std::string_view line) { return apart.contains(line) || line.empty() ? apartValue-- : ids.idOf(bodyOf(line)); };
    for (const std::string_view line : mine) values[0].push_back(valueOf(line));
    for (const std::string_view line : other) values[1].push_back(valueOf(line));
    const std::vector<std::int32_t> kept = LineDiff::keptAs(values[0], values[1]);
    std::size_t from[2] = {0, 0};
    for (std::size_t at = 0; at <= mine.size(); ++at) {
        if (at < mine.size() && kept[at] == LineDiff::none) continue;
        const std::size_t to[2] = {at, at < mine.size() ? static_cast<std::size_t>(kept[at]) : other.size()};
        appendEither(mine.subspan(from[0], to[0] - from[0]), other.subspan(from[1], to[1] - from[1]), out);
        if (at == mine.size()) break;
        out.push_back(eitherOf(mine[at], other[to[1]]));
        from[0] = to[0] + 1;
        from[1] = to[1] + 1;
    }
}

// What stands for a base line, given each side's line for it (none where it removed it): a line
// only one side changed is that side's; one both edited, git's merge of its tokens, else both
// versions whole; one removed on a side and edited on the other, the edit. Taking the last line
// end away is a change of its own, kept apart from the words.
std::vector<std::string_view> lineFor(std::string_view was, std::optional<std::string_view> mine, std::optional<std::string_view> other,
                                      std::deque<std::string>& made) {
    // A line end changed (CR LF to LF) is an edit; only the last line end taken away is not.
    auto edited = [&](std::optional<std::string_view> line) {
        return line && *line != was && (bodyOf(*line) != bodyOf(was) || line->ends_with('\n'));
    };
    const bool mineEdited = edited(mine);
    const bool otherEdited = edited(other);
    const bool endTaken = was.ends_with('\n') && ((mine && !mineEdited && !mine->ends_with('\n')) ||
                                                  (other && !otherEdited && !other->ends_with('\n')));
    std::vector<std::string_view> here;
    if (!mine || !other) {
        if (mineEdited) here.push_back(*mine);
        if (otherEdited) here.push_back(*other);
    } else if (!otherEdited) {
        here.push_back(mineEdited || *mine != was ? *mine : *other);
    } else if (!mineEdited || *mine == *other) {
        here.push_back(*other);
    } else if (auto merged = TokenMerge::merge(was, *mine, *other)) {
        here.push_back(made.emplace_back(std::move(*merged)));
    } else {
        appendEither(std::span(&*mine, 1), std::span(&*other, 1), here);
    }
    if (endTaken && here.size() == 1) here[0] = bodyOf(here[0]);
    return here;
}

}  // namespace

// Of a hunk that wrote more or fewer lines than it replaced: one for one, the place tells.
bool ConflictMerge::pairingGuessed(Lines replaced, Lines written, std::size_t line, std::size_t edit, std::span<const char> baseHolds,
                                   WordsOfLines& words) {
    if (replaced.size() == written.size() || replaced.size() * written.size() > mostPairsAligned || baseHolds[edit]) return false;
    const std::size_t keptByEdit = words.kept(replaced[line], written[edit]);
    for (std::size_t other = 0; other < written.size(); ++other) {
        if (other == edit || baseHolds[other]) continue;
        if (const std::size_t kept = words.kept(replaced[line], written[other]); kept > 0 && kept >= keptByEdit) return true;
    }
    return false;
}

// An edit by place alone (one line for one, keeping none of the line's words) is left to the
// rules that read it so.
bool ConflictMerge::moreLikeAnother(std::string_view line, std::string_view edit, Lines baseLines, WordsOfLines& words,
                                    std::size_t& bytesLeft) {
    std::optional<std::size_t> keptOfLine;
    for (const std::string_view rival : baseLines) {
        if (rival == line) continue;
        if (bytesLeft < rival.size() + edit.size()) return false;
        bytesLeft -= rival.size() + edit.size();
        if (!keptOfLine) keptOfLine = words.kept(line, edit);
        if (*keptOfLine == 0) return false;
        if (words.kept(rival, edit) > *keptOfLine) return true;
    }
    return false;
}

// Which side line edits which base line, as git's merge one level down would take it: an edit
// keeps at least half of the base line's words (all of a line of none), and of the pairings in
// order, the one that keeps the most words. One line for one is an edit whatever it keeps
// (its tokens merge only where it keeps enough). Nothing where no pairing is certain: lines
// rewrapped, joined or split (a line that keeps as many words of two, or two that keep as
// many of one), or a hunk too large to pair its lines (but lines one for one, in order).
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> ConflictMerge::edits(Lines base, Lines side) {
    std::vector<std::pair<std::size_t, std::size_t>> events;
    const std::size_t rows = base.size();
    const std::size_t columns = side.size();
    auto oneForOne = [&] {
        for (std::size_t at = 0; at < rows; ++at) events.emplace_back(at, at);
        return std::move(events);
    };
    if (rows == columns && rewrapped(base, side)) return std::nullopt;
    if ((rows == 1 && columns == 1) || (rows == columns && rows * columns > mostPairsAligned)) return oneForOne();
    if (rows * columns > mostPairsAligned) return std::nullopt;
    // How many of the base line's words the side line keeps in order, where that is at least
    // half of them (all the tokens of a line of no words, a blank one too); else 0.
    WordsOfLines words;
    auto isEdit = [&](std::size_t row, std::size_t column) { return words.kept(base[row], side[column], true); };
    // As many lines as it replaced, each an edit of the one in its place: edits in order.
    if (rows == columns && std::ranges::all_of(std::views::iota(std::size_t{0}, rows), [&](std::size_t at) { return isEdit(at, at) > 0; }))
        return oneForOne();
    std::vector<std::size_t> weight(rows * columns, 0);
    std::vector<std::size_t> rowBest(rows, 0);
    std::vector<std::size_t> columnBest(columns, 0);
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t kept = weight[row * columns + column] = isEdit(row, column);
            rowBest[row] = std::max(rowBest[row], kept);
            columnBest[column] = std::max(columnBest[column], kept);
        }
    }
    // A line as good an edit of two lines as of one, or two lines as good an edit of one: joined,
    // split, or look-alikes no text tells apart.
    // A line that another line keeps more of than this one does is no contender for it: a line
    // removed beside an edit (`1. buy item0` above `2. buy item1`) ties nothing.
    auto tied = [&](std::size_t count, std::size_t other, auto weightAt, const std::vector<std::size_t>& otherBest) {
        for (std::size_t one = 0; one < count; ++one) {
            std::size_t best = 0;
            std::size_t times = 0;
            for (std::size_t each = 0; each < other; ++each) {
                const std::size_t kept = weightAt(one, each);
                if (kept == 0 || otherBest[each] > kept) continue;
                if (kept > best) {
                    best = kept;
                    times = 1;
                } else if (kept == best) {
                    ++times;
                }
            }
            if (times > 1) return true;
        }
        return false;
    };
    if (tied(rows, columns, [&](std::size_t row, std::size_t column) { return weight[row * columns + column]; }, columnBest) ||
        tied(columns, rows, [&](std::size_t column, std::size_t row) { return weight[row * columns + column]; }, rowBest))
        return std::nullopt;
    // best[row][column]: the most words kept pairing base[row..] with side[column..].
    std::vector<std::size_t> best((rows + 1) * (columns + 1), 0);
    auto at = [&](std::size_t row, std::size_t column) -> std::size_t& { return best[row * (columns + 1) + column]; };
    for (std::size_t row = rows; row-- > 0;) {
        for (std::size_t column = columns; column-- > 0;) {
            const std::size_t paired = weight[row * columns + column];
            at(row, column) = std::max({at(row + 1, column), at(row, column + 1), paired > 0 ? paired + at(row + 1, column + 1) : 0});
        }
    }
    std::size_t row = 0;
    std::size_t column = 0;
    while (row < rows || column < columns) {
        const std::size_t paired = row < rows && column < columns ? weight[row * columns + column] : 0;
        if (paired > 0 && at(row, column) == paired + at(row + 1, column + 1)) {
            events.emplace_back(row++, column++);
        } else if (column < columns && (row == rows || at(row, column) == at(row, column + 1))) {
            // Lines put in go before lines taken away beside them.
            events.emplace_back(none, column++);
        } else {
            events.emplace_back(row++, none);
        }
    }
    return events;
}

std::vector<std::string_view> ConflictMerge::merge(Lines base, const Side& ours, const Side& theirs, std::deque<std::string>& made,
                                                   std::vector<char>& spare, InsertionOrder* order) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    const SideView views[2] = {viewOf(base, ours, blocks, ranges), viewOf(base, theirs, blocks, ranges)};
    const Lines lines[2] = {ours.lines, theirs.lines};
    blocks = blocksOf(std::move(blocks), std::move(ranges));

    std::vector<std::string_view> out;
    // A blank line a side kept where it removed the nearest lines around it on both sides, or
    // wrote lines in their place keeping none of their words, just after a line it wrote and
    // before another or its end (a new version pasted over the note, whose diff matched one of
    // its own blank lines with the base's), is one of its own version's: the other side's
    // removal of the base's blank line takes none of it. (Lines edited around it keep it the
    // base's, and the other's removal stands.)
    auto ownBlank = [&](std::size_t side, std::size_t line) {
        const std::size_t at = views[side].line[line];
        const Side& view = side == 0 ? ours : theirs;
        if (!bodyOf(base[line]).empty() || at == none || at == 0 || view.baseHolds[at - 1] ||
            (at + 1 < lines[side].size() && view.baseHolds[at + 1]))
            return false;
        std::size_t before = line;
        while (before > 0 && bodyOf(base[before - 1]).empty()) --before;
        std::size_t after = line + 1;
        while (after < base.size() && bodyOf(base[after]).empty()) ++after;
        auto rewrote = [&](std::size_t each) {
            const std::size_t mine = views[side].line[each];
            return mine == none || (lines[side][mine] != base[each] && view.words->kept(base[each], lines[side][mine]) == 0);
        };
        return before > 0 && after < base.size() && rewrote(before - 1) && rewrote(after);
    };
    // A side's lines of a block, with what it put in at the block's edges (lines put in beside a
    // line the other side rewrote with them are the same lines), less the base lines it kept that
    // the other side removed or rewrote: both versions stand, each side's removals taken. A side
    // that edited a line of the block keeps there the lines the other joined or split without
    // dropping a word, so its version stands whole.
    auto droppedOf = [&](std::size_t side, std::size_t from, std::size_t to) {
        std::vector<char> dropped = views[side].gone;
        bool edited = false;
        for (std::size_t line = from; line < to; ++line) {
            const std::size_t mine = views[side].line[line];
            edited = edited || (mine != none && lines[side][mine] != base[line]);
        }
        for (std::size_t line = from; line < to; ++line) {
            const std::size_t mine = views[side].line[line];
            const std::size_t other = views[1 - side].line[line];
            const bool keptWhole = edited && views[1 - side].rewritten[line] && !wordAt(base[line], false).empty();
            if (mine != none && lines[side][mine] == base[line] &&
                (other == none ? !keptWhole && !ownBlank(side, line) : lines[1 - side][other] != base[line]))
                dropped[mine] = 1;
        }
        return dropped;
    };
    auto block = [&](std::size_t side, std::size_t from, std::size_t to) {
        const std::vector<char> dropped = droppedOf(side, from, to);
        std::vector<std::string_view> version;
        for (std::size_t at = views[side].putIn[from].first; at < views[side].putIn[to].second; ++at) {
            if (!dropped[at]) version.push_back(lines[side][at]);
        }
        return version;
    };
    // A block one side rewrote wholesale (a new version pasted over a section) where the other
    // only edited lines one for one: the rewrite stands as written, each edited line whole
    // beside the rewrite's line for it (in its place where the rewrite kept the base line; else
    // the one line it wrote keeping most of the base line's words), the two in the order of
    // their bytes. False where an edit has no such line, or the block is too large to compare.
    auto editsBesideARewrite = [&](std::size_t from, std::size_t to) {
        auto onlyEdits = [&](std::size_t side) {
            const SideView& view = views[side];
            for (std::size_t gap = from; gap <= to; ++gap) {
                if (view.putIn[gap].first != view.putIn[gap].second) return false;
            }
            std::size_t standing = 0;
            bool edited = false;
            for (std::size_t line = from; line < to; ++line) {
                if (view.line[line] == none) continue;
                ++standing;
                edited = edited || lines[side][view.line[line]] != base[line];
            }
            return edited && view.putIn[to].second - view.putIn[from].first == standing;
        };
        const bool editor[2] = {onlyEdits(0), onlyEdits(1)};
        if (editor[0] == editor[1]) return false;
        const std::size_t editorSide = editor[0] ? 0 : 1;
        const std::size_t writer = 1 - editorSide;
        const Side& writerView = writer == 0 ? ours : theirs;
        // Lines joined or split (every word kept) are no rewrite: the edit's version stands whole.
        for (std::size_t line = from; line < to; ++line) {
            if (views[writer].rewritten[line]) return false;
        }
        const std::size_t first = views[writer].putIn[from].first;
        const std::size_t last = views[writer].putIn[to].second;
        constexpr std::size_t mostBytes = 1 << 22;
        std::size_t bytes = 0;
        std::vector<std::vector<std::size_t>> beside(last - first);  // the base lines whose edit stands by each writer's line
        for (std::size_t line = from; line < to; ++line) {
            const std::size_t mine = views[editorSide].line[line];
            if (mine == none || lines[editorSide][mine] == base[line]) continue;
            std::size_t anchor = views[writer].line[line];
            if (anchor == none) {
                std::size_t best = 0;
                bool tied = false;
                for (std::size_t at = first; at < last; ++at) {
                    if (writerView.baseHolds[at]) continue;
                    bytes += base[line].size() + lines[writer][at].size();
                    if (bytes > mostBytes) return false;
                    const std::size_t kept = writerView.words->kept(base[line], lines[writer][at]);
                    if (kept > best) {
                        best = kept;
                        anchor = at;
                        tied = false;
                    } else if (kept == best && kept > 0) {
                        tied = true;
                    }
                }
                if (anchor == none || tied) return false;
            }
            if (anchor < first || anchor >= last) return false;
            beside[anchor - first].push_back(line);
        }
        const std::vector<char> dropped = droppedOf(writer, from, to);
        for (std::size_t at = first; at < last; ++at) {
            const std::string_view written = lines[writer][at];
            auto edits = beside[at - first] | std::views::transform([&](std::size_t line) { return lines[editorSide][views[editorSide].line[line]]; });
            if (dropped[at]) {
                out.insert(out.end(), edits.begin(), edits.end());
                continue;
            }
            for (const std::string_view edit : edits) {
                if (edit < written) out.push_back(edit);
            }
            out.push_back(written);
            for (const std::string_view edit : edits) {
                if (!(edit < written)) out.push_back(edit);
            }
        }
        return true;
    };
    // A blank line removed with lines of which the other side edited one stays where the other
    // kept it: it set the edited line apart, which still stands.
    auto keepsBlank = [&](std::size_t remover, std::size_t line) {
        const auto [from, to] = views[remover].removal[line];
        if (from == to || !bodyOf(base[line]).empty()) return false;
        const SideView& other = views[1 - remover];
        for (std::size_t each = from; each < to; ++each) {
            if (other.line[each] != none && lines[1 - remover][other.line[each]] != base[each]) return true;
        }
        return false;
    };
    // A line both sides edited merges by its tokens only where each edit is certainly of it: an
    // edit that keeps half the words of another base line its side did not keep (a look-alike,
    // `1. second` beside `2. second step`, here or anywhere), and as many as the side's own edit
    // of that line keeps, may be of that one: both stand whole.
    auto editsALookAlike = [&](std::size_t line, std::size_t mine, std::size_t other) {
        if (bodyOf(lines[0][mine]) == bodyOf(base[line]) || bodyOf(lines[1][other]) == bodyOf(base[line])) return false;
        if (views[0].guessed[line] || views[1].guessed[line]) return true;
        const std::size_t at[2] = {mine, other};
        for (const std::size_t side : {0, 1}) {
            const std::string_view edit = lines[side][at[side]];
            const Side& view = side == 0 ? ours : theirs;
            auto spend = [&](std::string_view rival) {
                if (!view.rivalBytesLeft || *view.rivalBytesLeft < rival.size() + edit.size()) return false;
                *view.rivalBytesLeft -= rival.size() + edit.size();
                return true;
            };
            auto kept = [&](std::string_view was, std::string_view now) { return view.words->kept(was, now); };
            std::optional<std::size_t> keptOfLine;  // read once a rival is met
            for (const auto& [rival, itsEdit] : view.notKept) {
                if (rival == base[line] || !spend(rival)) continue;
                const std::size_t keptOfEdit = kept(rival, edit);
                if (keptOfEdit == 0) continue;
                if (!keptOfLine) keptOfLine = kept(base[line], edit);
                // An edit keeping more of its own line's words than of the rival's is of its own.
                if (keptOfEdit < *keptOfLine) continue;
                if (itsEdit.empty() || kept(rival, itsEdit) <= keptOfEdit) return true;
            }
            std::optional<std::size_t> paired;  // read once a rival is met
            for (const std::string_view rival : view.written) {
                if (rival == edit || !spend(rival)) continue;
                if (!paired) paired = spend(base[line]) ? kept(base[line], edit) : 0;
                if (*paired == 0) break;
                if (kept(base[line], rival) >= *paired) return true;
            }
            if (line < view.heldBefore.size() && view.heldBefore[line] != 0) {
                for (const auto& [rival, texts] : view.lost) {
                    if ((texts & view.heldBefore[line]) != 0 && spend(rival) && kept(rival, edit) > 0) return true;
                }
            }
            if (view.baseLineBytesLeft && moreLikeAnother(base[line], edit, view.baseLines, *view.words, *view.baseLineBytesLeft))
                return true;
        }
        return false;
    };
    // A line one side removed and put in elsewhere in the stretch just as the other side edited
    // it in place (moved and ticked, and ticked): one edit made on both sides, standing once,
    // where the remover put it. A line of the remover's gone with a move stands nowhere here.
    auto putInAsEdited = [&](std::size_t remover, std::string_view edit) {
        const Side& view = remover == 0 ? ours : theirs;
        for (std::size_t at = 0; at < lines[remover].size(); ++at) {
            if (lines[remover][at] == edit && !view.baseHolds[at] && !views[remover].gone[at] &&
                std::ranges::find(views[remover].line, at) == views[remover].line.end())
                return true;
        }
        return false;
    };
    // What the sides put in at gaps that only lines gone from the merge part stands at one point.
    std::vector<std::string_view> pending[2];
    auto flush = [&] {
        if (!order || !order->append(pending[0], pending[1], out)) appendEither(pending[0], pending[1], out);
        pending[0].clear();
        pending[1].clear();
    };
    // A line written one for one in place of a base line and keeping none of its words is the
    // base line removed and that line put in. Where the other side kept the base line and put in
    // the same line just before it (a diff slid the one script or the other), both put in one
    // line at one point, which stands once; the base line goes, as the writer removed it.
    auto putInJustBefore = [&](std::size_t line, std::size_t mine, std::size_t other) {
        const std::size_t at[2] = {mine, other};
        for (const std::size_t writer : {0, 1}) {
            const std::size_t keeper = 1 - writer;
            const std::string_view written = lines[writer][at[writer]];
            if (lines[keeper][at[keeper]] != base[line] || written == base[line] || pending[keeper].empty() ||
                pending[keeper].back() != written)
                continue;
            if (ours.words->kept(base[line], written) > 0) continue;
            pending[writer].push_back(written);
            return true;
        }
        return false;
    };
    auto blockAt = blocks.begin();
    bool edgeTaken = false;
    std::vector<std::string_view> here;
    for (std::size_t gap = 0; gap <= base.size();) {
        if (blockAt != blocks.end() && blockAt->first == gap) {
            const auto [from, to] = *blockAt++;
            flush();
            // A base line from elsewhere both sides brought into the block may be two copies of
            // a line the base holds twice (each side moved another): both stand.
            const std::unordered_set<std::string_view> ofBlock(base.begin() + static_cast<std::ptrdiff_t>(from),
                                                               base.begin() + static_cast<std::ptrdiff_t>(to));
            std::unordered_set<std::string_view> apart;
            for (const std::size_t side : {0, 1}) {
                const Side& view = side == 0 ? ours : theirs;
                for (std::size_t at = views[side].putIn[from].first; at < views[side].putIn[to].second; ++at) {
                    if (view.baseHolds[at] && !ofBlock.contains(lines[side][at])) apart.insert(lines[side][at]);
                }
            }
            if (!editsBesideARewrite(from, to)) appendBlock(block(0, from, to), block(1, from, to), out, apart);
            gap = to;
            edgeTaken = true;
            continue;
        }
        if (!edgeTaken) {
            for (const std::size_t side : {0, 1}) {
                const auto [from, to] = views[side].putIn[gap];
                pending[side].insert(pending[side].end(), lines[side].begin() + from, lines[side].begin() + to);
            }
        }
        edgeTaken = false;
        if (gap == base.size()) break;
        const std::size_t mine = views[0].line[gap];
        const std::size_t other = views[1].line[gap];
        if (mine != none && other != none && putInJustBefore(gap, mine, other)) {
            ++gap;
            continue;
        }
        if (mine != none && other != none && editsALookAlike(gap, mine, other)) {
            here.clear();
            appendEither(lines[0].subspan(mine, 1), lines[1].subspan(other, 1), here);
        } else {
            here = lineFor(base[gap], mine == none ? std::nullopt : std::optional(lines[0][mine]),
                           other == none ? std::nullopt : std::optional(lines[1][other]), made);
            if ((mine == none) != (other == none) && here.size() == 1 && putInAsEdited(mine == none ? 0 : 1, here[0])) here.clear();
        }
        bool spared = false;
        if (here.empty() && (mine == none) != (other == none)) {
            const std::size_t keeper = mine == none ? 1 : 0;
            const bool own = ownBlank(keeper, gap);
            spared = !own && ours.heldAlike[gap] && !keepsBlank(1 - keeper, gap) && lines[keeper][views[keeper].line[gap]] == base[gap];
            if (spared || own || keepsBlank(1 - keeper, gap)) here.push_back(base[gap]);
        }
        if (!here.empty()) {
            flush();
            out.insert(out.end(), here.begin(), here.end());
            spare.resize(out.size(), 0);
            if (spared) spare.back() = 1;
        }
        ++gap;
    }
    flush();
    spare.resize(out.size(), 0);
    return out;
}

}  // namespace inkslate
