/*
 * Normalises, compares and segments text by handing it to ICU. Both normal forms go through one
 * helper, and the canonical comparison is built on the decomposed form. Segmentation runs on two
 * per-thread break iterators that keep a text and a position between calls, so a function must
 * give its iterator a text with setText before moving it. The texts are opened as UText over the
 * caller's memory, which makes the offsets native ones: UTF-16 units for graphemes, bytes for
 * words.
 */
#include "platform/UnicodeText.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/utext.h>

#include "platform/Check.h"

namespace inkslate::UnicodeText {

namespace {

// Text already in the wanted form is copied as it stands. When ICU reports a failure the text
// comes back unnormalised, so callers have no error to handle.
std::u16string normalize(const icu::Normalizer2* normalizer, std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The false says that no terminating zero follows; the string is a read-only alias of text, so
    // the check copies nothing.
    icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return std::u16string(text);
    // ICU functions do nothing when handed a failed status, so an error from the check must be
    // cleared before normalising.
    status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return std::u16string(text);
    return std::u16string(result.getBuffer(), static_cast<std::size_t>(result.length()));
}

// Making a break iterator loads ICU's rules, which costs far more than one use: each thread
// keeps one.
icu::BreakIterator& characterIterator() {
    // An iterator carries its text and position, so two threads cannot share one.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        INKSLATE_CHECK(made && U_SUCCESS(status), "ICU offers no grapheme break rules");
        return made;
    }();
    return *iterator;
}

icu::BreakIterator& wordIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        INKSLATE_CHECK(made && U_SUCCESS(status), "ICU offers no word break rules");
        return made;
    }();
    return *iterator;
}

}  // namespace

std::u16string nfc(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    return normalize(icu::Normalizer2::getNFCInstance(status), text);
}

std::u16string nfd(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    return normalize(icu::Normalizer2::getNFDInstance(status), text);
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b) {
    if (a == b) return true;
    // U+00E9 and the pair U+0065 U+0301 both decompose to the pair, so they compare equal here.
    return nfd(a) == nfd(b);
}

std::vector<std::size_t> graphemeBoundaries(std::u16string_view text) {
    std::vector<std::size_t> boundaries{0};
    if (text.empty()) return boundaries;
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator& iterator = characterIterator();
    UText utext = UTEXT_INITIALIZER;
    utext_openUChars(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator.setText(&utext, status);
    // ICU reports the end of the text as the last boundary, so the length needs no push of its
    // own: e, U+0301, x gives 0, 2, 3.
    for (int32_t p = iterator.next(); p != icu::BreakIterator::DONE; p = iterator.next()) {
        boundaries.push_back(static_cast<std::size_t>(p));
    }
    utext_close(&utext);
    return boundaries;
}

std::optional<std::size_t> graphemeStart(std::u16string_view text, std::size_t count) {
    UErrorCode status = U_ZERO_ERROR;
    icu::BreakIterator& iterator = characterIterator();
    UText utext = UTEXT_INITIALIZER;
    utext_openUChars(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator.setText(&utext, status);
    int32_t boundary = 0;
    for (std::size_t seen = 0; seen < count && boundary != icu::BreakIterator::DONE; ++seen) boundary = iterator.next();
    utext_close(&utext);
    // The end of the text is a boundary too, but no cluster starts there. For e, U+0301, x, count
    // 1 gives 2, while count 2 reaches 3, the length, and gives none. This also covers count 0 on
    // an empty text.
    if (boundary == icu::BreakIterator::DONE || static_cast<std::size_t>(boundary) >= text.size()) return std::nullopt;
    return static_cast<std::size_t>(boundary);
}

std::vector<std::size_t> wordBoundaries(std::string_view utf8) {
    std::vector<std::size_t> boundaries{0};
    if (utf8.empty()) return boundaries;
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUTF8(&utext, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    icu::BreakIterator& words = wordIterator();
    icu::BreakIterator& graphemes = characterIterator();
    words.setText(&utext, status);
    graphemes.setText(&utext, status);
    // If ICU fails, the loop is skipped and the whole text counts as one word: 0 and the length.
    if (U_SUCCESS(status)) {
        // Word rules know no prepended marks (U+0600 before a digit is one cluster), so a word
        // boundary alone may cut a cluster.
        for (int32_t at = words.next(); at != icu::BreakIterator::DONE; at = words.next()) {
            const auto offset = static_cast<std::size_t>(at);
            // The end is left out here because it is pushed once after the loop. "hi yo" breaks at
            // 2, 3 and 5; 5 is skipped, and the result is 0, 2, 3, 5.
            if (offset <= boundaries.back() || offset >= utf8.size()) continue;
            if (graphemes.isBoundary(at)) boundaries.push_back(offset);
        }
    }
    utext_close(&utext);
    boundaries.push_back(utf8.size());
    return boundaries;
}

}  // namespace inkslate::UnicodeText
