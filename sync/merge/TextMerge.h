#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sync/merge/InsertionOrder.h"

namespace inkslate {

// The three-way merge of a note's text: what each of two sides made of a common base. Wherever
// git's line merge (`git merge-file`) merges the two cleanly, the result is its text, byte for
// byte (ThreeWayLines over LineDiff). Only in the stretches it would leave in conflict do rules
// beyond it apply: git's own rules one level down (ConflictMerge, TokenMerge) and a few passes
// (certain moves, lines both moved, the order all three texts agree on). Two versions of one
// thing stand whole in the order of their bytes, so the merge does not depend on which side is
// ours.
struct TextMerge {
    // Lines (with their line ends), as views into texts the caller keeps, each with the texts
    // that held it: a bit per text (the 64th and later share the last bit).
    using Lines = std::unordered_map<std::string_view, std::uint64_t>;
    // Adds a text's lines, as held by the text numbered `number`.
    static void addLines(std::string_view text, std::size_t number, Lines& lines);
    // Such lines, asked for only where they tell something (reading them may cost); `further`:
    // with those of a few generations before, asked only where a line both sides put in is not
    // among the others (a change before the parting removed it, and it reached both sides again).
    using LinesOnDemand = std::function<const Lines&(bool further)>;

    // Always a merge by lines, however far a side is from the base (a new version pasted over
    // the whole note).
    // `earlier`: lines the history held before the two sides parted, beyond the base (the texts
    // of each of several heads the base was merged from). A line both sides put in, at places
    // apart, is one line only where it came from those (it reached both sides from one
    // computer's typing, as git finds from the base it merges parted heads into); a line typed
    // on both sides after they parted stands at both places. Which of those texts held a line
    // tells lines that stood side by side from two versions of one line.
    // `earlierOnDemand`: where no `earlier` is given, those lines, asked for only where both sides
    // put in a line the base lacks; and lines held further back.
    // `joinedText`: the document's text at both sides' heads together, read only where both sides
    // put in lines at one point, which then stand in its order (see InsertionOrder).
    static std::string merge(std::string_view base, std::string_view ours, std::string_view theirs,
                             const Lines& earlier = {},
                             const LinesOnDemand& earlierOnDemand = {},
                             const InsertionOrder::TextOnDemand& joinedText = {});
};

}  // namespace inkslate
