#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace inkslate {

// The three-way merge of a note's text: what each of two sides made of a common base, merged by
// lines, and by words inside lines both sides edited in place. Changes at different places both
// stand; a change touching another's place keeps the order the sides saw (a line added above a
// line the other side rewrote stays above it); the same change on both sides counts once.
// Where the sides changed the same lines differently, both sides' lines stand whole (theirs
// first), so no line is lost or cut into pieces. Where both add at one place, theirs' additions
// come first: the caller picks which side is which so that both computers agree.
struct TextMerge {
    // Lines (with their line ends), as views into texts the caller keeps.
    using Lines = std::unordered_set<std::string_view>;

    // Always a merge by lines, however far a side is from the base (a new version pasted over
    // the whole note): each side's lines are compared with the base's by AnchoredDiff, and
    // maxEdits bounds each shortest script the merge makes, of lines or of a line's words;
    // past it, the lines or words in question stand whole.
    // `earlier`: lines the history held before the two sides parted, beyond the base (the texts
    // of each of several heads the base was merged from). A line both sides put in, at places
    // apart, is one line only where it came from those (it reached both sides from one
    // computer's typing); a line typed on both sides after they parted stands at both places.
    static std::string merge(std::string_view base, std::string_view ours, std::string_view theirs,
                             std::size_t maxEdits = defaultMaxEdits, const Lines& earlier = {});
    static constexpr std::size_t defaultMaxEdits = 2000;
};

}  // namespace inkslate
