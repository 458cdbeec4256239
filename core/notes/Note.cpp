#include "core/notes/Note.h"

#include <memory>
#include <optional>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include "core/markdown/MarkdownCodec.h"
#include "core/notes/TextEquality.h"
#include "platform/Check.h"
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

// The UTF-16 offset at which text's character number `count` (from zero) starts, or none when
// the text has no more than count characters. Counts only so far: a title needs 61 characters
// of what may be a very long paragraph.
std::optional<std::size_t> characterStart(std::u16string_view text, std::size_t count) {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        INKSLATE_CHECK(made && U_SUCCESS(status), "ICU offers no grapheme break rules");
        return made;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUChars(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator->setText(&utext, status);
    std::optional<std::size_t> start;
    int32_t boundary = 0;
    for (std::size_t seen = 0; seen < count && boundary != icu::BreakIterator::DONE; ++seen) boundary = iterator->next();
    if (boundary != icu::BreakIterator::DONE && static_cast<std::size_t>(boundary) < text.size()) {
        start = static_cast<std::size_t>(boundary);
    }
    utext_close(&utext);
    return start;
}

}  // namespace

Note::Note(Uuid id, std::string markdown, std::string fallbackTitle)
    : id(id), markdown(std::move(markdown)), fallbackTitle(std::move(fallbackTitle)) {
    title = makeTitle(this->markdown, this->fallbackTitle);
}

std::string Note::makeTitle(std::string_view markdown, std::string_view fallbackTitle) {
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
        auto cut = characterStart(text, static_cast<std::size_t>(maxTitleLength));
        if (!cut) return utf8(text);
        return utf8(text.substr(0, *cut)) + "\u2026";
    }
    return std::string(fallbackTitle);
}

bool operator==(const Note& a, const Note& b) {
    return a.id == b.id && sameText(a.markdown, b.markdown) && sameText(a.fallbackTitle, b.fallbackTitle) &&
           sameText(a.title, b.title);
}

}  // namespace inkslate
