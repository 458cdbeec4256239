#include "core/markdown/MarkdownCodec.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockInfo.h"
#include "core/markdown/BlockKeys.h"
#include "core/markdown/BlockType.h"
#include "core/markdown/InlineMarkdownReader.h"
#include "core/markdown/InlineMarkdownWriter.h"
#include "core/markdown/MarkdownSyntax.h"
#include "platform/Check.h"
#include "platform/Utf.h"

namespace inkslate::MarkdownCodec {

namespace {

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

std::optional<Fence> parseFence(std::u16string_view line) {
    if (line.empty() || (line[0] != u'`' && line[0] != u'~')) return std::nullopt;
    char16_t marker = line[0];
    std::size_t length = line.find_first_not_of(marker);
    if (length == std::u16string_view::npos) length = line.size();
    if (length < 3) return std::nullopt;
    std::u16string_view info = trimmed(line.substr(length));
    if (marker == u'`' && info.find(u'`') != std::u16string_view::npos) return std::nullopt;
    return Fence{marker, length, info.empty() ? std::nullopt : std::optional(std::u16string(info))};
}

bool isClosingFence(std::u16string_view line, const Fence& fence) {
    std::u16string_view text = trimmed(line);
    return text.size() >= fence.length && text.find_first_not_of(fence.marker) == std::u16string_view::npos;
}

struct LineInfo {
    BlockType type = BlockType::paragraph;
    std::int64_t depth = 0;
    bool checked = false;
    std::u16string_view content;
    std::u16string_view indent;
};

// The UTF-8 of a line's content: the note's own bytes where the line is ASCII (given as
// ascii), else encoded into storage.
std::string_view contentUtf8(const LineInfo& info, std::optional<std::string_view> ascii, std::string& storage) {
    if (ascii) return *ascii;
    storage = utf8(info.content);
    return storage;
}

std::int64_t listDepth(std::u16string_view whitespace) {
    std::int64_t total = 0;
    for (char16_t c : whitespace) total += c == u'\t' ? 2 : 1;
    return std::min<std::int64_t>(total / 2, BlockKeys::maxDepth);
}

// The heading pattern, "^(#{1,6})(?:[ \t]+(.*?))?[ \t]*$", matched by hand: ICU backtracks
// through its lazy group and trailing white space in time quadratic in the spaces of a line.
// One to six hashes, then the end or a space or tab; the content is the rest without the
// spaces and tabs at its ends.
std::optional<LineInfo> headingLine(std::u16string_view line) {
    std::size_t hashes = line.find_first_not_of(u'#');
    if (hashes == std::u16string_view::npos) hashes = line.size();
    if (hashes == 0 || hashes > 6) return std::nullopt;
    std::u16string_view rest = line.substr(hashes);
    if (!rest.empty() && rest[0] != u' ' && rest[0] != u'\t') return std::nullopt;
    std::size_t start = rest.find_first_not_of(u" \t");
    std::u16string_view content;
    if (start != std::u16string_view::npos) {
        std::size_t end = rest.find_last_not_of(u" \t");
        content = rest.substr(start, end + 1 - start);
    }
    return LineInfo{headingBlockType(static_cast<int>(hashes)), 0, false, content, {}};
}

// The line patterns, matched by hand in one pass each; ICU's matcher costs more than the rest
// of reading a line. What each stands for, in the order they are tried:
//   rule          ^ {0,3}([-*_])(?: *\1){2,} *$
//   check item    ^([ \t]*)[-*+] \[([ xX])\](?: (.*))?$
//   bullet        ^([ \t]*)[-*+](?: (.*))?$
//   ordered item  ^([ \t]*)\d{1,9}[.)](?: (.*))?$
//   quote         ^>(?: ?(.*))?$
// A line holds no U+000A, and "." takes any other character (U+2028 and form feeds too).

// Up to three spaces, then one of "-", "*" and "_" three or more times with only spaces
// around them.
bool isRuleLine(std::u16string_view line) {
    std::size_t start = line.find_first_not_of(u' ');
    if (start == std::u16string_view::npos || start > 3) return false;
    char16_t marker = line[start];
    if (marker != u'-' && marker != u'*' && marker != u'_') return false;
    std::size_t count = 0;
    for (std::size_t i = start; i < line.size(); ++i) {
        if (line[i] == marker) {
            ++count;
        } else if (line[i] != u' ') {
            return false;
        }
    }
    return count >= 3;
}

// What follows a list marker or a check box: the end of the line, or a space and the content.
std::optional<std::u16string_view> itemRest(std::u16string_view line, std::size_t at) {
    if (at == line.size()) return std::u16string_view();
    if (line[at] != u' ') return std::nullopt;
    return line.substr(at + 1);
}

LineInfo classifyLine(std::u16string_view line) {
    std::size_t afterIndent = line.find_first_not_of(u" \t");
    char16_t first = line.empty() ? 0 : line[0];
    std::u16string_view indent = line.substr(0, afterIndent == std::u16string_view::npos ? line.size() : afterIndent);
    char16_t marker = afterIndent == std::u16string_view::npos ? 0 : line[afterIndent];

    if (first == u'#')
        if (auto heading = headingLine(line)) return *heading;
    if ((marker == u'-' || marker == u'*' || marker == u'_') && isRuleLine(line))
        return {BlockType::horizontalRule, 0, false, {}, {}};
    if (marker == u'-' || marker == u'*' || marker == u'+') {
        std::u16string_view box = line.substr(afterIndent + 1);
        if (box.size() >= 4 && box[0] == u' ' && box[1] == u'[' &&
            (box[2] == u' ' || box[2] == u'x' || box[2] == u'X') && box[3] == u']')
            if (auto rest = itemRest(line, afterIndent + 5))
                return {BlockType::checklist, listDepth(indent), box[2] != u' ', *rest, {}};
        if (auto rest = itemRest(line, afterIndent + 1)) return {BlockType::bullet, listDepth(indent), false, *rest, {}};
    }
    if (marker != 0) {
        std::size_t at = afterIndent, digits = 0;
        while (at < line.size() && digits <= 9) {
            std::size_t length = 1;
            if (!u_isdigit(static_cast<UChar32>(MarkdownSyntax::codePointAt(line, at, &length)))) break;
            at += length;
            ++digits;
        }
        if (digits >= 1 && digits <= 9 && at < line.size() && (line[at] == u'.' || line[at] == u')'))
            if (auto rest = itemRest(line, at + 1)) return {BlockType::ordered, listDepth(indent), false, *rest, {}};
    }
    if (first == u'>') {
        std::u16string_view rest = line.substr(1);
        if (!rest.empty() && rest[0] == u' ') rest.remove_prefix(1);
        return {BlockType::quote, 0, false, rest, {}};
    }
    return {BlockType::paragraph, 0, false, line.substr(indent.size()), indent};
}

// The lines of a note, one at a time: CRLF, a lone CR and U+2029 each end a line, as U+000A
// does; one line end at the very end of the text ends no further line, and an empty text is
// one empty line. Each line is decoded on its own, so a long note is never held whole in
// UTF-16.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}

