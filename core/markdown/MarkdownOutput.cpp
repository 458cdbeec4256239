#include "core/markdown/MarkdownOutput.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/markdown/MarkdownSyntax.h"
#include "core/markdown/MarkdownTree.h"

namespace inkslate {

using namespace MarkdownSyntax;

namespace {

// The characters that escaped() does not copy as they are (a table for ASCII, the most of
// any text).
bool needsCare(char16_t c) {
    static constexpr auto ascii = [] {
        std::array<bool, 128> table{};
        for (char m : std::string_view("\\*`[]<~_\r&!")) table[static_cast<unsigned char>(m)] = true;
        return table;
    }();
    if (c < 0x80) return ascii[c];
    return c == u'\u2028' || c == u'\u2029' || c == u'\uFFFC';
}

}  // namespace

void MarkdownOutput::escaped(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Ordinary characters go out in one piece.
        std::size_t plain = i;
        while (plain < text.size() && !needsCare(text[plain])) ++plain;
        if (plain > i) {
            emit(text.substr(i, plain - i), Role::text);
            i = plain;
            continue;
        }
        std::size_t length = 1;
        char32_t c = codePointAt(text, i, &length);
        switch (c) {
            case U'\\': case U'*': case U'`': case U'[': case U']': case U'<': case U'~':
                emit(u'\\', Role::markup);
                emit(static_cast<char16_t>(c), Role::markup);
                break;
            case U'_': {
                bool inWord = i > 0 && i + 1 < text.size() && isLetterOrNumber(baseBefore(text, i)) &&
                              isLetterOrNumber(codePointAt(text, i + 1));
                if (!inWord) emit(u'\\', Role::markup);
                emit(u'_', inWord ? Role::bareUnderscore : Role::markup);
                break;
            }
            case U'\u2028': emit(u"<br>", Role::markup); break;
            case U'\r': case U'\u2029': emit(characterReference(c), Role::markup); break;
            case U'&':
                if (beginsCharacterReference(text, i)) emit(u'\\', Role::markup);
                emit(u'&', beginsCharacterReference(text, i) ? Role::markup : Role::text);
                break;
            case U'\uFFFC': break;  // an image character without an image
            case U'!':
                lastTextBang = out.size();
                emit(u'!', Role::text);
                break;
            default: emit(text.substr(i, length), Role::text); break;
        }
        i += length;
    }
}

void MarkdownOutput::whitespace(std::u16string_view text) {
    for (char16_t c : text) {
        if (c == u'\u2028') {
            emit(u"<br>", Role::markup);
        } else if (isForeignLineEnd(c)) {
            emit(characterReference(c), Role::markup);
        } else {
            emit(c, Role::text);
        }
    }
}

void MarkdownOutput::delimiter(std::u16string_view text, bool opener, int italicSpan) {
    delimiters.push_back({out.size(), text.size(), text[0], opener, italicSpan});
    emit(text, Role::delimiter);
}

void MarkdownOutput::replace(std::size_t at, std::size_t length, std::u16string_view text, Role role) {
    out.replace(at, length, text);
    if (lastTextBang != std::u16string::npos && lastTextBang >= at) lastTextBang = std::u16string::npos;
    if (!tracksRoles) return;
    roles.erase(roles.begin() + static_cast<std::ptrdiff_t>(at),
                roles.begin() + static_cast<std::ptrdiff_t>(at + length));
    roles.insert(roles.begin() + static_cast<std::ptrdiff_t>(at), text.size(), role);
    for (Delimiter& d : delimiters)
        if (d.position >= at + length) d.position = d.position + text.size() - length;
}

void MarkdownOutput::encode(std::vector<std::size_t> positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<char> starts(out.size() + 1, 0), ends(out.size() + 1, 0);
    for (std::size_t p : positions) {
        std::size_t length = 1;
        codePointAt(out, p, &length);
        starts[p] = 1;
        ends[p + length] = 1;
    }
    // One pass rebuilds the output; newIndex maps old positions to new ones for the delimiters.
    std::u16string rebuilt;
    std::vector<Role> rebuiltRoles;
    std::vector<std::size_t> newIndex(out.size() + 1, 0);
    for (std::size_t i = 0; i < out.size();) {
        newIndex[i] = rebuilt.size();
        std::size_t length = 1;
        if (starts[i]) {
            std::u16string reference = characterReference(codePointAt(out, i, &length));
            rebuilt += reference;
            rebuiltRoles.insert(rebuiltRoles.end(), reference.size(), Role::markup);
        } else if (roles[i] == Role::bareUnderscore && (ends[i] || starts[i + 1])) {
            // An underscore kept bare between letters could start emphasis once a neighbour
            // turns into a reference; escape it.
            rebuilt += u"\\_";
            rebuiltRoles.insert(rebuiltRoles.end(), 2, Role::markup);
        } else {
            rebuilt += out[i];
            rebuiltRoles.push_back(roles[i]);
        }
        for (std::size_t k = 1; k < length; ++k) newIndex[i + k] = rebuilt.size();
        i += length;
    }
    newIndex[out.size()] = rebuilt.size();
    for (Delimiter& d : delimiters) d.position = newIndex[d.position];
    out = std::move(rebuilt);
    roles = std::move(rebuiltRoles);
    lastTextBang = std::u16string::npos;
}

// A delimiter opens only when it is left-flanking and closes only when it is right-flanking,
// judged by the characters around its whole run. cmark-gfm looks through tildes when it takes
// those characters, so a run of them next to a delimiter does not count.
void MarkdownOutput::repairDelimiters() {
    auto space = [](char32_t c) { return c == U'\n' || MarkdownTree::isWhitespace(c); };
    auto punct = [](char32_t c) { return MarkdownTree::isPunctuation(c); };
    // Each round rewrites the characters that fail some delimiter; a rewritten character is
    // punctuation on both sides, so few rounds are needed.
    for (int round = 0; round < 8; ++round) {
        std::vector<std::size_t> failing;
        auto fix = [&](std::size_t position) {
            // U+FFFE and U+FFFF have no character reference that reads back as themselves.
            if (position < out.size() && roles[position] == Role::text && !isUnreferable(out[position]))
                failing.push_back(position);
        };
        for (const Delimiter& d : delimiters) {
            std::size_t start = d.position, end = d.position + d.length;
            while (start > 0 && roles[start - 1] == Role::delimiter && out[start - 1] == d.character) --start;
            while (end < out.size() && roles[end] == Role::delimiter && out[end] == d.character) ++end;
            while (start > 0 && out[start - 1] == u'~') --start;
            while (end < out.size() && out[end] == u'~') ++end;
            std::size_t beforeLength = 1;
            char32_t before = start == 0 ? U'\n' : codePointBefore(out, start, &beforeLength);
            char32_t after = end == out.size() ? U'\n' : codePointAt(out, end);
            bool left = !space(after) && (!punct(after) || space(before) || punct(before));
            bool right = !space(before) && (!punct(before) || space(after) || punct(after));
            bool underscore = d.character == u'_';
            bool canOpen = left && (!underscore || !right || punct(before));
            bool canClose = right && (!underscore || !left || punct(after));
            if (d.opener && !canOpen) {
                fix(space(after) ? end : start - beforeLength);
            } else if (!d.opener && !canClose) {
                fix(space(before) ? start - beforeLength : end);
            }
        }
        if (failing.empty()) return;
        encode(std::move(failing));
    }
}

}  // namespace inkslate
