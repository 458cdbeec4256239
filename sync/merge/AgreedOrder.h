#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inkslate {

// The order of a merge's lines that both sides agree on. Two moves can cross (one side moves a
// line down past where the other moved another up, or next to a line the other moved away), and
// each put where its mover put it, the two lines stand in an order no text has. Such a line goes
// back where the side that left it in its place has it, within the order both sides agree on
// (where both changed the base's order alike, that order stands).
class AgreedOrder {
public:
    static constexpr std::int32_t none = -1;

    struct Line {
        // Its place in the base, ours and theirs, where it stands once in each (else none in all).
        std::int32_t at[3] = {none, none, none};
        // Put where it stands by the rules beyond git's, not by git's clean text.
        bool placed = false;
        // Placed, and moved by `mover` (0 ours, 1 theirs, 2 both): it may go elsewhere.
        bool movable = false;
        std::uint8_t mover = 0;
        // A line may stand just before this one without cutting into git's clean text.
        bool edgeBefore = false;
    };

    // The lines' new order, as their indices: the same order where nothing is to mend, or where
    // mending would cost more than `mostPairs` comparisons. `edgeAtEnd`: a line may end the text.
    static std::vector<std::size_t> of(const std::vector<Line>& lines, bool edgeAtEnd, std::size_t mostPairs = 50'000'000);
};

}  // namespace inkslate