    bool next(std::u16string& line) {
        if (!skip()) return false;
        decode(line);
        return true;
    }

    // Moves past the next line without decoding it (bytes() and decode() give it).
    bool skip() {
        if (done_) return false;
        std::size_t end = position_;
        std::size_t after = text_.size();
        unsigned char seen = 0;  // every byte of the line or'ed: below 0x80 for ASCII
        const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
        while (end < text_.size()) {
            unsigned char c = bytes[end];
            // Only these bytes can end a line.
            if (c > '\r' && c != 0xE2) {
                seen |= c;
                ++end;
                continue;
            }
            if (c == '\n') {
                after = end + 1;
                break;
            }
            if (c == '\r') {
                after = end + 1 < text_.size() && text_[end + 1] == '\n' ? end + 2 : end + 1;
                break;
            }
            if (c == 0xE2 && text_.substr(end, 3) == "\xE2\x80\xA9") {
                after = end + 3;
                break;
            }
            seen |= c;
            ++end;
        }
        bytes_ = text_.substr(position_, end - position_);
        ascii_ = seen < 0x80;
        if (end == text_.size() || after == text_.size()) done_ = true;
        position_ = after;
        return true;
    }

    // The line skip passed last, decoded into the caller's buffer, which is reused; most lines
    // are ASCII, which is only widened.
    void decode(std::u16string& line) const {
        if (ascii_) {
            // Widened in place: assigning from bytes would build a temporary string first.
            line.resize(bytes_.size());
            std::copy(bytes_.begin(), bytes_.end(), line.begin());
        } else {
            line.clear();
            appendUtf16(line, bytes_);
        }
    }

