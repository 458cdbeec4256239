#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sync/merge/TextIds.h"

namespace inkslate {

// How many of a line's words another keeps, asked of one merge's lines many times: the
// look-alike checks compare an edit with every line its side did not keep. Each line is cut
// into tokens once (ICU's word rules cost, outside ASCII), and a line that shares too few words
// with another is passed over without diffing the two. A list item's marker (`- `, `12. `,
// `- [x] `) holds no words. Holds views: the lines outlive it.
class WordsOfLines {
public:
    // How many of `was`'s words `now` keeps in order, where that is at least half of them; 0
    // where it keeps fewer. A line of no words: 1 where `now` keeps all of it, 0 where it does
    // not or the line is blank (no line an edit is of), unless `blankToo`.
    std::size_t kept(std::string_view was, std::string_view now, bool blankToo = false);

private:
    struct Read {
        std::vector<std::uint32_t> tokens;  // ids in tokens_
        std::vector<char> isWord;
        std::vector<std::uint32_t> words;  // the words' ids, in order
        std::vector<std::uint32_t> sorted;  // and sorted
        bool blank = true;
    };
    // The line's id in lines_, its tokens read the first time.
    std::uint32_t read(std::string_view line);
    // At least as many words as any diff of the two lines keeps: the words they hold alike,
    // each as often, and where the lines are short the longest run of words both hold in order.
    std::size_t mostKept(const Read& was, const Read& now);

    TextIds lines_;
    TextIds tokens_;
    std::vector<Read> reads_;  // by the line's id in lines_
    std::vector<std::uint32_t> local_;  // scratch: a token's id within one comparison, + 1
};

}  // namespace inkslate
