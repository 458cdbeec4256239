#include "core/InlineMarkdownWriter.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/AttributeKeys.h"
#include "core/InlineMarkdownReader.h"
#include "core/MarkdownCodec.h"
#include "core/MarkdownSyntax.h"
#include "core/MarkdownTree.h"
#include "platform/Utf.h"

namespace inkslate::InlineMarkdownWriter {

namespace {

using namespace MarkdownSyntax;

// Declaration order follows the markers' kinds; rank() is the nesting rank.
enum class Kind { link, autolink, italic, code, bold, strikethrough, underline, mark };

struct Marker {
    Kind kind;
    std::u16string text;    // link destination, autolink address or italic delimiter
    std::size_t count = 0;  // backticks of a code span

    bool operator==(const Marker&) const = default;
    int rank() const {
        switch (kind) {
            case Kind::link: return 0;
            case Kind::bold: return 1;
            case Kind::italic: return 2;
            case Kind::strikethrough: return 3;
            case Kind::underline: return 4;
            case Kind::mark: return 5;
            case Kind::code: return 6;
            case Kind::autolink: return 7;
        }
        return 0;
    }
    bool literal() const { return kind == Kind::code || kind == Kind::autolink; }
};

struct Image {
    std::u16string source;
    std::u16string alt;
    std::optional<double> width;
};

struct Run {
    std::u16string text;
    std::vector<Marker> markers;
    std::optional<Image> image;
    int italicSpan = -1;  // which italic stretch the run belongs to, if any

