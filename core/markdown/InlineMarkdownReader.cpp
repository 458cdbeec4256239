#include "core/markdown/InlineMarkdownReader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/FixedPattern.h"
#include "core/markdown/InlineStyle.h"
#include "core/markdown/MarkdownCodec.h"
#include "core/markdown/MarkdownSyntax.h"
#include "core/markdown/MarkdownTree.h"
#include "platform/IcuRegex.h"
#include "platform/Utf.h"

namespace inkslate::InlineMarkdownReader {

namespace {

const IcuRegex& imageTagPattern() {
    static const IcuRegex pattern =
        compileFixedPattern(R"(^<img\b([^>]*)/?>$)", static_cast<int>(IcuRegex::Option::CaseInsensitive));
    return pattern;
}

const IcuRegex& tagAttributePattern() {
    static const IcuRegex pattern = compileFixedPattern(R"re((\w+)\s*=\s*"([^"]*)")re");
    return pattern;
}

// Appends the styled text to output, after dropping the first skip units of it.
struct Builder {
    explicit Builder(AttributedString& output, std::size_t skip = 0) : output(output), skip(skip) {}

    AttributedString& output;
    std::size_t skip;
    std::size_t produced = 0;  // units of styled text, the dropped ones included
    std::set<InlineStyle> htmlStyles;
    std::u16string decoded;  // reused for each literal

    void appendUtf8(std::string_view text, const Attributes& attributes) {
        decoded.clear();
        appendUtf16(decoded, text);
        appendText(decoded, attributes);
    }

    void appendText(std::u16string_view text, const Attributes& attributes) {
        produced += text.size();
        if (skip > 0) {
            std::size_t dropped = std::min(skip, text.size());
            text.remove_prefix(dropped);
            skip -= dropped;
            if (text.empty()) return;
        }
        if (htmlStyles.empty()) {
            output.append(text, attributes);
            return;
        }
        Attributes styled = attributes;
        for (InlineStyle style : htmlStyles) styled.insert_or_assign(key(style), true);
        output.append(text, styled);
    }
};

void replaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
    for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::u16string lowercasedAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

// A display width: the whole value is a C-locale number, finite and above zero. Anything else
// ("320px", "nan", "inf", "1e400", "-5") leaves the image without a width.
std::optional<double> parseWidth(std::u16string_view value) {
    std::string text = utf8(value);
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    if (first == last || *first == '-' || *first == '+') return std::nullopt;
    double width = 0;
    auto [end, error] = std::from_chars(first, last, width);
    if (error != std::errc() || end != last || !std::isfinite(width) || width <= 0) return std::nullopt;
    return width;
}

void appendImageTag(std::u16string_view raw, const Attributes& attributes, Builder& builder) {
    auto tag = imageTagPattern().firstMatch(raw);
    if (!tag) {
        builder.appendText(raw, attributes);
        return;
    }
    std::u16string_view part;
    if (tag->groups[0]) part = raw.substr(tag->groups[0]->location, tag->groups[0]->length);
    std::map<std::u16string, std::u16string> values;
    for (const RegexMatch& match : tagAttributePattern().allMatches(part)) {
        std::u16string name = lowercasedAscii(part.substr(match.groups[0]->location, match.groups[0]->length));
        std::u16string value(part.substr(match.groups[1]->location, match.groups[1]->length));
        // "&amp;" last, so that an escaped "&amp;quot;" comes back as "&quot;".
        replaceAll(value, u"&quot;", u"\"");
        replaceAll(value, u"&gt;", u">");
        replaceAll(value, u"&amp;", u"&");
        values.insert_or_assign(std::move(name), std::move(value));
    }
    Attributes image = attributes;
    auto value = [&](const char16_t* name) {
        auto found = values.find(name);
        return found == values.end() ? std::string() : utf8(found->second);
    };
    image.insert_or_assign(ikImageSource, value(u"src"));
    image.insert_or_assign(ikImageAlt, value(u"alt"));
    if (auto width = values.find(u"width"); width != values.end())
        if (auto parsed = parseWidth(width->second)) image.insert_or_assign(ikImageWidth, *parsed);
    builder.appendText(MarkdownCodec::attachmentCharacter, image);
}

void appendHTML(std::string_view rawUtf8, const Attributes& attributes, Builder& builder) {
    std::u16string raw = utf16(rawUtf8);
    std::u16string_view trimmed = raw;
    auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; };
    while (!trimmed.empty() && isSpace(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && isSpace(trimmed.back())) trimmed.remove_suffix(1);
    std::u16string tag = lowercasedAscii(trimmed);
    if (tag == u"<u>") {
        builder.htmlStyles.insert(InlineStyle::underline);
    } else if (tag == u"</u>") {
        builder.htmlStyles.erase(InlineStyle::underline);
    } else if (tag == u"<mark>") {
        builder.htmlStyles.insert(InlineStyle::mark);
    } else if (tag == u"</mark>") {
        builder.htmlStyles.erase(InlineStyle::mark);
    } else if (tag == u"<br>" || tag == u"<br/>" || tag == u"<br />") {
        builder.appendText(MarkdownCodec::lineSeparator, attributes);
    } else {
        appendImageTag(raw, attributes, builder);
    }
}

// Walks the children of paragraph in document order. Each container passes a copy of its
// attributes, extended by its own, to its children. The walk keeps its own stack, so that
// deeply nested emphasis in a note cannot exhaust the call stack.
void appendChildren(MarkdownTree::Node paragraph, const Attributes& base, Builder& builder) {
    struct Level {
        MarkdownTree::Node next;  // the next child to visit on this level
        Attributes attributes;
    };
    std::vector<Level> stack;
    stack.push_back({paragraph.firstChild(), base});
    while (!stack.empty()) {
        MarkdownTree::Node node = stack.back().next;
        if (!node) {
            stack.pop_back();
            continue;
        }
        stack.back().next = node.next();
        const Attributes& attributes = stack.back().attributes;
        auto descend = [&](const char* key, AttributeValue value) {
            Attributes extended = attributes;
            if (key) extended.insert_or_assign(key, std::move(value));
            stack.push_back({node.firstChild(), std::move(extended)});
        };
        using Kind = MarkdownTree::Kind;
        switch (node.kind()) {
            case Kind::text:
                builder.appendUtf8(node.literal(), attributes);
                break;
            case Kind::code: {
                Attributes code = attributes;
                code.insert_or_assign(ikCode, true);
                builder.appendUtf8(node.literal(), code);
                break;
            }
            case Kind::emphasis: descend(ikItalic, true); break;
            case Kind::strong: descend(ikBold, true); break;
            case Kind::strikethrough: descend(ikStrikethrough, true); break;
            case Kind::link:
                // A destination that is no address leaves the text without a link.
                if (auto url = Url::parse(node.url())) {
                    descend(linkAttributeKey, *url);
                } else {
                    descend(nullptr, false);
                }
                break;
            case Kind::image: {
                Attributes image = attributes;
                image.insert_or_assign(ikImageSource, std::string(node.url()));
                image.insert_or_assign(ikImageAlt, node.plainText());
                builder.appendText(MarkdownCodec::attachmentCharacter, image);
                break;
            }
            case Kind::htmlInline: appendHTML(node.literal(), attributes, builder); break;
            case Kind::softBreak:
            case Kind::lineBreak: builder.appendText(u" ", attributes); break;
            case Kind::otherInline: builder.appendUtf8(node.plainText(), attributes); break;
            default: descend(nullptr, false); break;
        }
    }
}

// The text alone of what appendChildren appends: images as U+FFFC, "<br>" as U+2028, style
// tags as nothing.
void appendPlainChildren(MarkdownTree::Node paragraph, std::u16string& out) {
    std::vector<MarkdownTree::Node> stack{paragraph.firstChild()};
    while (!stack.empty()) {
        MarkdownTree::Node node = stack.back();
        if (!node) {
            stack.pop_back();
            continue;
        }
        stack.back() = node.next();
        using Kind = MarkdownTree::Kind;
        switch (node.kind()) {
            case Kind::text:
            case Kind::code: appendUtf16(out, node.literal()); break;
            case Kind::image: out += MarkdownCodec::attachmentCharacter; break;
            case Kind::htmlInline: {
                AttributedString html;
                Builder builder(html);
                appendHTML(node.literal(), {}, builder);
                out += html.string();
                break;
            }
            case Kind::softBreak:
            case Kind::lineBreak: out += u' '; break;
            case Kind::otherInline: appendUtf16(out, node.plainText()); break;
            default: stack.push_back(node.firstChild()); break;
        }
    }
}

// One piece of content read without the parser: text as it stands, a code span's code,
// emphasised text, or a link's text.
struct TextPiece {
    std::u16string_view text;
    bool code = false;
    const char* style = nullptr;                  // ikBold or ikItalic
    std::optional<std::u16string_view> link;  // a link's destination
};

bool isAsciiAlphanumeric(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Whether content, alone on a line, can only be a paragraph as far as its first characters
// go: no heading, list item, rule, quote or fence begins it. (A link reference definition may:
// read on its own it is no paragraph, and the codec then reads it escaped, which gives the
// text as it stands.) Only one line is read, so neither a table nor a setext heading can form.
bool beginsOnlyAParagraph(std::u16string_view content) {
    const char16_t first = content.front();
    auto breaksAt = [&](std::size_t at) { return at == content.size() || content[at] == u' ' || content[at] == u'\t'; };
    switch (first) {
        case u'>': return false;
        case u'#': {
            std::size_t hashes = 0;
            while (hashes < content.size() && content[hashes] == u'#') ++hashes;
            return hashes > 6 || !breaksAt(hashes);
        }
        case u'-':
        case u'+':
            if (breaksAt(1)) return false;  // a list item
            if (first == u'-' && content.find_first_not_of(u"- \t") == std::u16string_view::npos) return false;  // a rule
            return true;
        default: break;
    }
    if (first >= u'0' && first <= u'9') {
        std::size_t digits = 0;
        while (digits < content.size() && content[digits] >= u'0' && content[digits] <= u'9') ++digits;
        // An ordered list item.
        return !(digits <= 9 && digits < content.size() && (content[digits] == u'.' || content[digits] == u')') &&
                 breaksAt(digits + 1));
    }
    return !content.starts_with(u"```");  // a code fence
}

// The first occurrence of a needle at or after a position, searched for once for all the
// positions before it: a line of many "[" or "<!--" that close nowhere is searched once.
class NextMatch {
public:
    NextMatch(std::u16string_view text, std::u16string_view needle) : text_(text), needle_(needle) {}

    std::size_t at(std::size_t position) {
        if (!searched_ || position < from_ || (found_ != std::u16string_view::npos && found_ < position)) {
            found_ = text_.find(needle_, position);
            from_ = position;
            searched_ = true;
        }
        return found_;
    }

private:
    std::u16string_view text_, needle_;
    bool searched_ = false;
    std::size_t from_ = 0, found_ = 0;
};

// What reading one line looks ahead for.
struct Lookahead {
    explicit Lookahead(std::u16string_view content) : bracket(content, u"]"), commentEnd(content, u"-->") {}
    NextMatch bracket, commentEnd;
};

bool splitText(std::u16string_view content, std::size_t from, std::size_t to, bool nested, Lookahead& ahead,
               std::vector<TextPiece>* out);

// Where markup that starts at text[at] (a "<") ends when the parser gives its characters as
// they stand, whether or not it takes them for HTML: a comment, a tag other than the four the
// reader styles or shows, or a "<" that begins neither. Zero where it may give anything else.
// A comment runs to the first "-->" of the line (text is the line up to where markup may
// reach).
std::size_t plainMarkupEnd(std::u16string_view text, std::size_t at, Lookahead& ahead) {
    constexpr auto none = std::u16string_view::npos;
    if (text.substr(at).starts_with(u"<!--")) {
        const std::size_t close = ahead.commentEnd.at(at + 4);
        if (close == none) return at + 1;  // no comment: the "<" is text
        if (close + 3 > text.size()) return 0;  // it would swallow a code span
        const std::u16string_view inner = text.substr(at + 4, close - at - 4);
        // Such a comment is one for every reading of the rules.
        if (inner.starts_with(u'>') || inner.find(u'-') != none) return 0;
        return close + 3;
    }
    const std::size_t end = text.find(u'>', at + 1);
    if (end == none) return 0;
    const std::u16string_view inner = text.substr(at + 1, end - at - 1);
    if (inner.starts_with(u'!') || inner.starts_with(u'?') || inner.find(u'<') != none) return 0;
    // Without white space, a scheme or an at sign could make it an address.
    if (inner.find_first_of(u" \t") == none && inner.find_first_of(u":@") != none) return 0;
    // A quoted value could hold the ">" that ends the tag.
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != u'"' && inner[i] != u'\'') continue;
        i = inner.find(inner[i], i + 1);
        if (i == none) return 0;
    }
    std::u16string name;
    for (std::size_t i = inner.starts_with(u'/') ? 1 : 0; i < inner.size() && isAsciiAlphanumeric(inner[i]); ++i)
        name += static_cast<char16_t>(inner[i] >= u'A' && inner[i] <= u'Z' ? inner[i] - u'A' + u'a' : inner[i]);
    if (name == u"u" || name == u"mark" || name == u"br" || name == u"img") return 0;
    // Taken for a tag or not, its characters then read as they stand.
    Lookahead innerAhead(inner);
    return splitText(inner, 0, inner.size(), true, innerAhead, nullptr) ? end + 1 : 0;
}

// How a character beside a delimiter run counts for the parser's flanking rules (the line's
// start and end count as white space). A lone surrogate counts as nothing known.
enum class Flank { space, punctuation, other, unknown };

Flank flankBefore(std::u16string_view content, std::size_t at) {
    if (at == 0) return Flank::space;
    const char32_t c = MarkdownSyntax::codePointBefore(content, at);
    if (c >= 0xD800 && c <= 0xDFFF) return Flank::unknown;
    return MarkdownTree::isWhitespace(c) ? Flank::space : MarkdownTree::isPunctuation(c) ? Flank::punctuation : Flank::other;
}

Flank flankAt(std::u16string_view content, std::size_t at) {
    if (at >= content.size()) return Flank::space;
    const char32_t c = MarkdownSyntax::codePointAt(content, at);
    if (c >= 0xD800 && c <= 0xDFFF) return Flank::unknown;
    return MarkdownTree::isWhitespace(c) ? Flank::space : MarkdownTree::isPunctuation(c) ? Flank::punctuation : Flank::other;
}

// Emphasis read without the parser is a run of one or two asterisks or underscores that
// only opens, then text free of that character, then a run as long that only closes. A
// delimiter run opens alone where white space lies before it and anything but white space
// after it, or punctuation before it and neither white space nor punctuation after it; it
// closes alone the other way round. None of these runs can pair otherwise, so the pairs are
// the parser's.
bool opensAlone(Flank before, Flank after) {
    return (before == Flank::space && (after == Flank::other || after == Flank::punctuation)) ||
           (before == Flank::punctuation && after == Flank::other);
}

bool closesAlone(Flank before, Flank after) { return opensAlone(after, before); }

// The characters splitText looks at; all others are passed over.
constexpr std::string_view specialCharacters = "\\~&<[]*_";

// The first position in [i, to) of a character splitText looks at, or to. Sixteen units at a
// time where SSE2 is there (every x86-64): they are packed into bytes, those above U+00FF
// saturating to values that are no such character.
std::size_t nextSpecial(std::u16string_view text, std::size_t i, std::size_t to) {
    static constexpr auto special = [] {
        std::array<bool, 128> table{};
        for (char c : specialCharacters) table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    auto isSpecial = [&](std::size_t at) { return text[at] < 0x80 && special[text[at]]; };
    // Markup often lies close: the first few units are looked at one by one.
    for (const std::size_t near = std::min(to, i + 8); i < near; ++i) {
        if (isSpecial(i)) return i;
    }
#if defined(__SSE2__)
    for (; i + 16 <= to; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 8));
        const __m128i bytes = _mm_packus_epi16(low, high);
        __m128i hits = _mm_setzero_si128();
        for (char c : specialCharacters) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    while (i < to && !isSpecial(i)) ++i;
    return i;
}

// Splits content[from, to) (text outside code spans) into plain text, emphasis and links as
// the parser reads them, appending the pieces to out (when given); false when it holds
// anything else the parser reads: an escape, strikethrough, a character reference, markup
// that plainMarkupEnd does not pass, a bracket that closes before "(" outside a link, emphasis
// or a link other than described (see opensAlone; a link's text is plain and its destination
// plain too, without white space, parentheses, quotes, escapes or references). An underscore
// between ASCII letters or digits neither opens nor closes emphasis. Nested text (emphasised,
// a link's or a tag's) holds plain text alone.
bool splitText(std::u16string_view content, std::size_t from, std::size_t to, bool nested, Lookahead& ahead,
               std::vector<TextPiece>* out) {
    constexpr auto none = std::u16string_view::npos;
    const std::u16string_view text = content.substr(0, to);
    std::size_t plain = from;  // where the current stretch of plain text starts
    auto flush = [&](std::size_t end) {
        // The fields are set one by one: a piece built whole and copied in is stored, then
        // loaded again at another width, which stalls the processor on this hot path.
        if (out && end > plain) out->emplace_back().text = std::u16string_view(content.data() + plain, end - plain);
    };
    for (std::size_t i = from; i < to; ++i) {
        i = nextSpecial(text, i, to);
        if (i == to) break;
        switch (text[i]) {
            case u'\\':
            case u'~': return false;
            case u'&':
                // Only an ampersand that can begin a character reference means anything.
                if (MarkdownSyntax::beginsCharacterReference(text, i)) return false;
                break;
            case u'<': {
                const std::size_t end = plainMarkupEnd(text, i, ahead);
                if (end == 0) return false;
                i = end - 1;
                break;
            }
            case u']':
                // With no definitions in a line, only an inline link or image makes anything
                // of brackets.
                if (i + 1 < to && text[i + 1] == u'(') return false;
                break;
            case u'[': {
                if (nested) break;
                std::size_t close = ahead.bracket.at(i + 1);
                if (close >= to) close = none;
                // Brackets that close before no "(" are text; so is a "[" before another one.
                if (close == none || close + 1 >= to || text[close + 1] != u'(') break;
                const std::u16string_view label = text.substr(i + 1, close - i - 1);
                if (label.find(u'[') != none) break;
                const std::size_t paren = text.find(u')', close + 2);
                if ((i > 0 && text[i - 1] == u'!') || label.empty() || paren == none) return false;
                const std::u16string_view destination = text.substr(close + 2, paren - close - 2);
                for (char16_t c : destination) {
                    switch (c) {
                        case u'<': case u'>': case u'(': case u')': case u'\\': case u'&': case u'`': case u'"':
                        case u'\'': case 0x7F: return false;
                        default:
                            if (c <= u' ') return false;
                    }
                }
                flush(i);
                const std::size_t first = out ? out->size() : 0;
                if (!splitText(content, i + 1, close, true, ahead, out)) return false;
                for (std::size_t k = first; out && k < out->size(); ++k) (*out)[k].link = destination;
                i = paren;
                plain = paren + 1;
                break;
            }
            case u'*':
            case u'_': {
                const char16_t marker = text[i];
                std::size_t run = i;
                while (run < to && text[run] == marker) ++run;
                run -= i;
                const Flank before = flankBefore(content, i), after = flankAt(content, i + run);
                // Underscores between letters or digits neither open nor close.
                if (marker == u'_' && i > from && i + run < to && before == Flank::other && after == Flank::other) {
                    i += run - 1;
                    break;
                }
                if (nested || run > 2 || !opensAlone(before, after)) return false;
                const std::size_t closer = text.find(marker, i + run);
                if (closer == none) return false;
                std::size_t closerEnd = closer;
                while (closerEnd < to && text[closerEnd] == marker) ++closerEnd;
                if (closerEnd - closer != run || !closesAlone(flankBefore(content, closer), flankAt(content, closerEnd)))
                    return false;
                flush(i);
                const std::size_t first = out ? out->size() : 0;
                if (!splitText(content, i + run, closer, true, ahead, out)) return false;
                for (std::size_t k = first; out && k < out->size(); ++k) (*out)[k].style = run == 2 ? ikBold : ikItalic;
                i = closerEnd - 1;
                plain = closerEnd;
                break;
            }
            default: break;
        }
    }
    flush(to);
    return true;
}

// Splits content into code spans and the pieces of the text around them (see splitText) as
// the parser does, or answers false when the content holds anything else the parser reads
// (see splitText and beginsOnlyAParagraph). A code span runs from a run of backticks to the next run of the same length (what lies inside
// is taken as it stands); its code loses one space at each end when it has both and is not all
// spaces. A run without such a partner is text.
bool splitTextAndCodeSpans(std::u16string_view content, std::vector<TextPiece>& pieces) {
    if (content.empty()) return false;
    if (content.front() <= u' ' || content.back() <= u' ' || !beginsOnlyAParagraph(content)) return false;
    // The parser replaces NUL even inside code; lines hold no line ends.
    for (char16_t c : content) {
        if (c <= u'\r' && (c == 0 || c == u'\r' || c == u'\n')) return false;
    }
    pieces.clear();
    const std::size_t firstBacktick = content.find(u'`');
    Lookahead ahead(content);
    if (firstBacktick == std::u16string_view::npos) return splitText(content, 0, content.size(), false, ahead, &pieces);
    auto runAt = [&](std::size_t at) {
        std::size_t end = at;
        while (end < content.size() && content[end] == u'`') ++end;
        return end - at;
    };
    // Run lengths found to have no partner further on: a later run of that length has none
    // either, so no line is searched to its end twice for one length.
    constexpr std::size_t longestRun = 32;
    std::array<bool, longestRun + 1> unmatched{};
    std::size_t textStart = 0;
    for (std::size_t i = firstBacktick; i < content.size();) {
        if (content[i] != u'`') {
            ++i;
            continue;
        }
        const std::size_t open = runAt(i);
        if (open > longestRun) return false;  // rare: left to the parser
        std::size_t close = std::u16string_view::npos;
        if (!unmatched[open]) {
            for (std::size_t j = i + open; j < content.size();) {
                if (content[j] != u'`') {
                    ++j;
                    continue;
                }
                const std::size_t run = runAt(j);
                if (run == open) {
                    close = j;
                    break;
                }
                j += run;
            }
            if (close == std::u16string_view::npos) unmatched[open] = true;
        }
        if (close == std::u16string_view::npos) {
            i += open;
            continue;
        }
        if (i > textStart && !splitText(content, textStart, i, false, ahead, &pieces)) return false;
        std::u16string_view code = content.substr(i + open, close - i - open);
        if (code.size() >= 2 && code.front() == u' ' && code.back() == u' ' &&
            code.find_first_not_of(u' ') != std::u16string_view::npos)
            code = code.substr(1, code.size() - 2);
        pieces.push_back(TextPiece{code, true, nullptr, std::nullopt});
        i = close + open;
        textStart = i;
    }
    return textStart == content.size() || splitText(content, textStart, content.size(), false, ahead, &pieces);
}

}  // namespace

bool appendTextAndCodeSpans(std::u16string_view content, const Attributes& base, AttributedString& out) {
    thread_local std::vector<TextPiece> pieces;
    if (!splitTextAndCodeSpans(content, pieces)) return false;
    // The styled attributes, made when first needed.
    std::optional<Attributes> code, bold, italic;
    auto with = [&](std::optional<Attributes>& attributes, const char* key) -> const Attributes& {
        if (!attributes) {
            attributes = base;
            attributes->insert_or_assign(key, true);
        }
        return *attributes;
    };
    for (const TextPiece& piece : pieces) {
        if (piece.code) {
            out.append(piece.text, with(code, ikCode));
        } else if (piece.link) {
            // A destination that is no address leaves the text without a link.
            Attributes linked = base;
            if (auto url = Url::parse(utf8(*piece.link))) linked.insert_or_assign(linkAttributeKey, std::move(*url));
            out.append(piece.text, linked);
        } else if (piece.style) {
            out.append(piece.text, with(piece.style == ikBold ? bold : italic, piece.style));
        } else {
            out.append(piece.text, base);
        }
    }
    return true;
}

bool appendTextAndCodeSpansPlain(std::u16string_view content, std::u16string& out) {
    thread_local std::vector<TextPiece> pieces;
    if (!splitTextAndCodeSpans(content, pieces)) return false;
    for (const TextPiece& piece : pieces) out += piece.text;
    return true;
}

bool appendPlain(std::string_view markdown, std::u16string& out) {
    MarkdownTree tree = MarkdownTree::parse(markdown);
    auto paragraph = tree.document().firstChild();
    if (!paragraph || paragraph.next() || paragraph.kind() != MarkdownTree::Kind::paragraph) return false;
    appendPlainChildren(paragraph, out);
    return true;
}

std::optional<std::size_t> append(std::string_view markdown, const Attributes& base, AttributedString& out,
                                  std::size_t skip) {
    MarkdownTree tree = MarkdownTree::parse(markdown);
    auto paragraph = tree.document().firstChild();
    if (!paragraph || paragraph.next() || paragraph.kind() != MarkdownTree::Kind::paragraph) return std::nullopt;
    Builder builder(out, skip);
    appendChildren(paragraph, base, builder);
    return builder.produced;
}

std::optional<AttributedString> parse(std::u16string_view content) {
    AttributedString out;
    if (!append(utf8(content), {}, out)) return std::nullopt;
    return out;
}

}  // namespace inkslate::InlineMarkdownReader
