#pragma once

#include <string_view>
#include <vector>

namespace inkslate {

// The words the merge of a line compares: words as ICU's word boundaries find them (so a line
// of Chinese or Japanese is many words, and "don't" or "3.5" one), runs of white space, each
// other character alone, and each line end (\n or \r\n).
struct LineWords {
    // Slices of text that put together in order give it back; none ends inside a grapheme
    // cluster (an emoji sequence or a letter with its accents stays whole).
    static std::vector<std::string_view> of(std::string_view text);
};

}  // namespace inkslate
