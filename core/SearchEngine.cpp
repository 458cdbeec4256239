#include "core/SearchEngine.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <system_error>
#include <thread>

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

// Characters that every piece of Markdown syntax the reader removes from a line starts and
// ends with (emphasis, code spans, strikethrough, links, images, tags, autolinks, escapes,
// entities).
bool isMarkup(char16_t c) {
    static constexpr auto table = [] {
        std::array<bool, 128> marks{};
        for (char m : std::string_view("*_`~[]()<>!\\&")) marks[static_cast<std::size_t>(m)] = true;
        return marks;
    }();
    return c < 0x80 && table[c];
}

// Whether the plain text of Markdown (folded) can hold term (folded, free of markup
// characters), without reading it. The reader's plain text keeps a line's other characters in
// order and removes syntax that starts and ends with a markup character (an entity puts in
// characters of its own and a NUL becomes U+FFFD: the caller answers yes for those). So an
// occurrence of term is either a substring of the text or, within one line, a suffix of a
// stretch between markup characters, then whole stretches, then a prefix of a later stretch.
bool mayContain(std::u16string_view text, std::u16string_view term) {
    if (text.find(term) != std::u16string_view::npos) return true;
    // Every piece comes from the text, so its first and last characters must be there.
    if (text.find(term.front()) == std::u16string_view::npos || text.find(term.back()) == std::u16string_view::npos) {
        return false;
    }
    std::vector<bool> reachable(term.size(), false);  // term[0, r) assembled on this line
    std::vector<std::size_t> added;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !isMarkup(text[end]) && text[end] != u'\n') ++end;
        std::u16string_view stretch = text.substr(start, end - start);
        if (!stretch.empty()) {
            added.clear();
            for (std::size_t r = 1; r < term.size(); ++r) {
                if (!reachable[r]) continue;
                std::u16string_view rest = term.substr(r);
                if (stretch.starts_with(rest)) return true;
                if (stretch.size() < rest.size() && rest.starts_with(stretch)) added.push_back(r + stretch.size());
            }
            for (std::size_t j = 1; j < term.size() && j <= stretch.size(); ++j) {
                if (stretch.back() == term[j - 1] && stretch.ends_with(term.substr(0, j))) added.push_back(j);
            }
            for (std::size_t r : added) reachable[r] = true;
        }
        if (end == text.size()) break;
        if (text[end] == u'\n') std::fill(reachable.begin(), reachable.end(), false);
        start = end + 1;
    }
    return false;
}

// Whether a note's plain paragraphs can hold every term; false only when reading it could not
// find one of them.
bool noteMayContain(const std::string& markdown, const std::vector<std::u16string>& foldedTerms) {
    if (markdown.find('&') != std::string::npos || markdown.find('\0') != std::string::npos) return true;
    thread_local std::u16string buffer;
    std::u16string_view folded = FoldedText::fold(markdown, buffer);
    for (const std::u16string& term : foldedTerms) {
        if (std::any_of(term.begin(), term.end(), isMarkup)) continue;
        if (!mayContain(folded, term)) return false;
    }
    return true;
}

struct Candidate {
    SearchResult result;
    std::size_t notePosition;
};

// The results of one note, appended in paragraph order.
void searchNote(const Note& note, std::size_t position, const std::vector<std::u16string>& foldedTerms,
                const std::u16string& foldedPhrase, std::vector<Candidate>& out) {
    // Reading Markdown costs far more than scanning it: skip notes that cannot match.
    if (!noteMayContain(note.markdown, foldedTerms)) return;
    std::vector<std::u16string> paragraphs = MarkdownCodec::plainParagraphs(note.markdown);
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (paragraphs[i].empty()) continue;
        std::u16string quick = FoldedText::fold(paragraphs[i]);
        bool all = std::all_of(foldedTerms.begin(), foldedTerms.end(),
                               [&](const std::u16string& term) { return quick.find(term) != std::u16string::npos; });
        if (!all) continue;
        FoldedText folded(paragraphs[i]);
        std::vector<TextRange> ranges;
        int count = 0;
        for (const std::u16string& term : foldedTerms) occurrences(folded, term, &ranges, count);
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
        out.push_back({SearchResult{note.id, note.title, static_cast<int>(i), std::move(paragraphs[i]),
                                    std::move(merged), 10 * phrases + count},
                       position});
    }
}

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

    // Notes are read in slices on several threads when there is much to read; the
    // results are joined in note order, so the answer is the same as from one thread.
    std::size_t totalBytes = 0;
    for (const Note& note : notes) totalBytes += note.markdown.size();
    std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (totalBytes < (1u << 20)) threads = 1;
    threads = std::min(threads, std::max<std::size_t>(notes.size(), 1));
    std::vector<std::vector<Candidate>> slices(threads);
    auto searchSlice = [&](std::size_t slice) {
        std::size_t begin = notes.size() * slice / threads, end = notes.size() * (slice + 1) / threads;
        for (std::size_t p = begin; p < end; ++p) searchNote(notes[p], p, foldedTerms, foldedPhrase, slices[slice]);
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t slice = 1; slice < threads; ++slice) {
            try {
                workers.emplace_back(searchSlice, slice);
            } catch (const std::system_error&) {
                searchSlice(slice);  // no thread to be had: read this slice here
            }
        }
        searchSlice(0);
    }
    std::vector<Candidate> candidates;
    for (auto& slice : slices) std::move(slice.begin(), slice.end(), std::back_inserter(candidates));
    // Candidates arrive in note order, then paragraph order: a stable sort by score suffices.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.result.score > b.result.score; });
    std::vector<SearchResult> results;
    for (std::size_t i = 0; i < candidates.size() && i < limit; ++i) results.push_back(std::move(candidates[i].result));
    return results;
}

}  // namespace inkslate::SearchEngine