    // The bytes of the line that next gave last, when they are ASCII (one unit per byte).
    std::optional<std::string_view> asciiBytes() const { return ascii_ ? std::optional(bytes_) : std::nullopt; }
    // The bytes of the line that next gave last, without its line end.
    std::string_view bytes() const { return bytes_; }
    // Where the line that next gives next starts.
    std::size_t position() const { return position_; }

private:
    std::string_view text_;
    std::size_t position_ = 0;
    bool done_ = false;
    std::string_view bytes_;
    bool ascii_ = false;
};

// Reads the blocks of markdown in order, handing each to sink: sink.line(info, ascii) for a
// classified line (its content not yet read inline; ascii its UTF-8 where the line is ASCII)
// and sink.code(line, language) for a line of a fenced code block.
template <typename Sink>
void readBlocks(std::string_view markdown, Sink& sink) {
    LineCursor lines(markdown);
    std::u16string line;
    bool pending = lines.next(line);
    while (pending && !sink.done()) {
        if (auto fence = parseFence(line)) {
            std::optional<std::string> language;
            if (fence->info) language = utf8(*fence->info);
            bool empty = true;
            while ((pending = lines.next(line)) && !isClosingFence(line, *fence) && !sink.done()) {
                sink.code(line, language);
                empty = false;
            }
            if (empty) sink.code(std::u16string_view(), language);
            if (pending) pending = lines.next(line);  // past the closing fence
            continue;
        }
        LineInfo info = classifyLine(line);
        // The content's UTF-8 as the note has it, where the line is ASCII and so needs no
        // encoding. (Content that is empty may point nowhere in the line.)
        std::optional<std::string_view> ascii;
        if (auto bytes = lines.asciiBytes(); bytes && !info.content.empty())
            ascii = bytes->substr(static_cast<std::size_t>(info.content.data() - line.data()), info.content.size());
        sink.line(info, ascii);
        pending = lines.next(line);
    }
}

// Builds the formatted text, appending each block as it is read; the line feed that ends a
// block is appended when the next one starts (the paragraph attributes cover it too).
struct AttributedSink {
    AttributedString result;
    bool any = false;
    bool lastIsEmptyNonParagraph = false;
    // The attributes of the block being appended; neighbouring blocks often share them.
    BlockInfo info;
    Attributes attributes = info.attributes();

    // Ends the previous block and starts one with these attributes.
    const Attributes& begin(const BlockInfo& next) {
        if (any) result.append(u"\n", attributes);
        any = true;
        if (!(next == info)) {
            info = next;
            attributes = info.attributes();
        }
        return attributes;
    }
    void code(std::u16string_view line, const std::optional<std::string>& language) {
        result.append(line, begin({BlockType::code, 0, false, language}));
        lastIsEmptyNonParagraph = line.empty();
    }
    void line(const LineInfo& line, std::optional<std::string_view> ascii) {
        const Attributes& block = begin({line.type, line.depth, line.checked});
        std::size_t before = result.length();
        result.append(line.indent, block);
        appendInline(line, ascii, block);
        lastIsEmptyNonParagraph = line.type != BlockType::paragraph && result.length() == before;
    }
    // The content's inline Markdown, each character over the block's attributes.
    void appendInline(const LineInfo& line, std::optional<std::string_view> ascii, const Attributes& block) {
        std::u16string_view content = line.content;
        if (content.empty()) return;
        if (InlineMarkdownReader::appendTextAndCodeSpans(content, block, result)) return;
        std::string storage;
        std::string_view markdown = contentUtf8(line, ascii, storage);
        if (InlineMarkdownReader::append(markdown, block, result)) return;
        // An escaped semicolon in front turns content that would form a block (a heading, a
        // quote, a list) into a paragraph; the semicolon is then dropped again.
        std::string escaped = "\\;";
        escaped += markdown;
        if (auto produced = InlineMarkdownReader::append(escaped, block, result, 1); produced && *produced > 0) return;
        result.append(content, block);
    }
    bool done() const { return false; }
    void end() {
        // A note ending in a rule, an empty heading, list item or code line ends with an
        // empty plain paragraph.
        if (any && lastIsEmptyNonParagraph) begin({});
    }
    AttributedString finish() {
        end();
        return std::move(result);
    }
};

// Hands what AttributedSink builds to body a line at a time, then forgets it.
struct PieceSink : AttributedSink {
    const std::function<void(std::u16string_view, const Attributes&)>& body;

    explicit PieceSink(const std::function<void(std::u16string_view, const Attributes&)>& body) : body(body) {}

