/*
 * Turns Markdown into attributed text line by line, and flattens such text into plain strings per
 * paragraph. Line ends are normalised first; then a line is either taken raw inside a code fence
 * or matched against the block patterns, with its remaining content handed to the inline reader.
 * Block kind, depth and checked state end as attributes over the block's characters, including the
 * newline that ends it. Lines and their parts are views into one normalised string, which must
 * stay unchanged until the blocks are built.
 */
#include "core/MarkdownCodec.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "core/AttributeKeys.h"
#include "core/BlockInfo.h"
#include "core/BlockKeys.h"
#include "core/BlockType.h"
#include "core/InlineMarkdownReader.h"
#include "platform/IcuRegex.h"
#include "platform/Utf.h"

namespace inkslate::MarkdownCodec {

namespace {

// The line patterns see one line only, so U+000A is the only line terminator they need to
// know; any other (a U+2028 inside inline code, a form feed) is an ordinary character of the
// line and must not keep a heading or a list item from matching.
const IcuRegex& linePattern(int index) {
    // Compiled once, on the first call, and shared afterwards. Each result is dereferenced without
    // a test, so a pattern added here has to be valid.
    static const std::vector<IcuRegex> patterns = [] {
        const char* sources[] = {
            R"(^(#{1,6})(?:[ \t]+(.*?))?[ \t]*$)",           // heading
            R"(^ {0,3}([-*_])(?: *\1){2,} *$)",               // rule
            R"(^([ \t]*)[-*+] \[([ xX])\](?: (.*))?$)",       // check item
            R"(^([ \t]*)[-*+](?: (.*))?$)",                   // bullet
            R"(^([ \t]*)\d{1,9}[.)](?: (.*))?$)",             // ordered item
            R"(^>(?: ?(.*))?$)",                              // quote
        };
        std::vector<IcuRegex> compiled;
        for (const char* source : sources)
            compiled.push_back(*IcuRegex::compile(source, static_cast<int>(IcuRegex::Option::UnixLines)));
        return compiled;
    }();
    return patterns[static_cast<std::size_t>(index)];
}

// The values index the pattern list above, so both must keep the same order.
enum Pattern { heading, rule, checkItem, bullet, orderedItem, quote };

using Groups = std::vector<std::optional<std::u16string_view>>;

// The capture texts of the first match over the whole line, group 0 first; none when the
// pattern does not match.
std::optional<Groups> firstMatchGroups(const IcuRegex& pattern, std::u16string_view line) {
    auto match = pattern.firstMatch(line);
    if (!match) return std::nullopt;
    // The groups are views into the line, so they must not outlive it. A group that took no part
    // in the match stays as an empty optional, which keeps the numbering in step with the pattern.
    Groups groups{line.substr(match->range.location, match->range.length)};
    for (const auto& group : match->groups)
        groups.push_back(group ? std::optional(line.substr(group->location, group->length)) : std::nullopt);
    return groups;
}

// Covers the tab and Unicode space separators such as the no-break space, but no line ends: U+2028
// belongs to another category.
bool isHorizontalSpace(char16_t c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

std::u16string_view trimmed(std::u16string_view text) {
    while (!text.empty() && isHorizontalSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isHorizontalSpace(text.back())) text.remove_suffix(1);
    return text;
}

struct Fence {
    char16_t marker;
    std::size_t length;
    std::optional<std::u16string> info;
};

// The fence must start in the first column. "~~~~ cpp" gives marker "~", length 4 and info "cpp".
std::optional<Fence> parseFence(std::u16string_view line) {
    if (line.empty() || (line[0] != u'`' && line[0] != u'~')) return std::nullopt;
    char16_t marker = line[0];
    std::size_t length = line.find_first_not_of(marker);
    if (length == std::u16string_view::npos) length = line.size();
    if (length < 3) return std::nullopt;
    std::u16string_view info = trimmed(line.substr(length));
    // Backticks after a backtick fence mean inline code: "```a```" is left to be read as ordinary
    // text.
    if (marker == u'`' && info.find(u'`') != std::u16string_view::npos) return std::nullopt;
    return Fence{marker, length, info.empty() ? std::nullopt : std::optional(std::u16string(info))};
}

bool isClosingFence(std::u16string_view line, const Fence& fence) {
    std::u16string_view text = trimmed(line);
    // A fence of four is not closed by three, but a longer run closes it, and so does an indented
    // one. An empty line fails the length test, as a fence has at least three markers.
    return text.size() >= fence.length && text.find_first_not_of(fence.marker) == std::u16string_view::npos;
}

// Only paragraphs fill in the indent; list items turn theirs into a depth.
struct LineInfo {
    BlockType type = BlockType::paragraph;
    std::int64_t depth = 0;
    bool checked = false;
    std::u16string_view content;
    std::u16string_view indent;
};

// Two columns make one level and a tab counts as two: a tab and three spaces total 5, which gives
// depth 2. An odd space is dropped.
std::int64_t listDepth(std::optional<std::u16string_view> whitespace) {
    std::int64_t total = 0;
    if (whitespace)
        for (char16_t c : *whitespace) total += c == u'\t' ? 2 : 1;
    return std::min<std::int64_t>(total / 2, BlockKeys::maxDepth);
}

LineInfo classifyLine(std::u16string_view line) {
    // Cheap tests on the first characters skip the patterns that cannot match; the patterns
    // alone decide.
    std::size_t afterIndent = line.find_first_not_of(u" \t");
    char16_t first = line.empty() ? 0 : line[0];
    char16_t marker = afterIndent == std::u16string_view::npos ? 0 : line[afterIndent];
    auto group = [](const Groups& groups, std::size_t i) { return groups[i].value_or(std::u16string_view()); };

    // "## Title" gives level 2 and content "Title". "#tag" has no space after the marker, so it
    // falls through to a paragraph.
    if (first == u'#')
        if (auto g = firstMatchGroups(linePattern(heading), line))
            return {headingBlockType(static_cast<int>(group(*g, 1).size())), 0, false, group(*g, 2), {}};
    // Must precede the list patterns, since "- - -" would also match as a bullet.
    if (marker == u'-' || marker == u'*' || marker == u'_')
        if (firstMatchGroups(linePattern(rule), line)) return {BlockType::horizontalRule, 0, false, {}, {}};
    if (marker == u'-' || marker == u'*' || marker == u'+') {
        // Must precede the bullet pattern, which matches "- [x] a" too. "- [x]a" lacks the space
        // after the bracket and becomes a bullet with content "[x]a".
        if (auto g = firstMatchGroups(linePattern(checkItem), line))
            return {BlockType::checklist, listDepth((*g)[1]), group(*g, 2) == u"x" || group(*g, 2) == u"X",
                    group(*g, 3), {}};
        if (auto g = firstMatchGroups(linePattern(bullet), line))
            return {BlockType::bullet, listDepth((*g)[1]), false, group(*g, 2), {}};
    }
    // The number itself is not kept, only the kind and depth.
    if (marker != 0 && u_isdigit(marker))
        if (auto g = firstMatchGroups(linePattern(orderedItem), line))
            return {BlockType::ordered, listDepth((*g)[1]), false, group(*g, 2), {}};
    if (first == u'>')
        if (auto g = firstMatchGroups(linePattern(quote), line))
            return {BlockType::quote, 0, false, group(*g, 1), {}};

    // A line of nothing but spaces and tabs is all indent, with empty content.
    std::size_t indentLength = afterIndent == std::u16string_view::npos ? line.size() : afterIndent;
    return {BlockType::paragraph, 0, false, line.substr(indentLength), line.substr(0, indentLength)};
}

AttributedString inlineText(std::u16string_view content) {
    if (content.empty()) return {};
    if (auto parsed = InlineMarkdownReader::parse(content)) return std::move(*parsed);
    // An escaped semicolon in front turns content that would form a block (a heading, a quote,
    // a list) into a paragraph; the semicolon is then dropped again.
    std::u16string escaped = u"\\;";
    escaped += content;
    if (auto parsed = InlineMarkdownReader::parse(escaped); parsed && !parsed->empty()) {
        parsed->deleteCharacters({0, 1});
        return std::move(*parsed);
    }
    // When neither attempt parses, the characters are kept literally, so no content is lost.
    return AttributedString(std::u16string(content));
}

struct Block {
    AttributedString text;
    BlockInfo info;
};

// CRLF, a lone CR and U+2029 each end a line, as U+000A does.
std::u16string normalisedLineEnds(std::u16string text) {
    // Compacts in place: the write position never passes the read position, because a CRLF pair
    // shrinks to one unit.
    std::size_t write = 0;
    for (std::size_t read = 0; read < text.size(); ++read) {
        char16_t c = text[read];
        if (c == u'\r') {
            if (read + 1 < text.size() && text[read + 1] == u'\n') ++read;
            c = u'\n';
        } else if (c == u'\u2029') {
            c = u'\n';
        }
        text[write++] = c;
    }
    text.resize(write);
    return text;
}

}  // namespace

AttributedString attributedString(std::string_view markdown) {
    std::u16string text = normalisedLineEnds(utf16(markdown));
    // A final newline ends the last line instead of starting another: "a\n" is one line, "a\n\n"
    // is two.
    if (!text.empty() && text.back() == u'\n') text.pop_back();
    std::vector<std::u16string_view> lines;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos) {
            // Runs even for empty input, which therefore yields one empty paragraph.
            lines.push_back(std::u16string_view(text).substr(start));
            break;
        }
        lines.push_back(std::u16string_view(text).substr(start, end - start));
        start = end + 1;
    }

