#include "sync/merge/LineWords.h"

#include <algorithm>
#include <cstddef>

#include "platform/UnicodeText.h"

namespace inkslate {

namespace {

bool whiteByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool asciiLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Appends one word, joined to the word before when both are white space: ICU keeps only runs of
// spaces together, a tab or a lone \r alone.
void append(std::vector<std::string_view>& words, std::string_view word) {
    auto white = [](std::string_view piece) {
        return std::all_of(piece.begin(), piece.end(), [](char c) { return whiteByte(static_cast<unsigned char>(c)); });
    };
    if (!words.empty() && white(word) && white(words.back())) {
        words.back() = std::string_view(words.back().data(), words.back().size() + word.size());
        return;
    }
    words.push_back(word);
}

// ICU's word rules for ASCII without ICU: letters, digits and '_' hold together, and so do a
// '.' or '\'' between two letters, and a '.', '\'', ',' or ';' between two digits.
void asciiWords(std::string_view body, std::vector<std::string_view>& words) {
    auto at = [&](std::size_t index) { return static_cast<unsigned char>(body[index]); };
    auto inWord = [&](std::size_t index) { return asciiLetter(at(index)) || asciiDigit(at(index)) || at(index) == '_'; };
    auto joins = [&](std::size_t mark) {
        if (mark + 1 >= body.size()) return false;
        const unsigned char before = at(mark - 1);
        const unsigned char after = at(mark + 1);
        const unsigned char c = at(mark);
        if (asciiLetter(before) && asciiLetter(after)) return c == '.' || c == '\'';
        if (asciiDigit(before) && asciiDigit(after)) return c == '.' || c == '\'' || c == ',' || c == ';';
        return false;
    };
    for (std::size_t from = 0; from < body.size();) {
        std::size_t to = from + 1;
        if (inWord(from)) {
            while (to < body.size() && (inWord(to) || joins(to))) to += inWord(to) ? 1 : 2;
        } else if (whiteByte(at(from))) {
            while (to < body.size() && whiteByte(at(to))) ++to;
        }
        append(words, body.substr(from, to - from));
        from = to;
    }
}

void unicodeWords(std::string_view body, std::vector<std::string_view>& words) {
    const std::vector<std::size_t> boundaries = UnicodeText::wordBoundaries(body);
    for (std::size_t at = 1; at < boundaries.size(); ++at)
        append(words, body.substr(boundaries[at - 1], boundaries[at] - boundaries[at - 1]));
}

}  // namespace

std::vector<std::string_view> LineWords::of(std::string_view text) {
    std::vector<std::string_view> words;
    // About a word and a space every few bytes: one allocation for most texts, however long.
    words.reserve(text.size() / 2 + 1);
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t newline = text.find('\n', from);
        const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        std::size_t bodyEnd = next;
        if (newline != std::string_view::npos) bodyEnd = newline > from && text[newline - 1] == '\r' ? newline - 1 : newline;
        const std::string_view body = text.substr(from, bodyEnd - from);
        if (std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            asciiWords(body, words);
        } else {
            unicodeWords(body, words);
        }
        if (bodyEnd < next) words.push_back(text.substr(bodyEnd, next - bodyEnd));
        from = next;
    }
    return words;
}

}  // namespace inkslate