    const Marker* find(Kind kind) const {
        for (const Marker& m : markers)
            if (m.kind == kind) return &m;
        return nullptr;
    }
    Marker* find(Kind kind) { return const_cast<Marker*>(std::as_const(*this).find(kind)); }
};

// Whether any key besides the paragraph keys could matter to the inline writer (a cheap,
// conservative test: unknown keys count too).
bool hasInlineAttributes(const Attributes& a) {
    for (const auto& [key, value] : a) {
        std::string_view name = key;
        if (name != ikBlock && name != ikDepth && name != ikChecked && name != ikCodeLanguage) return true;
    }
    return false;
}

bool isTrue(const Attributes& a, const char* key) {
    const bool* value = attributeAs<bool>(a, key);
    return value && *value;
}

// --- Runs ---------------------------------------------------------------------------------

// A destination that reads back as an autolink: a scheme of 2 to 32 characters, a colon, and
// no control character, space, "<" or ">". A character reference would be decoded on reading,
// so an ampersand that begins one rules the form out too.
bool isAutolinkAddress(std::u16string_view address) {
    std::size_t colon = address.find(u':');
    if (colon == std::u16string_view::npos || colon < 2 || colon > 32) return false;
    auto asciiLetter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    if (!asciiLetter(address[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char16_t c = address[i];
        if (!asciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'.' && c != u'-') return false;
    }
    for (std::size_t i = colon + 1; i < address.size(); ++i) {
        char16_t c = address[i];
        if (c <= 0x20 || c == 0x7F || c == u'<' || c == u'>') return false;
        if (c == u'&' && beginsCharacterReference(address, i)) return false;
    }
    return true;
}

std::vector<Run> makeRuns(const AttributedString& text, TextRange paragraph) {
    std::vector<Run> runs;
    const std::u16string& string = text.string();
    text.enumerateRuns(paragraph, [&](const Attributes& a, TextRange range) {
        std::vector<Marker> markers;
        if (const Url* url = attributeAs<Url>(a, linkAttributeKey)) {
            markers.push_back({Kind::link, utf16(url->text)});
        } else if (const std::string* text = attributeAs<std::string>(a, linkAttributeKey)) {
            markers.push_back({Kind::link, utf16(*text)});
        }
        if (isTrue(a, ikBold)) markers.push_back({Kind::bold, {}});
        if (isTrue(a, ikItalic)) markers.push_back({Kind::italic, u"*"});
        if (isTrue(a, ikStrikethrough)) markers.push_back({Kind::strikethrough, {}});
        if (isTrue(a, ikUnderline)) markers.push_back({Kind::underline, {}});
        if (isTrue(a, ikMark)) markers.push_back({Kind::mark, {}});
        bool code = isTrue(a, ikCode);
        std::vector<Marker> withoutCode;
        if (code) {
            withoutCode = markers;
            markers.push_back({Kind::code, {}, 1});
        }
        std::u16string_view characters = std::u16string_view(string).substr(range.location, range.length);

        if (const std::string* source = attributeAs<std::string>(a, ikImageSource)) {
            const std::string* alt = attributeAs<std::string>(a, ikImageAlt);
            const double* width = attributeAs<double>(a, ikImageWidth);
            Image image{utf16(*source), alt ? utf16(*alt) : std::u16string(),
                        width ? std::optional(*width) : std::nullopt};
            for (char16_t c : characters)
                if (c == MarkdownCodec::attachmentCharacter[0]) runs.push_back({{}, code ? withoutCode : markers, image});
            return;
        }
        std::u16string kept;
        for (char16_t c : characters)
            if (c != MarkdownCodec::attachmentCharacter[0]) kept += c;
        if (kept.empty()) return;
        if (!code) {
            runs.push_back({std::move(kept), std::move(markers), {}});
            return;
        }
        // A code span is written raw, and a CR or U+2029 in it would end the line; such a
        // character goes outside the span, where it can be written as a character reference.
        std::size_t start = 0;
        for (std::size_t i = 0; i <= kept.size(); ++i) {
            if (i < kept.size() && !isForeignLineEnd(kept[i])) continue;
            if (i > start) runs.push_back({kept.substr(start, i - start), markers, {}});
            if (i < kept.size()) runs.push_back({kept.substr(i, 1), withoutCode, {}});
            start = i + 1;
        }
    });
    return runs;
}

void markAutolinks(std::vector<Run>& runs) {
    for (std::size_t i = 0; i < runs.size();) {
        const Marker* link = runs[i].find(Kind::link);
        if (!link) {
            ++i;
            continue;
        }
        std::u16string address = link->text;
        std::size_t end = i + 1;
        while (end < runs.size()) {
            const Marker* next = runs[end].find(Kind::link);
            if (!next || next->text != address) break;
            ++end;
        }
        bool same = true;
        std::u16string joined;
        for (std::size_t k = i; k < end; ++k) {
            same = same && runs[k].markers == runs[i].markers && !runs[k].image;
            joined += runs[k].text;
        }
        if (same && joined == address && !runs[i].find(Kind::code) && isAutolinkAddress(address)) {
            Run merged{std::move(joined), runs[i].markers, {}};
            *merged.find(Kind::link) = {Kind::autolink, address};
            runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, runs.begin() + static_cast<std::ptrdiff_t>(end));
            runs[i] = std::move(merged);
            ++i;
        } else {
            i = end;
        }
    }
}

// Each span of runs sharing one marker kind (and payload) is handed to body.
template <typename Body>
void forEachSpan(std::vector<Run>& runs, Kind kind, const std::u16string* payload, Body body) {
    for (std::size_t i = 0; i < runs.size();) {
        auto holds = [&](const Run& run) {
            const Marker* m = run.find(kind);
            return m && (!payload || m->text == *payload);
        };
        if (!holds(runs[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < runs.size() && holds(runs[end])) ++end;
        body(i, end);
        i = end;
    }
}

// Italic is written with underscores unless the stretch touches a letter or digit outside it,
// as inside a word, where only asterisks work.
void chooseItalicDelimiters(std::vector<Run>& runs) {
    const std::u16string star = u"*";
    int span = 0;
    forEachSpan(runs, Kind::italic, &star, [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) runs[k].italicSpan = span;
        ++span;
        auto touches = [&](std::optional<char32_t> c) { return c && isLetterOrNumber(*c); };
        std::optional<char32_t> before, after;
        if (first > 0 && !runs[first - 1].text.empty())
            before = codePointBefore(runs[first - 1].text, runs[first - 1].text.size());
        if (end < runs.size() && !runs[end].text.empty()) after = codePointAt(runs[end].text, 0);
        if (touches(before) || touches(after)) return;
        for (std::size_t k = first; k < end; ++k) runs[k].find(Kind::italic)->text = u"_";
    });
}

void countCodeBackticks(std::vector<Run>& runs) {
    forEachSpan(runs, Kind::code, nullptr, [&](std::size_t first, std::size_t end) {
        std::size_t longest = 0, current = 0;
        for (std::size_t k = first; k < end; ++k)
            for (char16_t c : runs[k].text) {
                current = c == u'`' ? current + 1 : 0;
                longest = std::max(longest, current);
            }
        if (longest > 0)
            for (std::size_t k = first; k < end; ++k) runs[k].find(Kind::code)->count = longest + 1;
    });
}

// --- Output -------------------------------------------------------------------------------

// What each unit of the output is, for the delimiter repair at the end: plain text that may be
// rewritten as a character reference, markup that must stay, an emphasis delimiter, or an
// underscore left unescaped because letters surround it.
enum class Role : unsigned char { markup, text, delimiter, bareUnderscore };

struct Delimiter {
    std::size_t position;
    std::size_t length;
    char16_t character;
    bool opener;
    int italicSpan;  // the italic stretch of an italic delimiter, else -1
};

class Writer {
public:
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

    // Text with everything that Markdown reads as syntax escaped.
    static bool needsCare(char16_t c) {
        switch (c) {
            case u'\\': case u'*': case u'`': case u'[': case u']': case u'<': case u'~': case u'_':
            case u'\u2028': case u'\r': case u'\u2029': case u'&': case u'\uFFFC': case u'!':
                return true;
            default: return false;
        }
    }

    void escaped(std::u16string_view text) {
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
                    bool inWord = i > 0 && i + 1 < text.size() && isLetterOrNumber(codePointBefore(text, i)) &&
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

    void whitespace(std::u16string_view text) {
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

    void delimiter(std::u16string_view text, bool opener, int italicSpan = -1) {
        delimiters.push_back({out.size(), text.size(), text[0], opener, italicSpan});
        emit(text, Role::delimiter);
    }

    // Replaces length units at at by text, keeping roles and delimiter positions in step.
    void replace(std::size_t at, std::size_t length, std::u16string_view text, Role role);
    // Rewrites the text character at position as a character reference; answers whether it
    // could (markup stays as it is).
    bool encode(std::size_t position);
    void repairDelimiters();
};

void Writer::replace(std::size_t at, std::size_t length, std::u16string_view text, Role role) {
    out.replace(at, length, text);
    if (lastTextBang != std::u16string::npos && lastTextBang >= at) lastTextBang = std::u16string::npos;
    if (!tracksRoles) return;
    roles.erase(roles.begin() + static_cast<std::ptrdiff_t>(at),
                roles.begin() + static_cast<std::ptrdiff_t>(at + length));
    roles.insert(roles.begin() + static_cast<std::ptrdiff_t>(at), text.size(), role);
    for (Delimiter& d : delimiters)
        if (d.position >= at + length) d.position = d.position + text.size() - length;
}

bool Writer::encode(std::size_t position) {
    if (position >= out.size() || roles[position] != Role::text) return false;
    std::size_t length = 1;
    char32_t c = codePointAt(out, position, &length);
    // An underscore kept bare between letters could start emphasis once its neighbour turns
    // into a reference; escape it. The later position first, so the earlier stays valid.
    bool bareBefore = position > 0 && roles[position - 1] == Role::bareUnderscore;
    if (position + length < out.size() && roles[position + length] == Role::bareUnderscore)
        replace(position + length, 1, u"\\_", Role::markup);
    replace(position, length, characterReference(c), Role::markup);
    if (bareBefore) replace(position - 1, 1, u"\\_", Role::markup);
    return true;
}

// A delimiter opens only when it is left-flanking and closes only when it is right-flanking,
// judged by the characters around its whole run. cmark-gfm looks through tildes when it takes
// those characters, so a run of them next to a delimiter does not count. Where the text around
// a marker breaks the rules, a neighbouring character is written as a character reference,
// which reads back as the same character but counts as punctuation next to the delimiter.
void Writer::repairDelimiters() {
    auto space = [](char32_t c) { return c == U'\n' || MarkdownTree::isWhitespace(c); };
    auto punct = [](char32_t c) { return MarkdownTree::isPunctuation(c); };
    for (std::size_t round = 0; round < 4 * delimiters.size() + 4; ++round) {
        bool changed = false;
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
                changed = space(after) ? encode(end) : encode(start - beforeLength);
            } else if (!d.opener && !canClose) {
                changed = space(before) ? encode(start - beforeLength) : encode(end);
            }
            if (changed) break;
        }
        if (!changed) return;
    }
}

// --- Pieces of syntax ---------------------------------------------------------------------

std::u16string linkDestination(std::u16string_view destination) {
    bool angle = false;
    for (char16_t c : destination)
        if (c == u' ' || c == u'<' || c == u'>' || c < 0x20 || c == 0x7F) angle = true;
    std::u16string out;
    if (angle) out += u'<';
    for (std::size_t i = 0; i < destination.size(); ++i) {
        char16_t c = destination[i];
        if (angle && c == u'<') {
            out += u"%3C";
        } else if (angle && c == u'>') {
            out += u"%3E";
        } else if (!angle && (c == u'(' || c == u')')) {
            out += u'\\';
            out += c;
        } else if (c == u'\\') {
            out += u"\\\\";
        } else if (c == u'&' && beginsCharacterReference(destination, i)) {
            // Destinations are unescaped after their references are decoded, so a backslash
            // cannot protect an ampersand there; a reference for it can.
            out += u"&amp;";
        } else if (c == u'\n' || isForeignLineEnd(c)) {
            out += characterReference(c);
        } else {
            out += c;
        }
    }
    if (angle) out += u'>';
    return out;
}

std::u16string tagValue(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        if (c == u'&') {
            out += u"&amp;";
        } else if (c == u'"') {
            out += u"&quot;";
        } else if (c == u'>') {
            out += u"&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

// The display width as the tag writes it, rounded half away from zero; none when that is not
// a positive whole number the reader takes back.
std::optional<std::u16string> widthText(std::optional<double> width) {
    if (!width || !std::isfinite(*width)) return std::nullopt;
    double rounded = std::round(*width);
    if (rounded < 1) return std::nullopt;
    char buffer[400];
    int length = std::snprintf(buffer, sizeof buffer, "%.0f", rounded);
    return utf16(std::string_view(buffer, static_cast<std::size_t>(length)));
}

std::u16string imageMarkdown(const Image& image) {
    auto width = widthText(image.width);
    auto hasLineEnd = [](std::u16string_view s) {
        return std::any_of(s.begin(), s.end(), [](char16_t c) { return isForeignLineEnd(c); });
    };
    if (width && !hasLineEnd(image.source) && !hasLineEnd(image.alt))
        return u"<img src=\"" + tagValue(image.source) + u"\" alt=\"" + tagValue(image.alt) + u"\" width=\"" +
               *width + u"\">";
    // The alternative text is read back as inline Markdown, so anything that would form
    // markup there is escaped.
    std::u16string alt;
    for (std::size_t i = 0; i < image.alt.size(); ++i) {
        char16_t c = image.alt[i];
        if (c == u'\\' || c == u'[' || c == u']' || c == u'*' || c == u'_' || c == u'`' || c == u'<' ||
            c == u'~' || (c == u'&' && beginsCharacterReference(image.alt, i))) {
            alt += u'\\';
            alt += c;
        } else if (isForeignLineEnd(c)) {
            alt += characterReference(c);
        } else {
            alt += c;
        }
    }
    return u"![" + alt + u"](" + linkDestination(image.source) + u")";
}

// --- Writing ------------------------------------------------------------------------------

bool isSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

bool isWhitespaceRun(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (!u_isUWhiteSpace(static_cast<UChar32>(codePointAt(text, i, &length)))) return false;
        i += length;
    }
    return true;
}

struct OpenMarker {
    Marker marker;
    int italicSpan;
    std::size_t contentStart = 0;  // where a code span's content begins in the output
};

void writeOpener(Writer& w, OpenMarker& open) {
    const Marker& m = open.marker;
    switch (m.kind) {
        case Kind::link:
            // "!" right before "[" would turn the link into an image.
            if (!w.out.empty() && w.lastTextBang == w.out.size() - 1)
                w.replace(w.out.size() - 1, 1, u"\\!", Role::markup);
            w.emit(u'[', Role::markup);
            break;
        case Kind::autolink: w.emit(u'<', Role::markup); break;
        case Kind::italic: w.delimiter(m.text, true, open.italicSpan); break;
        case Kind::bold: w.delimiter(u"**", true); break;
        case Kind::strikethrough: w.delimiter(u"~~", true); break;
        case Kind::underline: w.emit(u"<u>", Role::markup); break;
        case Kind::mark: w.emit(u"<mark>", Role::markup); break;
        case Kind::code: w.emit(std::u16string(m.count, u'`'), Role::markup); break;
    }
    open.contentStart = w.out.size();
}

void writeCloser(Writer& w, const OpenMarker& open) {
    const Marker& m = open.marker;
    switch (m.kind) {
        case Kind::link: w.emit(u"](" + linkDestination(m.text) + u")", Role::markup); break;
        case Kind::autolink: w.emit(u'>', Role::markup); break;
        case Kind::italic: w.delimiter(m.text, false, open.italicSpan); break;
        case Kind::bold: w.delimiter(u"**", false); break;
        case Kind::strikethrough: w.delimiter(u"~~", false); break;
        case Kind::underline: w.emit(u"</u>", Role::markup); break;
        case Kind::mark: w.emit(u"</mark>", Role::markup); break;
        case Kind::code: {
            // Reading strips one space from both ends of a code span whose content begins and
            // ends with one (unless it is all spaces), so such content, and content next to
            // the backticks of a longer fence, is padded with one space on each side.
            std::u16string_view content = std::u16string_view(w.out).substr(open.contentStart);
            bool allSpaces = content.find_first_not_of(u' ') == std::u16string_view::npos;
            bool pad = m.count >= 2 ||
                       (!allSpaces && (content.front() == u' ' || content.back() == u' '));
            if (pad) {
                w.replace(open.contentStart, 0, u" ", Role::markup);
                w.emit(u' ', Role::markup);
            }
            w.emit(std::u16string(m.count, u'`'), Role::markup);
            break;
        }
    }
}


Writer render(const std::vector<Run>& runs) {
    Writer w;
    for (const Run& run : runs)
        w.tracksRoles = w.tracksRoles || run.find(Kind::bold) || run.find(Kind::italic) || run.find(Kind::strikethrough);
    std::vector<OpenMarker> open;
    std::u16string pending;
    auto isOpen = [&](const Marker& m) {
        return std::any_of(open.begin(), open.end(), [&](const OpenMarker& o) { return o.marker == m; });
    };
    auto closeFrom = [&](std::size_t position) {
        while (open.size() > position) {
            writeCloser(w, open.back());
            open.pop_back();
        }
    };

    for (const Run& run : runs) {
        bool literal = run.find(Kind::code) || run.find(Kind::autolink);
        if (!run.image && !literal && isWhitespaceRun(run.text)) {
            pending += run.text;
            continue;
        }
        std::size_t closeAt = open.size();
        for (std::size_t i = 0; i < open.size(); ++i)
            if (std::find(run.markers.begin(), run.markers.end(), open[i].marker) == run.markers.end()) {
                closeAt = i;
                break;
            }
        // Nothing opens inside a code span or an autolink, an autolink never runs on into the
        // next run, and a CR or U+2029 cannot stand raw inside a code span: close it first.
        bool opensSomething = std::any_of(run.markers.begin(), run.markers.end(),
                                          [&](const Marker& m) { return !isOpen(m); });
        bool pendingLineEnd = std::any_of(pending.begin(), pending.end(), [](char16_t c) { return isForeignLineEnd(c); });
        for (std::size_t i = 0; i < closeAt; ++i)
            if (open[i].marker.literal() &&
                (opensSomething || pendingLineEnd || open[i].marker.kind == Kind::autolink)) {
                closeAt = i;
                break;
            }
        closeFrom(closeAt);
        // White space that a code span spans is part of its raw content.
        bool insideLiteral = !open.empty() && open.back().marker.literal();
        if (insideLiteral) {
            w.emit(pending, Role::markup);
        } else {
            w.whitespace(pending);
        }
        pending.clear();
        std::u16string_view text = run.text;
        if (!literal) {
            std::size_t lead = 0;
            while (lead < text.size() && isSpaceOrTab(text[lead])) ++lead;
            w.whitespace(text.substr(0, lead));
            text.remove_prefix(lead);
        }
        for (const Marker& m : run.markers)
            if (!isOpen(m)) {
                open.push_back({m, m.kind == Kind::italic ? run.italicSpan : -1});
                writeOpener(w, open.back());
            }
        if (run.image) {
            w.emit(imageMarkdown(*run.image), Role::markup);
        } else if (literal) {
            w.emit(text, Role::markup);
        } else {
            std::size_t trail = text.size();
            while (trail > 0 && isSpaceOrTab(text[trail - 1])) --trail;
            w.escaped(text.substr(0, trail));
            pending = text.substr(trail);
        }
    }
    closeFrom(0);
    w.whitespace(pending);
    if (!w.delimiters.empty()) w.repairDelimiters();
    return w;
}

// The italic stretches whose asterisks run into a closer and an opener at once, as in "a***b"
// where bold closes and italic opens: such a run cannot be read back as written.
std::vector<int> italicsInMixedRuns(const Writer& w) {
    std::vector<int> spans;
    const auto& ds = w.delimiters;
    for (std::size_t i = 0; i < ds.size();) {
        std::size_t end = i + 1;
        while (end < ds.size() && ds[end].character == ds[i].character &&
               ds[end].position == ds[end - 1].position + ds[end - 1].length)
            ++end;
        bool opens = false, closes = false;
        for (std::size_t k = i; k < end; ++k) (ds[k].opener ? opens : closes) = true;
        if (opens && closes)
            for (std::size_t k = i; k < end; ++k)
                if (ds[k].italicSpan >= 0) spans.push_back(ds[k].italicSpan);
        i = end;
    }
    return spans;
}


// The inline content of text as the reader sees it: every character with its style, link and
// image attributes and nothing else.
AttributedString inlineContent(const AttributedString& text, TextRange paragraph) {
    static const char* const keys[] = {ikBold, ikItalic, ikUnderline, ikStrikethrough, ikCode, ikMark,
                                       ikImageSource, ikImageAlt, ikImageWidth, linkAttributeKey};
    AttributedString result;
    text.enumerateRuns(paragraph, [&](const Attributes& a, TextRange range) {
        Attributes kept;
        for (const char* key : keys)
            if (auto found = a.find(std::string_view(key)); found != a.end()) kept.insert(*found);
        result.append(std::u16string_view(text.string()).substr(range.location, range.length), kept);
    });
    return result;
}

bool readsBackAs(const std::u16string& markdown, const AttributedString& expected) {
    auto read = InlineMarkdownReader::parse(markdown);
    return read && inlineContent(*read, {0, read->length()}) == expected;
}

}  // namespace

std::u16string write(const AttributedString& text, TextRange paragraph) {
    // Most paragraphs are one run of unstyled text.
    if (paragraph.length == 0) return {};
    TextRange first;
    const Attributes& attributes = text.attributes(paragraph.location, &first);
    if (first.end() >= paragraph.end() && !hasInlineAttributes(attributes)) {
        Writer w;
        w.escaped(std::u16string_view(text.string()).substr(paragraph.location, paragraph.length));
        return std::move(w.out);
    }
    std::vector<Run> runs = makeRuns(text, paragraph);
    markAutolinks(runs);
    // Markers open in rising nesting rank, so that a lower rank encloses a higher one.
    for (Run& run : runs)
        std::stable_sort(run.markers.begin(), run.markers.end(),
                         [](const Marker& a, const Marker& b) { return a.rank() < b.rank(); });
    chooseItalicDelimiters(runs);
    countCodeBackticks(runs);
    Writer w = render(runs);
    // Where asterisks of different markers run together, those italic stretches take
    // underscores instead; the delimiter repair makes underscores work inside words too.
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool changed = false;
        for (int span : italicsInMixedRuns(w))
            for (Run& run : runs)
                if (run.italicSpan == span)
                    if (Marker* italic = run.find(Kind::italic); italic && italic->text != u"_") {
                        italic->text = u"_";
                        changed = true;
                    }
        if (!changed) break;
        w = render(runs);
    }
    // Asterisk italics inside or beside bold asterisks can still pair up differently on
    // reading. Such a paragraph is read back, and written with underscore italics where that
    // is what reads back as the text.
    bool starItalic = false, bold = false;
    for (const Delimiter& d : w.delimiters) {
        starItalic = starItalic || (d.italicSpan >= 0 && d.character == u'*');
        bold = bold || (d.italicSpan < 0 && d.character == u'*');
    }
    if (starItalic && bold) {
        AttributedString expected = inlineContent(text, paragraph);
        if (!readsBackAs(w.out, expected)) {
            for (Run& run : runs)
                if (Marker* italic = run.find(Kind::italic)) italic->text = u"_";
            Writer underscores = render(runs);
            if (readsBackAs(underscores.out, expected)) return std::move(underscores.out);
        }
    }
    return std::move(w.out);
}

}  // namespace inkslate::InlineMarkdownWriter
