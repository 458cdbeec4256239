#include "core/search/SearchEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "core/search/FoldedText.h"
#include "core/markdown/MarkdownCodec.h"
#include "core/search/NoteSearchText.h"
#include "core/search/SubstringFinder.h"
#include "core/search/WorkerPool.h"
#include "platform/Check.h"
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

// Whether a note's plain paragraphs can hold every term (folded, and the same in UTF-8); false
// only when reading it could not find one of them.
bool noteMayContain(const std::string& markdown, const std::vector<std::u16string>& foldedTerms,
                    const std::vector<std::string>& foldedUtf8Terms) {
    if (markdown.find('&') != std::string::npos || markdown.find('\0') != std::string::npos) return true;
    // mayContain looks within lines only, so the note is folded and tested a piece of whole
    // lines at a time: the buffer stays small however long the note.
    constexpr std::size_t piece = 1u << 16;
    // A term with markup characters, or one that the Markdown holds as it stands (a word of the
    // note's own, most often), needs no folding of the note.
    std::vector<bool> found(foldedTerms.size(), false);
    for (std::size_t i = 0; i < foldedTerms.size(); ++i) {
        found[i] = std::any_of(foldedTerms[i].begin(), foldedTerms[i].end(), isMarkup) ||
                   markdown.find(foldedUtf8Terms[i]) != std::string::npos;
    }
    if (std::all_of(found.begin(), found.end(), [](bool f) { return f; })) return true;
    thread_local std::u16string buffer;
    for (std::size_t start = 0; start < markdown.size();) {
        std::size_t end = start + piece < markdown.size() ? markdown.find('\n', start + piece) : std::string::npos;
        end = end == std::string::npos ? markdown.size() : end + 1;
        std::u16string_view folded = FoldedText::fold(std::string_view(markdown).substr(start, end - start), buffer);
        for (std::size_t i = 0; i < foldedTerms.size(); ++i)
            if (!found[i] && mayContain(folded, foldedTerms[i])) found[i] = true;
        if (std::all_of(found.begin(), found.end(), [](bool f) { return f; })) return true;
        start = end;
    }
    return std::all_of(found.begin(), found.end(), [](bool f) { return f; });
}

// One matching paragraph, before its text and matches are gathered.
struct Candidate {
    int score;
    std::size_t position;   // of the note in the given list
    std::size_t paragraph;
};

// The answer's order: higher score, then earlier note, then earlier paragraph.
bool better(const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.position != b.position) return a.position < b.position;
    return a.paragraph < b.paragraph;
}

// The best candidates seen so far, at most limit of them, kept as a heap whose front is the
// worst: only that many can be in the answer, so no more are kept.
void offer(std::vector<Candidate>& best, std::size_t limit, const Candidate& candidate) {
    if (best.size() < limit) {
        best.push_back(candidate);
        std::push_heap(best.begin(), best.end(), better);
    } else if (better(candidate, best.front())) {
        std::pop_heap(best.begin(), best.end(), better);
        best.back() = candidate;
        std::push_heap(best.begin(), best.end(), better);
    }
}

// The folded terms and phrase in one width of text.
template <typename Char>
struct Needles {
    std::vector<std::basic_string<Char>> terms;
    std::basic_string<Char> phrase;  // empty: no phrase to count
    std::size_t leading = 0;         // the term whose occurrences lead the way through a note
    // Finders of the terms and the phrase, made once the terms are final.
    std::vector<SubstringFinder<Char>> termFinders;
    SubstringFinder<Char> phraseFinder;

    void makeFinders() {
        termFinders.clear();
        for (const auto& term : terms) termFinders.emplace_back(term);
        phraseFinder = SubstringFinder<Char>(phrase);
    }
};

struct Query {
    // The folded terms in UTF-8, as a note's Markdown may hold them.
    std::vector<std::string> utf8Terms;
    // The pairs of units of every term: a note that lacks one holds not all the terms.
    BigramFilter bigrams;
    Needles<char16_t> wide;
    // The same one byte per unit, for narrow texts; a term with a unit above U+00FF occurs in
    // no narrow text, and a phrase with one occurs nowhere there either.
    bool narrowable = false;
    Needles<char> narrow;
};

