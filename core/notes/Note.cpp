#include "core/notes/Note.h"

#include <atomic>
#include <optional>

#include <unicode/uchar.h>

#include "core/markdown/MarkdownCodec.h"
#include "core/notes/TextEquality.h"
#include "platform/UnicodeText.h"
#include "platform/Utf.h"

namespace inkslate {

namespace {

// Space separators (Zs) and tab; line ends are not trimmed.
bool isTitleBlank(char16_t c) {
    return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

std::u16string_view trimmed(std::u16string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && isTitleBlank(text[start])) ++start;
    while (end > start && isTitleBlank(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// A title is at most 60 characters of a line's start, so only so much of a long line is read:
// reading a huge line whole costs time and memory many times its size. Markup opened in the
// first 64 KiB and closed after it is all this can change.
constexpr std::size_t titleLineLimit = 64 * 1024;

// The first limit bytes of text, cut back to a UTF-8 character boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

Note::Note(Uuid id, std::string markdown, std::string fallbackTitle)
    : id(id), markdown(std::move(markdown)), fallbackTitle(std::move(fallbackTitle)) {
    title = makeTitle(this->markdown, this->fallbackTitle);
}

Note::Note(Uuid id, std::string markdown, std::string fallbackTitle, std::optional<std::string> textTitle)
    : id(id), markdown(std::move(markdown)), fallbackTitle(std::move(fallbackTitle)),
      title(textTitle ? std::move(*textTitle) : this->fallbackTitle) {}

std::uint64_t Note::nextRevision() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::string Note::makeTitle(std::string_view markdown, std::string_view fallbackTitle) {
    std::optional<std::string> fromText = textTitle(markdown);
    return fromText ? std::move(*fromText) : std::string(fallbackTitle);
}

std::optional<std::string> Note::textTitle(std::string_view markdown) {
    std::size_t start = 0;
    while (start < markdown.size()) {
        // A line ends at a line feed that does not complete a CR LF pair.
        std::size_t end = start;
        while (end < markdown.size() && !(markdown[end] == '\n' && (end == 0 || markdown[end - 1] != '\r'))) ++end;
        std::string_view line = utf8Prefix(markdown.substr(start, end - start), titleLineLimit);
        start = end + 1;
        if (line.empty()) continue;

        std::vector<std::u16string> paragraphs = MarkdownCodec::plainParagraphs(line);
        if (paragraphs.empty()) continue;
        std::u16string_view text = trimmed(paragraphs.front());
        if (text.empty()) continue;

        // Each character takes at least one UTF-16 unit: a short text needs no counting.
        if (text.size() <= static_cast<std::size_t>(maxTitleLength)) return utf8(text);
        auto cut = UnicodeText::graphemeStart(text, static_cast<std::size_t>(maxTitleLength));
        if (!cut) return utf8(text);
        return utf8(text.substr(0, *cut)) + "\u2026";
    }
    return std::nullopt;
}

bool operator==(const Note& a, const Note& b) {
    return a.id == b.id && sameText(a.markdown, b.markdown) && sameText(a.fallbackTitle, b.fallbackTitle) &&
           sameText(a.title, b.title);
}

}  // namespace inkslate
