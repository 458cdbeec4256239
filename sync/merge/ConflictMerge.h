#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/merge/Hunk.h"
#include "sync/merge/WordsOfLines.h"

namespace inkslate {

class InsertionOrder;

// A stretch git's line merge leaves in conflict, merged by git's rules one level down and two
// passes of ours. Each side's changes there are hunks against the base's lines:
// - a base line each side kept or wrote one for one (a hunk of as many lines as it replaced,
//   not rewrapped) takes the edit, or git's merge of the line's tokens (TokenMerge) where both
//   edited it; a line one side removed and the other edited stands as the edit;
// - lines put in at one point stand there, between the lines around them, whatever the other
//   side did to those (lines pasted between two lines the other side edited stay between);
// - what a side rewrote otherwise (lines joined, split, rewrapped, replaced by more or fewer)
//   is, with every change of the other side it overlaps, a block: each side's version whole.
// Two versions of one thing stand whole one after the other, in the order of their bytes, so
// the merge is the same whichever side is ours and however computers grouped their joins;
// once where they are the same, or where one holds the other at its start or end.
struct ConflictMerge {
    struct Side {
        // The side's lines of the stretch, each with its line end (but for a bare last line).
        std::span<const std::string_view> lines;
        // Its changes, numbered within the stretch (base and side), in order.
        std::vector<Hunk> hunks;
        // Its lines as it wrote them, before moves took some away or put the other side's edit
        // in: a hunk's lines pair over these, as the search for moves paired them (empty: `lines`).
        std::span<const std::string_view> asWritten;
        // For each of its lines, whether the base holds it (anywhere): such a line is that line,
        // moved or kept, and no edit of the line it stands in place of.
        std::vector<char> baseHolds;
        // Base lines of the stretch whose edit went elsewhere with the other side's move of
        // them: read as removed here.
        std::vector<std::size_t> movedAway;
        // For each base line of the stretch, whether the base holds it more than once and both
        // sides at least once: removed here on one side and kept on the other, it may be a copy
        // moved, or the copy that side kept where the other removed another.
        std::vector<char> heldAlike;
        // Every base line the side did not keep (in the stretch or not), with the side's line
        // paired with it as its edit (empty where none): the side's edits may be of those.
        std::span<const std::pair<std::string_view, std::string_view>> notKept;
        // Lines the history held before the sides parted that the base lost, each with the texts
        // that held it then (TextMerge::Lines), and for each base line of the stretch the texts
        // that held it then (0: none): an edit of a line held then may be of a lost line that
        // stood beside it in one of those texts. A lost line that never did may be the line's
        // other version, which the join that made the base did not keep: no rival of its edits.
        std::span<const std::pair<std::string_view, std::uint64_t>> lost;
        // Every line the side wrote (no base line as it was): another as good an edit of a base
        // line as the one paired with it leaves the pairing a guess.
        std::span<const std::string_view> written;
        std::vector<std::uint64_t> heldBefore;
        // Bytes left to compare against such lines, shared by a merge's stretches (a side that
        // rewrote much would cost a comparison of each edit with each line); past it, edits
        // merge as where none is near.
        std::size_t* rivalBytesLeft = nullptr;
        // How many words of a line such lines keep, read once per merge (set with the bytes).
        WordsOfLines* words = nullptr;
        // The base's lines, once each, but blank ones, and the bytes left to compare an edit
        // with them (see moreLikeAnother), shared by a merge's stretches and its search for moves.
        std::span<const std::string_view> baseLines;
        std::size_t* baseLineBytesLeft = nullptr;
    };

    // The merged lines; lines merged from several are held in `made`. `spare`, for each: a base
    // line one side removed and the other kept, standing only where the merge would otherwise
    // hold it fewer times than both sides do (that side moved a copy of a line held twice).
    // `order`, where given, places lines both sides put in at one point (else their bytes do).
    static std::vector<std::string_view> merge(std::span<const std::string_view> base, const Side& ours, const Side& theirs,
                                               std::deque<std::string>& made, std::vector<char>& spare,
                                               InsertionOrder* order = nullptr);

    // A hunk's lines paired as edits: (base line, side line) in order, none for a line removed or
    // put in; nothing where the hunk stands whole as a block.
    static std::optional<std::vector<std::pair<std::size_t, std::size_t>>> edits(std::span<const std::string_view> base,
                                                                  std::span<const std::string_view> side);

    // Whether pairing a hunk's line `edit` with its base line `line` is a guess: another line the
    // hunk wrote (no base line, by `baseHolds`) keeps as many of the base line's words (a
    // renumbered look-alike list: `5. second` may be `5. second step` or `6. second`).
    static bool pairingGuessed(std::span<const std::string_view> replaced, std::span<const std::string_view> written, std::size_t line,
                               std::size_t edit, std::span<const char> baseHolds, WordsOfLines& words);

    // Whether a line paired with a base line as its edit keeps more words of another base line
    // (`- [ ] buy zA0 milk` for `- [ ] milk`, where the base holds `- [ ] buy milk`): a join's
    // base may have lost or moved the look-alike the writer edited, so the pairing is a guess.
    // Compares within `bytesLeft`, spending them; past them, no pairing is a guess.
    static bool moreLikeAnother(std::string_view line, std::string_view edit, std::span<const std::string_view> baseLines, WordsOfLines& words,
                                std::size_t& bytesLeft);

    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    static constexpr std::size_t mostPairsAligned = 1024;
};

}  // namespace inkslate