    void flush() {
        const std::u16string& text = result.string();
        result.enumerateRuns({0, text.size()}, [&](const Attributes& attributes, TextRange range) {
            body(std::u16string_view(text).substr(range.location, range.length), attributes);
        });
        result.deleteCharacters({0, text.size()});
    }
    void code(std::u16string_view line, const std::optional<std::string>& language) {
        AttributedSink::code(line, language);
        flush();
    }
    void line(const LineInfo& line, std::optional<std::string_view> ascii) {
        AttributedSink::line(line, ascii);
        flush();
    }
};

// Appends the plain text of a line's content as appendInline reads it, without building
// styled text.
void appendInlinePlain(const LineInfo& line, std::optional<std::string_view> ascii, std::u16string& out) {
    std::u16string_view content = line.content;
    if (content.empty()) return;
    if (InlineMarkdownReader::appendTextAndCodeSpansPlain(content, out)) return;
    std::string storage;
    std::string_view markdown = contentUtf8(line, ascii, storage);
    if (InlineMarkdownReader::appendPlain(markdown, out)) return;
    std::string escaped = "\\;";
    escaped += markdown;
    std::size_t mark = out.size();
    if (InlineMarkdownReader::appendPlain(escaped, out) && out.size() > mark) {
        out.erase(mark, 1);
        return;
    }
    out.resize(mark);
    out += content;
}

// Hands out the plain paragraphs of the blocks, as plainParagraphs of the formatted text
// would give them, one at a time.
template <typename Body>
struct PlainSink {
    explicit PlainSink(Body& body) : body(body) {}

    Body& body;
    std::size_t index = 0;
    std::u16string paragraph;
    std::u16string lineText;  // reused for each line
    bool lastIsEmptyNonParagraph = false;
    bool any = false;
    bool stopped = false;  // body asked for no more paragraphs

    // Appends a block's text; line feeds inside it (from a character reference) end
    // paragraphs, as they do in the formatted text.
    void add(std::u16string_view text, BlockType type) {
        if (any) emit();
        any = true;
        // Text between the few characters that mean something here is appended a run at a time.
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            if ((c > u'\n' && c < lineSeparator[0]) || (c != u'\n' && c != lineSeparator[0] && c != attachmentCharacter[0]))
                continue;
            paragraph.append(text.substr(run, i - run));
            run = i + 1;
            if (c == u'\n') {
                emit();
            } else if (c == lineSeparator[0]) {
                paragraph.push_back(u' ');
            }
        }
        paragraph.append(text.substr(run));
        lastIsEmptyNonParagraph = type != BlockType::paragraph && text.empty();
    }
    void emit() {
        if (!stopped && !body(index++, std::u16string_view(paragraph))) stopped = true;
        paragraph.clear();
    }
    bool done() const { return stopped; }
    void code(std::u16string_view line, const std::optional<std::string>&) { add(line, BlockType::code); }
    void line(const LineInfo& info, std::optional<std::string_view> ascii) {
        lineText.assign(info.indent);
        appendInlinePlain(info, ascii, lineText);
        add(lineText, info.type);
    }
    void finish() {
        if (lastIsEmptyNonParagraph) add({}, BlockType::paragraph);
        emit();
    }
};

}  // namespace

AttributedString attributedString(std::string_view markdown) {
    AttributedSink sink;
    // A note never has more UTF-16 units than UTF-8 bytes: room for all of them up front
    // spares the text its regrowth.
    std::u16string room;
    room.reserve(markdown.size());
    sink.result = AttributedString(std::move(room));
    readBlocks(markdown, sink);
    return sink.finish();
}

void forEachPiece(std::string_view markdown,
                  const std::function<void(std::u16string_view text, const Attributes& attributes)>& body) {
    PieceSink sink(body);
    readBlocks(markdown, sink);
    sink.end();
    sink.flush();
}