// Offers every matching paragraph of one note, whose folded paragraphs are joined in all.
template <typename Char>
void searchFolded(std::basic_string_view<Char> all, const NoteSearchText& text, std::size_t position,
                  const Needles<Char>& needles, std::size_t limit, std::vector<Candidate>& best) {
    // The joined text holds every occurrence that a paragraph holds (and perhaps some across
    // paragraph ends): a term it lacks rules the whole note out.
    for (std::size_t i = 0; i < needles.termFinders.size(); ++i) {
        if (i != needles.leading && needles.termFinders[i].find(all) == all.npos) return;
    }
    // One pass over the leading term's occurrences counts them paragraph by paragraph, as
    // counting within each paragraph alone would: one that runs past its paragraph's end is
    // none, and the count goes on from the next paragraph's start. The other terms and the
    // phrase are counted only in paragraphs that hold the leading term.
    const SubstringFinder<Char>& leading = needles.termFinders[needles.leading];
    const std::size_t length = leading.needle().size();
    std::size_t paragraph = 0;
    for (std::size_t at = leading.find(all); at != all.npos;) {
        while (text.foldedEnd(paragraph) <= at) ++paragraph;
        const std::size_t start = paragraph == 0 ? 0 : text.foldedEnd(paragraph - 1);
        const std::size_t end = text.foldedEnd(paragraph);
        int count = 0;
        for (; at != all.npos && at + length <= end; at = leading.find(all, at + length)) ++count;
        if (at != all.npos && at < end) at = end < all.size() ? leading.find(all, end) : all.npos;
        if (count == 0) continue;
        const std::basic_string_view<Char> folded = all.substr(start, end - start);
        for (std::size_t i = 0; i < needles.termFinders.size() && count > 0; ++i) {
            if (i == needles.leading) continue;
            const int found = needles.termFinders[i].count(folded);
            count = found == 0 ? 0 : count + found;
        }
        if (count > 0) {
            int phrases = needles.phraseFinder.count(folded);
            offer(best, limit, {10 * phrases + count, position, paragraph});
        }
    }
}

void searchText(const NoteSearchText& text, std::size_t position, const Query& query, std::size_t limit,
                std::vector<Candidate>& best) {
    if (!text.bigrams().mayHold(query.bigrams)) return;
    if (!text.isNarrow()) {
        searchFolded(text.wideFolded(), text, position, query.wide, limit, best);
    } else if (query.narrowable) {
        searchFolded(text.narrowFolded(), text, position, query.narrow, limit, best);
    }
}

// A term in more held words than this is looked for in the notes' texts instead: looking up
// so many words in every note costs more than scanning it.
constexpr std::size_t maximumWordsPerTerm = 32;
// From how many notes on a search by words sorts them out on several threads.
constexpr std::size_t manyNotes = 2048;
// How many bytes of held folded text a search reads the words of at most, beside its own
// work: notes held since an earlier search have their words read over the next few searches
// rather than all in one.
constexpr std::size_t wordsPerSearch = std::size_t{2} << 20;
// What searching a note through its words costs, counted as bytes of text scanned.
constexpr std::size_t bytesPerNoteByWords = 256;

// The held words that contain each term, when every term is made of word units and none is
// in too many words for looking them up note by note to pay.
struct WordQuery {
    bool usable = false;
    std::vector<std::vector<WordDictionary::Match>> terms;
    // A score that the answer's last result reaches at least: the worst that a thread keeps
    // once it keeps limit candidates. A paragraph that cannot score that much is not looked
    // at further.
    mutable std::atomic<int> floor{0};
};