    std::vector<Block> blocks;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::u16string_view line = lines[index];
        if (auto fence = parseFence(line)) {
            std::optional<std::string> language;
            if (fence->info) language = utf8(*fence->info);
            std::size_t first = blocks.size();
            // Stops on the closing fence, which the outer loop's increment then skips. An unclosed
            // fence takes all remaining lines.
            for (++index; index < lines.size() && !isClosingFence(lines[index], *fence); ++index)
                blocks.push_back({AttributedString(std::u16string(lines[index])), {BlockType::code, 0, false, language}});
            // An empty fence still becomes one code block.
            if (blocks.size() == first) blocks.push_back({{}, {BlockType::code, 0, false, language}});
            continue;
        }
        LineInfo info = classifyLine(line);
        AttributedString blockText = inlineText(info.content);
        // The inline reader gets the content without its indent, which goes back in front as
        // unstyled text.
        if (!info.indent.empty()) blockText.insert(AttributedString(std::u16string(info.indent)), 0);
        blocks.push_back({std::move(blockText), {info.type, info.depth, info.checked}});
    }
    // Attributes need a character to sit on. A final "---" has no text, so a paragraph is added
    // after it, and the newline between them carries the rule's attributes.
    if (!blocks.empty() && blocks.back().info.type != BlockType::paragraph && blocks.back().text.empty())
        blocks.push_back({});

    AttributedString result;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Block& block = blocks[i];
        // Appended before the attributes are set, so that the newline gets them as well; in an
        // empty block it is the only character that can.
        if (i + 1 < blocks.size()) block.text.append(u"\n", {});
        block.text.addAttributes(block.info.attributes(), {0, block.text.length()});
        result.append(block.text);
    }
    return result;
}

std::vector<std::u16string> plainParagraphs(std::string_view markdown) {
    return plainParagraphs(attributedString(markdown));
}

std::vector<std::u16string> plainParagraphs(const AttributedString& text) {
    // Starts with one entry, so n newlines give n + 1 paragraphs and empty text gives one empty
    // string.
    std::vector<std::u16string> paragraphs(1);
    for (char16_t c : text.string()) {
        if (c == attachmentCharacter[0]) continue;
        if (c == u'\n') {
            paragraphs.emplace_back();
        } else {
            paragraphs.back().push_back(c == lineSeparator[0] ? u' ' : c);
        }
    }
    return paragraphs;
}

}  // namespace inkslate::MarkdownCodec