namespace {

// The paragraphs one line outside a fenced block reads as: one, and one more for each line feed
// a character reference in it brings (the only way a line's text can hold one).
std::size_t paragraphsOfLine(const LineCursor& lines, std::u16string& line) {
    if (lines.bytes().find('&') == std::string_view::npos) return 1;
    lines.decode(line);
    AttributedSink sink;
    LineInfo info = classifyLine(line);
    std::optional<std::string_view> ascii;
    if (auto bytes = lines.asciiBytes(); bytes && !info.content.empty())
        ascii = bytes->substr(static_cast<std::size_t>(info.content.data() - line.data()), info.content.size());
    sink.line(info, ascii);
    const std::u16string& text = sink.result.string();
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n'));
}

// The blocks of markdown from `from`, a line start outside any fenced block, as readBlocks
// meets them: body(start, paragraphs) with the byte where each block starts and the paragraphs
// it reads as, until body answers false. A block is one line, or a fenced block with its fences.
// Only lines that may open or close a fence, or hold a character reference, are decoded.
template <typename Body>
void scanBlocks(std::string_view markdown, std::size_t from, Body body) {
    if (from >= markdown.size() && from > 0) return;
    LineCursor lines(markdown.substr(from));
    std::u16string line;
    std::size_t lineStart = 0;
    auto skip = [&] {
        lineStart = lines.position();
        return lines.skip();
    };
    // A fence opens only at a line's first character, a backtick or a tilde.
    auto fenceOf = [&]() -> std::optional<Fence> {
        const std::string_view bytes = lines.bytes();
        if (bytes.empty() || (bytes.front() != '`' && bytes.front() != '~')) return std::nullopt;
        lines.decode(line);
        return parseFence(line);
    };
    bool pending = skip();
    while (pending) {
        const std::size_t start = from + lineStart;
        if (auto fence = fenceOf()) {
            const char marker = static_cast<char>(fence->marker);
            auto closes = [&] {
                if (lines.bytes().find(marker) == std::string_view::npos) return false;
                lines.decode(line);
                return isClosingFence(line, *fence);
            };
            std::size_t code = 0;
            while ((pending = skip()) && !closes()) ++code;
            if (pending) pending = skip();  // past the closing fence
            if (!body(start, std::max<std::size_t>(code, 1))) return;
            continue;
        }
        if (!body(start, paragraphsOfLine(lines, line))) return;
        pending = skip();
    }
}

}  // namespace

ParagraphChange paragraphChange(std::string_view before, std::string_view after) {
    const std::size_t shorter = std::min(before.size(), after.size());
    const std::size_t prefix =
        static_cast<std::size_t>(std::mismatch(before.begin(), before.begin() + shorter, after.begin()).first - before.begin());
    std::size_t suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;

    // Every block of the old text, with the paragraphs ahead of it. A block that starts before
    // the last differing byte's predecessor has the same bytes, line ends and fence state ahead
    // of it in both texts, so it starts a block of the new text too.
    struct Block {
        std::size_t start;
        std::size_t paragraphsAhead;
    };
    std::vector<Block> blocks;
    std::size_t total = 0;
    scanBlocks(before, 0, [&](std::size_t start, std::size_t paragraphs) {
        blocks.push_back({start, total});
        total += paragraphs;
        return true;
    });
    AttributedSink last;
    readBlocks(before.substr(blocks.back().start), last);
    ParagraphChange change;
    change.paragraphsBefore = total + (last.lastIsEmptyNonParagraph ? 1 : 0);
    if (prefix == before.size() && prefix == after.size()) {
        change.first = change.paragraphsBefore;
        return change;
    }

    auto firstAtOrAfter = [&](std::size_t position) {
        return std::lower_bound(blocks.begin(), blocks.end(), position,
                                [](const Block& block, std::size_t at) { return block.start < at; });
    };
    // The last block starting before the first differing byte.
    auto startBlock = firstAtOrAfter(prefix);
    if (startBlock != blocks.begin()) --startBlock;

    // The end: the first block start of the new text past the change whose place in the old
    // text, the same distance from the end, starts a block there too. The texts from there on
    // are the same bytes read the same way. Failing one, the change runs to the end.
    std::size_t windowStart = startBlock->start;
    std::optional<std::size_t> tail;  // bytes after the change common to both
    scanBlocks(after, windowStart, [&](std::size_t start, std::size_t) {
        const std::size_t distance = after.size() - start;
        if (start == windowStart || distance > suffix) return true;
        auto found = firstAtOrAfter(before.size() - distance);
        if (found == blocks.end() || found->start != before.size() - distance) return true;
        tail = distance;
        return false;
    });
    if (!tail && startBlock != blocks.begin()) {
        // Read to the end, the paragraph ahead too: whether the text ends with a line feed, and
        // the empty paragraph that may follow the last block, are then the reading's own.
        --startBlock;
        windowStart = startBlock->start;
    }
    change.first = startBlock->paragraphsAhead;
    change.reachesEnd = !tail;
    const std::size_t windowEnd = after.size() - tail.value_or(0);
    if (tail) {
        change.removed = firstAtOrAfter(before.size() - *tail)->paragraphsAhead - change.first;
        if (windowEnd > windowStart) {
            AttributedSink sink;
            readBlocks(after.substr(windowStart, windowEnd - windowStart), sink);
            // The line feed that ends the last new paragraph; the end of the text is elsewhere.
            if (sink.any) sink.result.append(u"\n", sink.attributes);
            change.inserted = std::move(sink.result);
        }
    } else {
        AttributedSink sink;
        readBlocks(after.substr(windowStart), sink);
        change.inserted = sink.finish();
    }
    return change;
}

