#include "core/SearchEngine.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "core/FoldedText.h"
#include "core/MarkdownCodec.h"
#include "platform/Utf.h"

namespace inkslate::SearchEngine {

namespace {

bool isTrimmed(UChar32 c) {
    return c == u'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029 ||
           u_charType(c) == U_SPACE_SEPARATOR;
}

std::u16string trimmedQuery(std::u16string_view query) {
    std::size_t start = 0, end = query.size();
    while (start < end) {
        std::size_t next = start;
        UChar32 c;
        U16_NEXT(query.data(), next, end, c);
        if (!isTrimmed(c)) break;
        start = next;
    }
    while (end > start) {
        std::size_t previous = end;
        UChar32 c;
        U16_PREV(query.data(), start, previous, c);
        if (!isTrimmed(c)) break;
        end = previous;
    }
    return std::u16string(query.substr(start, end - start));
}

std::vector<std::u16string> termsOf(std::u16string_view query) {
    std::vector<std::u16string> terms(1);
    for (std::size_t i = 0; i < query.size();) {
        std::size_t begin = i;
        UChar32 c;
        U16_NEXT(query.data(), i, query.size(), c);
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (!terms.back().empty()) terms.emplace_back();
        } else {
            terms.back().append(query.substr(begin, i - begin));
        }
    }
    if (terms.back().empty()) terms.pop_back();
    return terms;
}

// Non-overlapping occurrences of needle (folded) in text, each mapped back to the original.
void occurrences(const FoldedText& text, std::u16string_view needle, std::vector<TextRange>* ranges, int& count) {
    if (needle.empty()) return;
    std::u16string_view haystack = text.folded();
    for (std::size_t at = haystack.find(needle); at != std::u16string_view::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
        if (ranges) ranges->push_back(text.originalRange(at, at + needle.size()));
    }
}

struct Candidate {
    SearchResult result;
    std::size_t notePosition;
};

}  // namespace

std::vector<SearchResult> search(std::string_view query, const std::vector<Note>& notes, std::size_t limit) {
    std::u16string trimmed = trimmedQuery(utf16(query));
    std::vector<std::u16string> terms = termsOf(trimmed);
    if (terms.empty() || limit == 0) return {};

    std::vector<std::u16string> foldedTerms;
    for (const std::u16string& term : terms) foldedTerms.push_back(FoldedText::fold(term));
    std::u16string foldedPhrase = terms.size() >= 2 ? FoldedText::fold(trimmed) : std::u16string();
    // A term that folds to nothing (combining marks alone) occurs nowhere.
    for (const std::u16string& term : foldedTerms) {
        if (term.empty()) return {};
    }

    std::vector<Candidate> candidates;
    for (std::size_t p = 0; p < notes.size(); ++p) {
        const Note& note = notes[p];
        std::vector<std::u16string> paragraphs = MarkdownCodec::plainParagraphs(note.markdown);
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            if (paragraphs[i].empty()) continue;
            FoldedText folded(paragraphs[i]);
            std::vector<TextRange> ranges;
            int count = 0;
            bool all = true;
            for (const std::u16string& term : foldedTerms) {
                int before = count;
                occurrences(folded, term, &ranges, count);
                if (count == before) {
                    all = false;
                    break;
                }
            }
            if (!all) continue;
            int phrases = 0;
            if (!foldedPhrase.empty()) occurrences(folded, foldedPhrase, nullptr, phrases);

            std::sort(ranges.begin(), ranges.end(),
                      [](const TextRange& a, const TextRange& b) { return a.location < b.location; });
            std::vector<TextRange> merged;
            for (const TextRange& range : ranges) {
                if (!merged.empty() && range.location <= merged.back().end()) {
                    std::size_t end = std::max(merged.back().end(), range.end());
                    merged.back().length = end - merged.back().location;
                } else {
                    merged.push_back(range);
                }
            }
            candidates.push_back({SearchResult{note.id, note.title, static_cast<int>(i), std::move(paragraphs[i]),
                                               std::move(merged), 10 * phrases + count},
                                  p});
        }
    }
    // Candidates arrive in note order, then paragraph order: a stable sort by score suffices.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.result.score > b.result.score; });
    std::vector<SearchResult> results;
    for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) results.push_back(std::move(candidates[i].result));
    return results;
}

}  // namespace inkslate::SearchEngine
