#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace inkslate {

// The inline Markdown of one paragraph as the inline writer builds it, with what it needs to
// make emphasis read back: where each delimiter stands and, while delimiters are present, what
// each output unit is. Part of the codec.
class MarkdownOutput {
public:
    // What a unit of the output is: plain text that may be rewritten as a character reference,
    // markup that must stay, an emphasis delimiter, or an underscore left unescaped because
    // letters surround it.
    enum class Role : unsigned char { markup, text, delimiter, bareUnderscore };

    struct Delimiter {
        std::size_t position;
        std::size_t length;
        char16_t character;
        bool opener;
        int italicSpan;  // the italic stretch of an italic delimiter, else -1
    };

    std::u16string out;
    // Roles are kept only where emphasis delimiters may need repair.
    bool tracksRoles = false;
    std::vector<Role> roles;
    std::vector<Delimiter> delimiters;
    std::size_t lastTextBang = std::u16string::npos;  // where escaped text last wrote a "!"

    void emit(std::u16string_view s, Role role) {
        out.append(s);
        if (tracksRoles) roles.insert(roles.end(), s.size(), role);
    }
    void emit(char16_t c, Role role) {
        out.push_back(c);
        if (tracksRoles) roles.push_back(role);
    }

    // Text with everything that Markdown reads as syntax escaped: \ * ` [ ] < ~ get a
    // backslash, an underscore too unless letters surround it, an ampersand that begins a
    // character reference too; U+2028 becomes "<br>", CR and U+2029 character references.
    void escaped(std::u16string_view text);
    // White space between styled text, written as it is but for line breaks and line ends.
    void whitespace(std::u16string_view text);
    // An emphasis delimiter ("*", "_", "**", "~~"), recorded for the repair.
    void delimiter(std::u16string_view text, bool opener, int italicSpan = -1);
    // Replaces length units at at by text, keeping roles and delimiter positions in step.
    void replace(std::size_t at, std::size_t length, std::u16string_view text, Role role);

    // Makes every delimiter open or close as written, as cmark-gfm judges flanking: where the
    // text beside a delimiter breaks the rules, that character is written as a character
    // reference, which reads back as the same character but counts as punctuation.
    void repairDelimiters();

private:
    // Rewrites the text characters at positions as character references.
    void encode(std::vector<std::size_t> positions);
};

}  // namespace inkslate