void forEachPlainParagraph(std::string_view markdown,
                           const std::function<bool(std::size_t index, std::u16string_view text)>& body) {
    auto call = [&](std::size_t index, std::u16string_view text) { return body(index, text); };
    PlainSink<decltype(call)> sink(call);
    readBlocks(markdown, sink);
    sink.finish();
}

std::vector<std::u16string> plainParagraphs(std::string_view markdown) {
    std::vector<std::u16string> paragraphs;
    forEachPlainParagraph(markdown, [&](std::size_t, std::u16string_view text) {
        paragraphs.emplace_back(text);
        return true;
    });
    return paragraphs;
}

std::vector<std::u16string> plainParagraphs(const AttributedString& text) {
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

// --- Writing ------------------------------------------------------------------------------

namespace {

bool isWhite(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Text that would read as a block marker at the start of a line: a heading ("#" to "######"
// then white space or the end), a "-" or "+" bullet, a quote, or a rule or heading underline
// ("---", "===" and longer, then only white space).
bool startsLikeBlock(std::u16string_view text) {
    if (text.empty()) return false;
    auto whiteOrEnd = [&](std::size_t i) {
        return i >= text.size() || isWhite(MarkdownSyntax::codePointAt(text, i));
    };
    if (text[0] == u'#') {
        std::size_t hashes = text.find_first_not_of(u'#');
        if (hashes == std::u16string_view::npos) hashes = text.size();
        return hashes <= 6 && whiteOrEnd(hashes);
    }
    if (text[0] == u'-' || text[0] == u'+') {
        if (whiteOrEnd(1)) return true;
    }
    if (text[0] == u'>') return true;
    if (text[0] == u'-' || text[0] == u'=') {
        std::size_t run = text.find_first_not_of(text[0]);
        if (run == std::u16string_view::npos) run = text.size();
        if (run < 3) return false;
        for (std::size_t i = run; i < text.size();) {
            std::size_t length = 1;
            if (!isWhite(MarkdownSyntax::codePointAt(text, i, &length))) return false;
            i += length;
        }
        return true;
    }
    return false;
}

// The length of a leading run of 1 to 9 decimal digits followed by "." or ")" and white
// space or the end, as an ordered item starts; 0 when text does not start so.
std::size_t orderedStartDigits(std::u16string_view text) {
    std::size_t i = 0, digits = 0;
    while (i < text.size()) {
        std::size_t length = 1;
        char32_t c = MarkdownSyntax::codePointAt(text, i, &length);
        if (!u_isdigit(static_cast<UChar32>(c))) break;
        ++digits;
        i += length;
    }
    if (digits == 0 || digits > 9 || i >= text.size() || (text[i] != u'.' && text[i] != u')')) return 0;
    if (i + 1 < text.size() && !isWhite(MarkdownSyntax::codePointAt(text, i + 1))) return 0;
    return i;
}

std::u16string escapeBlockStart(std::u16string text) {
    if (startsLikeBlock(text)) return u"\\" + text;
    if (std::size_t digits = orderedStartDigits(text)) text.insert(digits, 1, u'\\');
    return text;
}

// A bullet's "- " followed by text made of hyphens and spaces alone ("--", "-- -") would read
// as a rule; escaping its first hyphen keeps it a bullet.
std::u16string escapeRuleLikeBullet(std::u16string text) {
    if (!text.empty() && text[0] == u'-' && text.find_first_not_of(u"- ") == std::u16string::npos)
        text.insert(0, 1, u'\\');
    return text;
}

// The edges of a line's inline Markdown as reading leaves them. Reading drops spaces and tabs
// at the end of a line, so they are not written (a trailing space in a link at a line's end,
// as office suites paste, would otherwise be written once and dropped on the next reading).
// Behind a block prefix it drops those at the start too; the first one is written as a
// character reference, which keeps them, and keeps text such as "  - -" behind a bullet from
// reading as a rule or another block.
std::u16string lineEdges(std::u16string text, bool afterPrefix) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    if (end < text.size()) text.resize(end);
    if (afterPrefix && !text.empty() && (text[0] == u' ' || text[0] == u'\t'))
        text.replace(0, 1, MarkdownSyntax::characterReference(text[0]));
    return text;
}

std::int64_t writtenDepth(std::int64_t depth) { return std::clamp<std::int64_t>(depth, 0, BlockKeys::maxDepth); }

// The text's attribute runs in order, followed from paragraph to paragraph as the writer goes
// through them, so that no paragraph looks its runs up afresh. The text stays as it is while
// it is written.
class RunCursor {
public:
    explicit RunCursor(const AttributedString& text) {
        text.enumerateRuns({0, text.length()}, [&](const Attributes& attributes, TextRange range) {
            runs_.push_back({range, &attributes});
        });
    }

    // The runs that overlap range (not empty, inside the text).
    std::span<const InlineRuns::AttributeRun> overlapping(TextRange range) {
        seek(range.location);
        std::size_t end = next_ + 1;
        while (end < runs_.size() && runs_[end].range.location < range.end()) ++end;
        return std::span(runs_).subspan(next_, end - next_);
    }
    // The attributes at index (inside the text).
    const Attributes& at(std::size_t index) {
        seek(index);
        return *runs_[next_].attributes;
    }

private:
    void seek(std::size_t index) {
        // Writing goes forward; a step back starts over.
        if (next_ < runs_.size() && runs_[next_].range.location > index) next_ = 0;
        while (next_ < runs_.size() && runs_[next_].range.end() <= index) ++next_;
        INKSLATE_CHECK(next_ < runs_.size(), "index past the end of the text");
    }

    std::vector<InlineRuns::AttributeRun> runs_;
    std::size_t next_ = 0;
};

// The block of the paragraph at an index, read from its attributes once per run of them:
// neighbouring paragraphs of one block share a run.
class BlockReader {
public:
    explicit BlockReader(RunCursor& runs) : runs_(runs) {}

    const BlockInfo& at(std::size_t index) {
        const Attributes& attributes = runs_.at(index);
        if (&attributes != read_) {
            read_ = &attributes;
            info_ = BlockInfo(attributes);
        }
        return info_;
    }

private:
    RunCursor& runs_;
    const Attributes* read_ = nullptr;
    BlockInfo info_;
};

struct CodeBlockWriter {
    std::vector<std::u16string>& lines;
    BlockReader& blocks;

    // Appends the fenced block of code paragraphs starting at ranges[index]; answers the index
    // of the first paragraph after it.
    std::size_t write(const AttributedString& text, const std::vector<TextRange>& ranges, std::size_t index,
                      const std::optional<std::string>& language) {
        std::vector<std::u16string> code;
        const std::u16string& string = text.string();
        for (; index < ranges.size(); ++index) {
            TextRange range = ranges[index];
            if (range.length == 0) break;
            const BlockInfo& info = blocks.at(range.location);
            if (info.type != BlockType::code || info.codeLanguage != language) break;
            std::u16string line;
            std::size_t end = range.end();
            if (end > range.location && string[end - 1] == u'\n') --end;
            for (std::size_t i = range.location; i < end; ++i) {
                // Ordinary characters go in whole stretches.
                std::size_t plain = i;
                while (plain < end && string[plain] != attachmentCharacter[0] &&
                       !MarkdownSyntax::isForeignLineEnd(string[plain]))
                    ++plain;
                line.append(string, i, plain - i);
                i = plain;
                if (i == end || string[i] == attachmentCharacter[0]) continue;
                // A code line is written raw; a CR or U+2029 in it ends the line on reading,
                // so it is written as that line end.
                code.push_back(std::move(line));
                line.clear();
            }
            code.push_back(std::move(line));
        }
        std::u16string info = language ? utf16(*language) : std::u16string();
        // A backtick fence cannot carry a language holding a backtick; tildes can.
        char16_t marker = info.find(u'`') == std::u16string::npos ? u'`' : u'~';
        // The reader closes the block at any line that is a run of the fence character at
        // least as long as the fence once its surrounding white space is trimmed, so the
        // runs that start a line after white space count as well.
        std::size_t longest = 0;
        for (const std::u16string& line : code) {
            std::size_t start = 0;
            while (start < line.size() && (line[start] == u'\t' || u_charType(line[start]) == U_SPACE_SEPARATOR)) ++start;
            std::size_t end = line.find_first_not_of(marker, start);
            if (end == std::u16string::npos) end = line.size();
            longest = std::max(longest, end - start);
        }
        std::u16string fence(std::max<std::size_t>(3, longest + 1), marker);
        lines.push_back(fence + info);
        for (std::u16string& line : code) lines.push_back(std::move(line));
        lines.push_back(fence);
        return index;
    }
};


// Appends text as UTF-8 (a lone surrogate as U+FFFD).
void appendUtf8(std::string& out, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Runs of ASCII go in whole.
        std::size_t ascii = i;
        while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
        if (ascii > i) {
            out.append(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(ascii));
            i = ascii;
            if (i == text.size()) break;
        }
        char32_t c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        if (c >= 0x80) out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string markdown(const AttributedString& text) {
    // Lines are gathered in UTF-16 a few at a time and then added to the UTF-8 result, so the
    // note is never held twice in full.
    std::string result;
    result.reserve(text.length() + text.length() / 8);
    std::u16string out;
    std::array<std::int64_t, 6> ordered{};
    std::vector<TextRange> ranges = text.paragraphRanges();
    const std::u16string& string = text.string();
    std::vector<std::u16string> codeLines;
    RunCursor runs(text);
    BlockReader blocks(runs);
    auto writeInline = [&](TextRange range) { return InlineMarkdownWriter::write(text, range, runs.overlapping(range)); };
    for (std::size_t index = 0; index < ranges.size();) {
        TextRange range = ranges[index];
        BlockInfo info;
        if (range.length > 0) {
            if (string[range.end() - 1] == u'\n') --range.length;
            info = blocks.at(range.location);
            if (info.type == BlockType::code) {
                codeLines.clear();
                index = CodeBlockWriter{codeLines, blocks}.write(text, ranges, index, info.codeLanguage);
                for (const std::u16string& line : codeLines) {
                    out += line;
                    out += u'\n';
                }
                ordered.fill(0);
                continue;
            }
        }
        std::int64_t depth = writtenDepth(info.depth);
        if (isListItem(info.type)) {
            for (std::int64_t d = depth + 1; d < 6; ++d) ordered[static_cast<std::size_t>(d)] = 0;
        } else {
            ordered.fill(0);
        }
        auto inlineText = [&] {
            return range.length == 0 ? std::u16string()
                                     : lineEdges(escapeBlockStart(writeInline(range)), true);
        };
        // A block prefix, then one space and the text unless the text is empty.
        auto prefixed = [&](std::u16string_view prefix, const std::u16string& content) {
            out += prefix;
            if (!content.empty()) {
                out += u' ';
                out += content;
            }
        };
        std::u16string indent(static_cast<std::size_t>(depth) * 2, u' ');
        if (auto level = headingLevel(info.type)) {
            prefixed(std::u16string(static_cast<std::size_t>(*level), u'#'), inlineText());
        } else {
            switch (info.type) {
                case BlockType::bullet: prefixed(indent + u"-", escapeRuleLikeBullet(inlineText())); break;
                case BlockType::ordered: {
                    std::int64_t n = ++ordered[static_cast<std::size_t>(depth)];
                    prefixed(indent + utf16(std::to_string(n)) + u".", inlineText());
                    break;
                }
                case BlockType::checklist: prefixed(indent + (info.checked ? u"- [x]" : u"- [ ]"), inlineText()); break;
                case BlockType::quote: prefixed(u">", inlineText()); break;
                case BlockType::horizontalRule: out += u"---"; break;
                default: {
                    // The indentation of a plain paragraph stays as written, outside all markup.
                    std::size_t lead = 0;
                    while (lead < range.length && (string[range.location + lead] == u' ' || string[range.location + lead] == u'\t'))
                        ++lead;
                    out.append(string, range.location, lead);
                    if (lead < range.length)
                        out += lineEdges(escapeBlockStart(writeInline({range.location + lead, range.length - lead})), false);
                    break;
                }
            }
        }
        out += u'\n';
        if (info.type == BlockType::bullet || info.type == BlockType::checklist) ordered[static_cast<std::size_t>(depth)] = 0;
        ++index;
        if (out.size() >= 4096) {
            appendUtf8(result, out);
            out.clear();
        }
    }
    appendUtf8(result, out);
    return result;
}

}  // namespace inkslate::MarkdownCodec
