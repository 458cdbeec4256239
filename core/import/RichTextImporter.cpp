/*
 * Rebuilds imported HTML or RTF as text whose paragraphs and runs carry the block model's
 * attributes. HTML first gets private-use marker characters where check boxes and quotes stand,
 * since the imported text has no attribute for them; then it is parsed and normalized. RTF goes
 * straight from its reader to normalize. That step walks the text paragraph by paragraph, looks at
 * list, header, marker and code evidence in that order, and removes the markers again. A header or
 * marker overrides the type chosen before it, so the order of these checks matters.
 */
#include "core/import/RichTextImporter.h"

#include <algorithm>
#include <vector>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockKeys.h"
#include "core/markdown/BlockType.h"
#include "core/markdown/FixedPattern.h"
#include "core/import/HtmlReader.h"
#include "core/import/ImportedText.h"
#include "core/import/RtfReader.h"
#include "platform/IcuRegex.h"
#include "platform/Utf.h"

namespace inkslate::RichTextImporter {

namespace {

// Private-use code points pass through the HTML parser as ordinary text; normalize reads them and
// removes any left over.
constexpr char16_t uncheckedMarker = 0xE000;
constexpr char16_t checkedMarker = 0xE001;
constexpr char16_t quoteMarker = 0xE002;

bool isMarker(char16_t c) { return c == uncheckedMarker || c == checkedMarker || c == quoteMarker; }

// One of the fixed patterns, kept for the life of the process.
const IcuRegex& pattern(std::string_view source, int options) {
    return *new IcuRegex(compileFixedPattern(source, options));
}

constexpr int caseInsensitive = static_cast<int>(IcuRegex::Option::CaseInsensitive);

// The first group is the li tag with an optional p and span after it, so the marker lands inside
// the innermost of them; the second is the state.
const IcuRegex& ariaCheckedPattern() {
    static const IcuRegex& p = pattern(
        R"re((<li\b[^>]*aria-checked="(true|false)"[^>]*>(?:\s*<p\b[^>]*>)?(?:\s*<span\b[^>]*>)?))re", caseInsensitive);
    return p;
}
const IcuRegex& checkboxDivPattern() {
    static const IcuRegex& p =
        pattern(R"re(<div\b[^>]*class="[^"]*checkbox-(on|off)[^"]*"[^>]*>\s*</div>)re", caseInsensitive);
    return p;
}
const IcuRegex& checkboxInputPattern() {
    static const IcuRegex& p = pattern(R"re(<input\b[^>]*type="checkbox"[^>]*>)re", caseInsensitive);
    return p;
}
const IcuRegex& blockquotePattern() {
    static const IcuRegex& p = pattern(R"((<blockquote\b[^>]*>(?:\s*<p\b[^>]*>)?))", caseInsensitive);
    return p;
}
// Matches the marker an imported list item starts with, such as "\t•\t" or "\t1.\t".
const IcuRegex& listMarkerPattern() {
    static const IcuRegex& p = pattern(R"(^\t[^\t\n]*\t)", 0);
    return p;
}

// Changes ASCII letters only, one unit for one unit, so lengths and offsets stay the same.
std::u16string lowered(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    return out;
}

// One pass of the pre-pass: copies text, replacing every match by what build answers. Each
// pattern starts with the tag name and spans at most tags tags, none of whose "[^>]*" parts can
// pass a ">"; so a match starting at one "<name" ends within the next tags ">" after it, and
// when none starts there, none starts anywhere else before the first of them either. Trying
// each candidate in that window alone keeps the pass linear, where searching the whole text
// lets unclosed tags by the thousand make every attempt run to the end.
template <typename Build>
std::u16string rewrite(const std::u16string& text, const IcuRegex& regex, std::u16string_view name, int tags,
                       Build build) {
    std::u16string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t candidate = text.find(u'<', at);
        if (candidate == std::u16string::npos) break;
        // A prefix test: the name "li" also lets a link tag through, which the pattern's \b then
        // turns down.
        if (lowered(std::u16string_view(text).substr(candidate + 1, name.size())) != name) {
            at = candidate + 1;
            continue;
        }
        std::size_t firstClose = text.find(u'>', candidate);
        if (firstClose == std::u16string::npos) break;  // no tag closes from here on
        std::size_t windowEnd = firstClose + 1;
        // Extends the window to the close of the last tag the pattern can span: for tags = 3, two
        // more ">" are looked for, and the text's end serves if one is missing.
        for (int k = 1; k < tags && windowEnd < text.size(); ++k) {
            std::size_t next = text.find(u'>', windowEnd);
            windowEnd = next == std::u16string::npos ? text.size() : next + 1;
        }
        std::u16string_view window = std::u16string_view(text).substr(candidate, windowEnd - candidate);
        auto match = regex.firstMatch(window);
        if (!match || match->range.location != 0) {
            at = firstClose + 1;
            continue;
        }
        // The match was found in the window, but build reads from the whole text, so its ranges
        // are moved by candidate.
        RegexMatch found = *match;
        found.range.location += candidate;
        for (auto& group : found.groups)
            if (group) group->location += candidate;
        out.append(text, copied, found.range.location - copied);
        out += build(found);
        copied = found.range.end();
        at = std::max(copied, candidate + 1);
    }
    out.append(text, copied, std::u16string::npos);
    return out;
}

// Tells a highlight from a page background. Nearly transparent and nearly white colours are
// refused: white sums to 3.0, while light yellow (1 + 1 + 0.878 = 2.878) still counts. A missing
// value or unreadable text gives false.
bool isHighlightColor(const AttributeValue* value) {
    const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
    if (!text) return false;
    auto colour = ImportedText::Rgba::fromText(*text);
    if (!colour || colour->alpha <= 0.1) return false;
    return colour->red + colour->green + colour->blue < 2.9;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000 || c == 0x202F || c == 0x205F || c == 0x1680; }

// Appends one run of the imported text, cleaned, with only the block model's attributes.
void convertRun(const Attributes& attributes, TextRange range, const std::u16string& source, bool fromHTML,
                AttributedString& paragraph) {
    // Carriage returns and image placeholders are dropped and no-break spaces become plain ones; a
    // run with nothing left adds nothing.
    std::u16string text;
    for (std::size_t i = range.location; i < range.end(); ++i) {
        char16_t c = source[i];
        if (c == u'\r' || c == 0xFFFC) continue;
        text.push_back(c == 0x00A0 ? u' ' : c);
    }
    if (text.empty()) return;
    Attributes converted;
    if (const bool* bold = attributeAs<bool>(attributes, ImportedText::bold); bold && *bold) converted[ikBold] = true;
    if (const bool* italic = attributeAs<bool>(attributes, ImportedText::italic); italic && *italic) {
        converted[ikItalic] = true;
    }
    // RTF runs lose their fixed pitch here. The code block test in normalize relies on this
    // attribute and is limited to HTML too.
    if (const bool* fixed = attributeAs<bool>(attributes, ImportedText::fixedPitch); fromHTML && fixed && *fixed) {
        converted[ikCode] = true;
    }
    std::optional<Url> link;
    if (const Url* url = attributeAs<Url>(attributes, linkAttributeKey)) {
        link = *url;
    } else if (const std::string* address = attributeAs<std::string>(attributes, linkAttributeKey)) {
        link = Url::parse(*address);
    }
    // An underline counts only without a link, so the usual link underline does not become a style
    // of its own. Text that fails to parse as an address leaves the run unlinked, and it may then
    // be underlined.
    if (link) {
        converted[linkAttributeKey] = *link;
    } else if (const std::int64_t* underline = attributeAs<std::int64_t>(attributes, ImportedText::underline);
               underline && *underline != 0) {
        converted[ikUnderline] = true;
    }
    if (const std::int64_t* strike = attributeAs<std::int64_t>(attributes, ImportedText::strikethrough);
        strike && *strike != 0) {
        converted[ikStrikethrough] = true;
    }
    auto background = attributes.find(ImportedText::background);
    if (background != attributes.end() && isHighlightColor(&background->second)) converted[ikMark] = true;
    paragraph.append(text, converted);
}

// The platform's paragraph around position: through the next line feed, carriage return,
// CR LF pair or paragraph separator.
TextRange paragraphAt(const std::u16string& text, std::size_t position) {
    std::size_t end = position;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r' && text[end] != 0x2029) ++end;
    // For "a\r\nb" at 0 the length is 3: the pair is one terminator, or an empty paragraph would
    // appear between its halves.
    if (end < text.size()) end += (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1;
    return {position, end - position};
}


}  // namespace

// Runs four passes, each on the result of the one before. An item can match more than one, such as
// an aria-checked li that holds a checkbox input; both markers then stay in the text, the first
// decides the type in normalize and the other is deleted there.
std::string markSentinels(std::string_view html) {
    std::u16string text = utf16(html);
    // The lambdas read text by reference while rewrite works. The assignment comes after it
    // returns, so the match ranges stay valid throughout.
    text = rewrite(text, ariaCheckedPattern(), u"li", 3, [&](const RegexMatch& match) {
        std::u16string kept = text.substr(match.groups[0]->location, match.groups[0]->length);
        std::u16string state = lowered(std::u16string_view(text).substr(match.groups[1]->location, match.groups[1]->length));
        return kept + (state == u"true" ? checkedMarker : uncheckedMarker);
    });
    text = rewrite(text, checkboxDivPattern(), u"div", 2, [&](const RegexMatch& match) {
        std::u16string state = lowered(std::u16string_view(text).substr(match.groups[0]->location, match.groups[0]->length));
        return std::u16string(1, state == u"on" ? checkedMarker : uncheckedMarker);
    });
    text = rewrite(text, checkboxInputPattern(), u"input", 1, [&](const RegexMatch& match) {
        std::u16string whole = lowered(std::u16string_view(text).substr(match.range.location, match.range.length));
        // The word "checkbox" does not contain "checked", so the type attribute alone leaves the
        // box unchecked.
        return std::u16string(1, whole.find(u"checked") != std::u16string::npos ? checkedMarker : uncheckedMarker);
    });
    // The marker goes behind an opening p too, so that it becomes text of the quote's first
    // paragraph.
    text = rewrite(text, blockquotePattern(), u"blockquote", 2, [&](const RegexMatch& match) {
        return text.substr(match.groups[0]->location, match.groups[0]->length) + quoteMarker;
    });
    return utf8(text);
}

AttributedString normalize(const AttributedString& imported, bool fromHTML) {
    const std::u16string& source = imported.string();
    AttributedString output;
    Attributes previousBlock;
    std::size_t position = 0;
    while (position < source.size()) {
        TextRange paragraphRange = paragraphAt(source, position);
        std::size_t contentEnd = paragraphRange.end();
        while (contentEnd > paragraphRange.location &&
               (source[contentEnd - 1] == u'\n' || source[contentEnd - 1] == u'\r' || source[contentEnd - 1] == 0x2029)) {
            --contentEnd;
        }
        std::size_t contentStart = paragraphRange.location;
        position = paragraphRange.end();

        // Paragraph attributes cover a whole paragraph, so its first character speaks for it, even
        // when that is just the line feed.
        const Attributes& style = imported.attributes(paragraphRange.location);
        std::vector<std::string> lists;
        if (const std::string* joined = attributeAs<std::string>(style, ImportedText::textLists)) {
            std::size_t from = 0;
            while (from <= joined->size()) {
                std::size_t newline = joined->find('\n', from);
                lists.push_back(joined->substr(from, newline == std::string::npos ? std::string::npos : newline - from));
                if (newline == std::string::npos) break;
                from = newline + 1;
            }
        }
        // The list marker is text, while the block type will stand for it; left in, the item would
        // show its bullet as content.
        if (!lists.empty()) {
            std::u16string_view content(source.data() + contentStart, contentEnd - contentStart);
            if (auto match = listMarkerPattern().firstMatch(content); match && match->range.location == 0) {
                contentStart += match->range.length;
            }
        }

        AttributedString paragraph;
        if (contentEnd > contentStart) {
            imported.enumerateRuns({contentStart, contentEnd - contentStart}, [&](const Attributes& attributes, TextRange run) {
                convertRun(attributes, run, source, fromHTML, paragraph);
            });
        }

        BlockType type = BlockType::paragraph;
        std::int64_t depth = 0;
        bool checked = false;
        if (!lists.empty()) {
            const std::string& innermost = lists.back();
            bool ordered = innermost.find("decimal") != std::string::npos || innermost.find("alpha") != std::string::npos ||
                           innermost.find("roman") != std::string::npos;
            type = ordered ? BlockType::ordered : BlockType::bullet;
            // Depth counts from 0: two formats give depth 1, and nesting beyond six levels stays
            // at 5.
            depth = std::min<std::int64_t>(static_cast<std::int64_t>(lists.size()) - 1, 5);
        }
        // A header inside a list becomes a heading at depth 0, and its text loses the bold
        // attribute.
        if (const std::int64_t* level = attributeAs<std::int64_t>(style, ImportedText::headerLevel);
            level && *level >= 1 && *level <= 6) {
            type = headingBlockType(static_cast<int>(*level));
            depth = 0;
            if (!paragraph.empty()) paragraph.removeAttribute(ikBold, {0, paragraph.length()});
        }
        bool markerFound = false;
        {
            const std::u16string& text = paragraph.string();
            std::size_t at = 0;
            while (at < text.size() && (text[at] == u' ' || text[at] == 0x00A0)) ++at;
            if (at < text.size() && isMarker(text[at])) {
                markerFound = true;
                // Copied before the deletion below, because text refers to the paragraph's own
                // string.
                char16_t marker = text[at];
                std::size_t end = at + 1;
                while (end < text.size() && (text[end] == u' ' || text[end] == 0x00A0)) ++end;
                paragraph.deleteCharacters({0, end});
                if (marker == quoteMarker) {
                    type = BlockType::quote;
                    depth = 0;
                    checked = false;
                } else {
                    // A check box in a nested list item keeps that item's depth; elsewhere depth
                    // starts at 0.
                    if (!isListItem(type)) depth = 0;
                    type = BlockType::checklist;
                    checked = marker == checkedMarker;
                }
            }
        }
        // A paragraph whose non-blank runs are all code becomes a code block, and the block type
        // replaces the inline attribute. Blank runs are ignored, so plain spaces between two code
        // runs do not prevent this.
        if (!markerFound && fromHTML && type == BlockType::paragraph && !paragraph.empty()) {
            bool allCode = true;
            paragraph.enumerateRuns({0, paragraph.length()}, [&](const Attributes& attributes, TextRange run) {
                std::u16string_view text(paragraph.string().data() + run.location, run.length);
                bool blank = std::all_of(text.begin(), text.end(), isBlank);
                const bool* code = attributeAs<bool>(attributes, ikCode);
                if (!blank && !(code && *code)) allCode = false;
            });
            if (allCode) {
                paragraph.removeAttribute(ikCode, {0, paragraph.length()});
                type = BlockType::code;
                depth = 0;
            }
        }
        // Goes backwards, so that a deletion does not shift the positions still to be visited.
        for (std::size_t i = paragraph.length(); i > 0; --i) {
            if (isMarker(paragraph.string()[i - 1])) paragraph.deleteCharacters({i - 1, 1});
        }

        // Each block's attributes go on its text and on the line feed that follows it as they
        // are appended: adding them afterwards would split the output's runs in the middle,
        // once per block.
        if (paragraphRange.location != 0) output.append(u"\n", previousBlock);
        // Kept for the next round, which writes the line feed that ends this block.
        previousBlock = BlockKeys::attributes(type, depth, checked);
        if (!paragraph.empty()) paragraph.addAttributes(previousBlock, {0, paragraph.length()});
        output.append(paragraph);
    }
    while (!output.empty() && output.string().back() == u'\n') output.deleteCharacters({output.length() - 1, 1});
    return output;
}

std::optional<AttributedString> semanticStringFromHTML(std::string_view html) {
    return normalize(HtmlReader::read(markSentinels(html)), true);
}

// RTFD wraps its RTF in other data, so read can refuse it at the first bytes; the embedded
// document is then located and read instead. An empty first result gets this second try as well.
std::optional<AttributedString> semanticStringFromRTF(std::string_view bytes) {
    auto imported = RtfReader::read(bytes);
    if (!imported || imported->empty()) {
        auto inner = RtfReader::rtfInsideRtfd(bytes);
        if (inner) imported = RtfReader::read(*inner);
    }
    if (!imported) return std::nullopt;
    return normalize(*imported, false);
}

}  // namespace inkslate::RichTextImporter
