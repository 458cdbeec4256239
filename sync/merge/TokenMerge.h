#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkslate {

// git's three-way merge one level down: a base line and two edits of it merged over their
// tokens by the same merge as lines (ThreeWayLines), so one rule holds at both levels.
struct TokenMerge {
    // Runs of letters and digits (words as ICU finds them, so a script written without spaces is
    // several words and no grapheme cluster is cut), runs of white space, every other character
    // alone, and the line end. Put together in order they give the line back.
    static std::vector<std::string_view> tokensOf(std::string_view line);

    // Whether a token is a word (letters and digits; other scripts' letters alike).
    static bool isWord(std::string_view token);
    // The tokens of a line that are words, in order.
    static std::vector<std::string_view> wordsOf(std::string_view line);

    // The merged line where git's merge of the tokens is clean; nothing where changes overlap or
    // touch, or put in two things at one point, or where a side kept fewer than half of the base
    // line's words (a line written over is no edit of it).
    static std::optional<std::string> merge(std::string_view base, std::string_view ours, std::string_view theirs);
};

}  // namespace inkslate
