#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkslate {

// Unicode helpers on ICU, for UTF-16 text unless a function says otherwise.
namespace UnicodeText {

// Whether two texts are equal under canonical equivalence (composed and decomposed forms of
// the same characters compare equal).
bool canonicallyEqual(std::u16string_view a, std::u16string_view b);

// Normalisation forms C and D.
std::u16string nfc(std::u16string_view text);
std::u16string nfd(std::u16string_view text);

// The UTF-16 offsets at which extended grapheme clusters start, followed by the text's length.
// An empty text gives {0}.
std::vector<std::size_t> graphemeBoundaries(std::u16string_view text);

// The UTF-16 offset at which grapheme cluster number `count` (from zero) starts, or none when
// the text has no more than count clusters. Walks only so far, so it stays cheap on a long text.
std::optional<std::size_t> graphemeStart(std::u16string_view text, std::size_t count);

// The byte offsets of UTF-8 text at which words start as ICU's word boundaries find them (with
// its dictionaries for scripts written without spaces), followed by the text's length. Only
// offsets where a grapheme cluster starts too: a word never ends inside a cluster. An empty
// text gives {0}.
std::vector<std::size_t> wordBoundaries(std::string_view utf8);

}  // namespace UnicodeText

}  // namespace inkslate
