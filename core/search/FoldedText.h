#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextRange.h"

namespace inkslate {

// A UTF-16 text folded for matching without regard to case or diacritical marks (full case
// folding of each character after canonical decomposition, combining marks dropped), with a
// map from every folded unit back to the character of the original it came from. Matches found
// in the folded text map back to the part of the original that compared equal, which may
// differ in length from what was searched for.
class FoldedText {
public:
    explicit FoldedText(std::u16string_view text);

    const std::u16string& folded() const { return folded_; }
    // The original range that folded [start, end) came from (end > start), including the
    // dropped marks that follow its last character.
    TextRange originalRange(std::size_t start, std::size_t end) const;

    // The folded form alone, for search terms.
    static std::u16string fold(std::u16string_view text);
    // The same, appended to out.
    static void appendFolded(std::u16string_view text, std::u16string& out);
    // The same appended to out one byte per unit, when every folded unit lies below U+0100;
    // false, with out as it was, when one does not.
    static bool appendFoldedNarrow(std::u16string_view text, std::string& out);
    // The same from UTF-8 (ill-formed sequences read as U+FFFD), written to the start of
    // buffer, which grows as needed and is reused from call to call; answers the folded part.
    static std::u16string_view fold(std::string_view utf8, std::u16string& buffer);

private:
    std::u16string folded_;
    std::vector<std::uint32_t> start_;  // per folded unit: start of its original character
    std::vector<std::uint32_t> end_;    // per folded unit: end of its original character
    std::size_t length_ = 0;
};

}  // namespace inkslate