// Offers every matching paragraph of one note, from the note's words: each term's count in a
// paragraph is the sum over the words that contain the term of its occurrences in the word
// times the word's count there, as no occurrence of a term of word units runs past a word.
// The phrase, which holds white space, is counted in the folded paragraph, only where the
// paragraph could beat what is kept: it occurs at most as often as each term does.
template <typename Char>
void searchWords(std::basic_string_view<Char> all, const NoteSearchText& text, std::size_t position, const WordQuery& words,
                 const Needles<Char>& needles, std::size_t limit, std::vector<Candidate>& best) {
    struct Count {
        std::uint32_t paragraph;
        int count;
    };
    thread_local std::vector<std::vector<Count>> lists;
    const std::size_t termCount = words.terms.size();
    if (lists.size() < termCount) lists.resize(termCount);
    const NoteWords& noteWords = text.words();
    const std::size_t wordCount = noteWords.wordCount();
    for (std::size_t t = 0; t < termCount; ++t) {
        const std::vector<WordDictionary::Match>& matches = words.terms[t];
        std::vector<Count>& list = lists[t];
        list.clear();
        int wordsFound = 0;
        auto take = [&](std::size_t at, int occurrences) {
            ++wordsFound;
            noteWords.forEachParagraph(at, [&](std::uint32_t paragraph, std::uint32_t count) {
                list.push_back({paragraph, static_cast<int>(count) * occurrences});
            });
        };
        if (matches.size() * 4 <= wordCount) {
            for (const WordDictionary::Match& match : matches) {
                const std::size_t at = noteWords.find(match.key);
                if (at != NoteWords::npos) take(at, match.occurrences);
            }
        } else {
            for (std::size_t at = 0; at < wordCount; ++at) {
                const std::uint64_t key = noteWords.keyAt(at);
                auto match = std::lower_bound(matches.begin(), matches.end(), key,
                                              [](const WordDictionary::Match& m, std::uint64_t k) { return m.key < k; });
                if (match != matches.end() && match->key == key) take(at, match->occurrences);
            }
        }
        if (list.empty()) return;
        if (wordsFound > 1) {
            std::sort(list.begin(), list.end(), [](const Count& a, const Count& b) { return a.paragraph < b.paragraph; });
            std::size_t kept = 0;
            for (std::size_t i = 1; i < list.size(); ++i) {
                if (list[i].paragraph == list[kept].paragraph) {
                    list[kept].count += list[i].count;
                } else {
                    list[++kept] = list[i];
                }
            }
            list.resize(kept + 1);
        }
    }
    thread_local std::vector<std::size_t> next;
    next.assign(termCount, 0);
    for (const Count& first : lists[0]) {
        int total = first.count, fewest = first.count;
        bool everyTerm = true;
        for (std::size_t t = 1; t < termCount && everyTerm; ++t) {
            const std::vector<Count>& list = lists[t];
            std::size_t& at = next[t];
            while (at < list.size() && list[at].paragraph < first.paragraph) ++at;
            if (at == list.size() || list[at].paragraph != first.paragraph) {
                everyTerm = false;
            } else {
                total += list[at].count;
                fewest = std::min(fewest, list[at].count);
            }
        }
        if (!everyTerm) continue;
        const std::size_t paragraph = first.paragraph;
        if (termCount == 1) {
            offer(best, limit, {total, position, paragraph});
            continue;
        }
        const int most = total + 10 * fewest;
        if (most < words.floor.load(std::memory_order_relaxed)) continue;
        if (best.size() == limit && !better({most, position, paragraph}, best.front())) continue;
        const std::size_t start = paragraph == 0 ? 0 : text.foldedEnd(paragraph - 1);
        const int phrases = needles.phraseFinder.count(all.substr(start, text.foldedEnd(paragraph) - start));
        offer(best, limit, {10 * phrases + total, position, paragraph});
        if (best.size() == limit && best.front().score > words.floor.load(std::memory_order_relaxed)) {
            int floor = words.floor.load(std::memory_order_relaxed);
            while (floor < best.front().score &&
                   !words.floor.compare_exchange_weak(floor, best.front().score, std::memory_order_relaxed)) {
            }
        }
    }
}

void searchWords(const NoteSearchText& text, std::size_t position, const Query& query, const WordQuery& words,
                 std::size_t limit, std::vector<Candidate>& best) {
    if (!text.isNarrow()) {
        searchWords(text.wideFolded(), text, position, words, query.wide, limit, best);
    } else {
        // A term with a unit above U+00FF is in no word of a narrow text: its list is empty.
        searchWords(text.narrowFolded(), text, position, words, query.narrow, limit, best);
    }
}

