#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace inkslate {

// The three-way merge of a note's text: what each of two sides made of a common base. Wherever
// git's line merge (`git merge-file`) merges the two cleanly, the result is its text, byte for
// byte (ThreeWayLines over LineDiff). Only in the stretches it would leave in conflict do rules
// beyond it apply (ConflictMerge): lines both sides edited in place merge by words where their
// changes keep apart, words put in at one point stand whole one after the other, a line one side
// moved out of the stretch takes the other's edit where it went; everything else stands whole,
// theirs first, so no line is lost or cut into pieces. Where both add at one place, theirs'
// additions come first: the caller picks which side is which so that both computers agree.
struct TextMerge {
    // Lines (with their line ends), as views into texts the caller keeps.
    using Lines = std::unordered_set<std::string_view>;
    // Such lines, asked for only where they tell something (reading them may cost).
    using LinesOnDemand = std::function<const Lines&()>;

    // Always a merge by lines, however far a side is from the base (a new version pasted over
    // the whole note). maxEdits bounds the script of a line's words: past it, the line stands
    // whole.
    // `earlier`: lines the history held before the two sides parted, beyond the base (the texts
    // of each of several heads the base was merged from). A line both sides put in, at places
    // apart, is one line only where it came from those (it reached both sides from one
    // computer's typing, as git finds from the base it merges parted heads into); a line typed
    // on both sides after they parted stands at both places.
    // `earlierOnDemand`, where no `earlier` is given: those lines, asked for only where both sides
    // put in a line the base lacks.
    static std::string merge(std::string_view base, std::string_view ours, std::string_view theirs,
                             std::size_t maxEdits = defaultMaxEdits, const Lines& earlier = {},
                             const LinesOnDemand& earlierOnDemand = {});
    static constexpr std::size_t defaultMaxEdits = 2000;
};

}  // namespace inkslate