// The result for a candidate paragraph, with its matches mapped back to its plain text.
SearchResult resultOf(const Note& note, std::u16string paragraph, const FoldedText& folded, const Candidate& candidate,
                      const Query& query) {
    std::vector<TextRange> ranges;
    int count = 0;
    for (const std::u16string& term : query.wide.terms) occurrences(folded, term, &ranges, count);
    std::sort(ranges.begin(), ranges.end(), [](const TextRange& a, const TextRange& b) { return a.location < b.location; });
    std::vector<TextRange> merged;
    for (const TextRange& range : ranges) {
        if (!merged.empty() && range.location <= merged.back().end()) {
            std::size_t end = std::max(merged.back().end(), range.end());
            merged.back().length = end - merged.back().location;
        } else {
            merged.push_back(range);
        }
    }
    return SearchResult{note.id, note.title, static_cast<int>(candidate.paragraph), std::move(paragraph),
                        std::move(merged), candidate.score};
}

// How many threads to share work of this many bytes over count items: one below minimum bytes.
std::size_t threadsFor(std::size_t bytes, std::size_t count, std::size_t minimum) {
    if (bytes < minimum) return 1;
    std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    return std::min(threads, std::max<std::size_t>(count, 1));
}

std::vector<SearchResult> run(std::string_view queryText, const std::vector<Note>& notes, std::size_t limit,
                              SearchCache* cache, bool retried = false) {
    std::u16string trimmed = trimmedQuery(utf16(queryText));
    std::vector<std::u16string> terms = termsOf(trimmed);
    if (terms.empty() || limit == 0) return {};

    Query query;
    Needles<char16_t>& wide = query.wide;
    for (const std::u16string& term : terms) wide.terms.push_back(FoldedText::fold(term));
    if (terms.size() >= 2) wide.phrase = FoldedText::fold(trimmed);
    // A term that folds to nothing (combining marks alone) occurs nowhere.
    for (const std::u16string& term : wide.terms) {
        if (term.empty()) return {};
    }
    // The longest term is likely the rarest: its occurrences pick the paragraphs to look at.
    for (std::size_t i = 1; i < wide.terms.size(); ++i) {
        if (wide.terms[i].size() > wide.terms[wide.leading].size()) wide.leading = i;
    }
    auto fitsNarrow = [](const std::u16string& text) {
        return std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x100; });
    };
    auto narrowed = [](const std::u16string& text) {
        std::string out;
        for (char16_t unit : text) out.push_back(static_cast<char>(unit));
        return out;
    };
    query.narrowable = std::all_of(wide.terms.begin(), wide.terms.end(), fitsNarrow);
    if (query.narrowable) {
        for (const std::u16string& term : wide.terms) query.narrow.terms.push_back(narrowed(term));
        if (fitsNarrow(wide.phrase)) query.narrow.phrase = narrowed(wide.phrase);
        query.narrow.leading = wide.leading;
        query.narrow.makeFinders();
    }
    wide.makeFinders();
    for (const std::u16string& term : wide.terms) query.bigrams.add(std::u16string_view(term));
    for (const std::u16string& term : wide.terms) query.utf8Terms.push_back(utf8(term));

    // Held notes are searched through their words when the terms allow it: the dictionary
    // tells which words hold each term, once for all notes.
    WordQuery words;
    bool noHeldWordMatches = false;
    auto findWords = [&] {
        words.usable = cache && !cache->words().collided() &&
                       std::all_of(wide.terms.begin(), wide.terms.end(), [](const std::u16string& term) {
                           return std::all_of(term.begin(), term.end(), [](char16_t unit) { return WordDictionary::isWordUnit(unit); });
                       });
        words.terms.assign(wide.terms.size(), {});
        for (std::size_t i = 0; i < wide.terms.size() && words.usable; ++i) {
            const std::string narrowTerm = fitsNarrow(wide.terms[i]) ? narrowed(wide.terms[i]) : std::string();
            words.usable = cache->words().wordsContaining(wide.terms[i], narrowTerm.empty() ? nullptr : &narrowTerm,
                                                          maximumWordsPerTerm, words.terms[i]);
        }
        noHeldWordMatches = words.usable && std::any_of(words.terms.begin(), words.terms.end(),
                                                        [](const auto& matches) { return matches.empty(); });
    };
    findWords();
    // Held notes whose words are not read yet have them read, once a dictionary is kept.
    const bool readsWords = cache && !cache->words().collided();

    // First, on this thread, the notes are sorted out: those held as of their revision and
    // ruled out by their pairs of units are done with (a rare word rules out most), the other
    // held ones are to be scanned, the rest to be checked against a digest or read on the
    // threads. Waking threads costs more than such a pass over what is held.
    struct Work {
        std::size_t position;
        bool held;
    };
    std::vector<Work> work;
    std::size_t readBytes = 0, scanBytes = 0;
    std::size_t wordsToRead = 0;
    auto sortOut = [&] {
        work.clear();
        readBytes = scanBytes = wordsToRead = 0;
        for (std::size_t p = 0; p < notes.size(); ++p) {
            const Note& note = notes[p];
            if (cache && !cache->isAlignedAt(p, note.id)) return false;
            const NoteSearchText* text = cache ? &cache->text(p) : nullptr;
            if (!text || !text->holdsRevision(note)) {
                work.push_back({p, false});
                readBytes += note.markdown.size();
            } else if (words.usable && text->words().isRead()) {
                // A term in no held word rules out every held note.
                if (noHeldWordMatches) continue;
                work.push_back({p, true});
                scanBytes += bytesPerNoteByWords;
            } else if (readsWords && text->wantsWords() && wordsToRead < wordsPerSearch) {
                // To read its words, and scan it meanwhile.
                const std::size_t bytes = text->isNarrow() ? text->narrowFolded().size() : 2 * text->wideFolded().size();
                wordsToRead += bytes;
                work.push_back({p, true});
                scanBytes += 2 * bytes;
            } else if (text->bigrams().mayHold(query.bigrams)) {
                work.push_back({p, true});
                scanBytes += text->isNarrow() ? text->narrowFolded().size() : 2 * text->wideFolded().size();
            }
        }
        return true;
    };
    // With many notes whose words answer the terms, sorting them out on this thread would take
    // longer than searching them: then the threads do it, each for the notes it takes.
    const bool sortOnThreads = cache && words.usable && !noHeldWordMatches && notes.size() >= manyNotes;
    if (cache && cache->alignedCount() != notes.size()) cache->align(notes);
    if (!sortOnThreads && !sortOut()) {
        // The notes were added, removed or reordered since the last search.
        cache->align(notes);
        sortOut();
    }

    // The rest is searched on several threads when there is much to do (scanning a megabyte
    // of held text costs less than a millisecond); each thread keeps its own best candidates,
    // and the order of the answer is total, so the answer is the same as from one thread.
    // Threads take small batches of notes in turn rather than a fixed share each, so that one
    // that runs late (a busy machine, a long note) holds up no others.
    const std::size_t items = sortOnThreads ? notes.size() : work.size();
    std::size_t threads = sortOnThreads ? threadsFor(notes.size() * bytesPerNoteByWords, items, 1u << 20)
                                        : threadsFor(readBytes + scanBytes / 2, items, 1u << 20);
    std::vector<std::vector<Candidate>> slices(threads);
    constexpr std::size_t batch = 32;
    std::atomic<std::size_t> nextBatch{0};
    std::atomic<std::size_t> wordsRead{0}, wordsBytesRead{0};
    auto searchNote = [&](const Work& item, NoteSearchText& scratch, std::vector<Candidate>& best,
                          WordDictionary::Adding* adding) {
        const Note& note = notes[item.position];
        NoteSearchText& text = cache ? cache->text(item.position) : scratch;
        if (!item.held && !(cache && text.isReadFrom(note))) {
            // Reading Markdown costs far more than scanning it: read only notes that can
            // match. One left unread is read by the first search that can find something in it.
            if (!noteMayContain(note.markdown, query.wide.terms, query.utf8Terms)) {
                text.clear();
                return;
            }
            text.read(note);
            searchText(text, item.position, query, limit, best);
            return;
        }
        // The words of a note held since an earlier search are read now; the words held for
        // the terms were sought before, so it is scanned this time.
        if (readsWords && text.wantsWords() && wordsBytesRead.load(std::memory_order_relaxed) < wordsPerSearch) {
            text.readWords(*adding);
            wordsRead.fetch_add(1, std::memory_order_relaxed);
            wordsBytesRead.fetch_add(text.isNarrow() ? text.narrowFolded().size() : 2 * text.wideFolded().size(),
                                     std::memory_order_relaxed);
            searchText(text, item.position, query, limit, best);
        } else if (words.usable && text.words().isRead()) {
            searchWords(text, item.position, query, words, limit, best);
        } else {
            searchText(text, item.position, query, limit, best);
        }
    };
    // A note taken by a thread that sorts out: one whose text is held and has its words is
    // searched through them, any other as the sorting out above would have sent it.
    std::atomic<bool> misaligned{false};
    auto sortOutAndSearch = [&](std::size_t p, NoteSearchText& scratch, std::vector<Candidate>& best,
                                WordDictionary::Adding* adding) {
        const Note& note = notes[p];
        if (!cache->isAlignedAt(p, note.id)) {
            misaligned.store(true, std::memory_order_relaxed);
            return;
        }
        const NoteSearchText& text = cache->text(p);
        const bool held = text.holdsRevision(note);
        if (held && words.usable && text.words().isRead()) {
            if (!noHeldWordMatches) searchWords(text, p, query, words, limit, best);
            return;
        }
        searchNote({p, held}, scratch, best, adding);
    };
    constexpr std::size_t wordsAhead = 4;
    const bool byWordsAhead = cache && words.usable;
    auto searchSlice = [&](std::size_t slice) {
        NoteSearchText scratch;  // without a cache, each note is read into this in turn
        std::optional<WordDictionary::Adding> adding;
        if (cache) adding.emplace(cache->words());
        WordDictionary::Adding* added = adding ? &*adding : nullptr;
        for (std::size_t begin; (begin = nextBatch.fetch_add(batch, std::memory_order_relaxed)) < items;) {
            const std::size_t end = std::min(begin + batch, items);
            for (std::size_t i = begin; i < end; ++i) {
                // Searching by words is bound by waiting for memory: a few notes ahead are
                // fetched while this one is searched.
                if (sortOnThreads) {
                    if (i + 4 * wordsAhead < items) {
                        cache->text(i + 4 * wordsAhead).prefetch();
                        __builtin_prefetch(&notes[i + 4 * wordsAhead].id);
                        __builtin_prefetch(&notes[i + 4 * wordsAhead].revision);
                    }
                    if (i + wordsAhead < end) cache->text(i + wordsAhead).words().prefetch();
                    sortOutAndSearch(i, scratch, slices[slice], added);
                } else {
                    if (byWordsAhead && i + wordsAhead < end) cache->text(work[i + wordsAhead].position).words().prefetch();
                    searchNote(work[i], scratch, slices[slice], added);
                }
            }
        }
    };
    WorkerPool::shared().run(threads, searchSlice);
    if (misaligned.load()) {
        // The notes were added, removed or reordered since the last search: what was read
        // stays, and the search runs again over the texts lined up with the notes.
        cache->align(notes);
        for (auto& slice : slices) slice.clear();
        nextBatch.store(0);
        misaligned.store(false);
        // Words read meanwhile may hold the terms too.
        findWords();
        words.floor.store(0);
        WorkerPool::shared().run(threads, searchSlice);
        INKSLATE_CHECK(!misaligned.load(), "search texts lined up with the notes");
    }
    // Words are packed once reading them settles: when this search read fewer than it may.
    if (cache) cache->wordsRead(wordsRead.load(), wordsBytesRead.load() < wordsPerSearch);
    std::vector<Candidate> best;
    for (const auto& slice : slices) best.insert(best.end(), slice.begin(), slice.end());
    std::sort(best.begin(), best.end(), better);
    if (best.size() > limit) best.resize(limit);

    // Only folded texts are held: the answer's notes are read again for their plain text, on
    // several threads when there are many (reading is what costs).
    std::vector<std::size_t> answered;
    for (const Candidate& candidate : best) answered.push_back(candidate.position);
    std::sort(answered.begin(), answered.end());
    answered.erase(std::unique(answered.begin(), answered.end()), answered.end());
    // Of each note, only the paragraphs that make the answer are kept.
    std::vector<std::vector<std::size_t>> wanted(answered.size());
    for (const Candidate& candidate : best) {
        auto read = std::lower_bound(answered.begin(), answered.end(), candidate.position) - answered.begin();
        wanted[static_cast<std::size_t>(read)].push_back(candidate.paragraph);
    }
    for (auto& paragraphs : wanted) std::sort(paragraphs.begin(), paragraphs.end());
    std::vector<std::vector<std::u16string>> reread(answered.size());
    // Paragraphs the last answer showed are known; a note is read only for others.
    std::vector<std::size_t> toRead;
    std::size_t answeredBytes = 0;
    for (std::size_t i = 0; i < answered.size(); ++i) {
        const Note& note = notes[answered[i]];
        reread[i].resize(wanted[i].size());
        bool known = cache != nullptr;
        for (std::size_t k = 0; k < wanted[i].size() && known; ++k) {
            const std::u16string* shown = cache->shownParagraph(note, wanted[i][k]);
            if (shown) {
                reread[i][k] = *shown;
            } else {
                known = false;
            }
        }
        if (known) continue;
        toRead.push_back(i);
        answeredBytes += note.markdown.size();
    }
    std::size_t readers = threadsFor(answeredBytes, toRead.size(), 1u << 14);
    // Notes are taken one at a time, so that a thread that starts late finds none left
    // rather than holding up the answer.
    std::atomic<std::size_t> nextToRead{0};
    WorkerPool::shared().run(readers, [&](std::size_t) {
        for (std::size_t r; (r = nextToRead.fetch_add(1, std::memory_order_relaxed)) < toRead.size();) {
            const std::size_t i = toRead[r];
            const std::vector<std::size_t>& indexes = wanted[i];
            MarkdownCodec::forEachPlainParagraph(notes[answered[i]].markdown, [&](std::size_t index, std::u16string_view text) {
                auto at = std::lower_bound(indexes.begin(), indexes.end(), index);
                if (at != indexes.end() && *at == index) reread[i][static_cast<std::size_t>(at - indexes.begin())] = text;
                return index < indexes.back();  // the rest of the note is not needed
            });
        }
    });

    std::vector<SearchResult> results;
    results.reserve(best.size());
    for (const Candidate& candidate : best) {
        const Note& note = notes[candidate.position];
        auto read = static_cast<std::size_t>(std::lower_bound(answered.begin(), answered.end(), candidate.position) - answered.begin());
        const std::vector<std::size_t>& indexes = wanted[read];
        auto slot = static_cast<std::size_t>(std::lower_bound(indexes.begin(), indexes.end(), candidate.paragraph) - indexes.begin());
        std::u16string paragraph = std::move(reread[read][slot]);
        FoldedText folded(paragraph);
        if (cache && !cache->text(candidate.position).foldedEquals(candidate.paragraph, folded.folded())) {
            // The held text was taken for this Markdown's, which only a digest collision can
            // do: read the note afresh and answer again, so no result rests on another text.
            // Should the second answer disagree too, the cache is left out: one retry only.
            cache->text(candidate.position).clear();
            return run(queryText, notes, limit, retried ? nullptr : cache, true);
        }
        results.push_back(resultOf(note, std::move(paragraph), folded, candidate, query));
    }
    if (cache) {
        cache->clearShown();
        for (std::size_t i = 0; i < best.size(); ++i) {
            cache->keepShown(notes[best[i].position], best[i].paragraph, results[i].text);
        }
    }
    return results;
}

}  // namespace

std::vector<SearchResult> search(std::string_view query, const std::vector<Note>& notes, std::size_t limit) {
    return run(query, notes, limit, nullptr);
}

std::vector<SearchResult> search(std::string_view query, const std::vector<Note>& notes, std::size_t limit,
                                 SearchCache& cache) {
    return run(query, notes, limit, &cache);
}

}  // namespace inkslate::SearchEngine
