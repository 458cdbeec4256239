#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <random>
#include <thread>

#include "core/search/FoldedText.h"
#include "core/markdown/MarkdownCodec.h"
#include "core/search/SearchCache.h"
#include "core/search/SearchEngine.h"
#include "platform/Utf.h"

namespace inkslate {
namespace {

std::vector<Note> notesOf(const std::vector<std::string>& texts) {
    std::vector<Note> notes;
    for (std::size_t i = 0; i < texts.size(); ++i) notes.emplace_back(Uuid::random(), texts[i], "Untitled");
    return notes;
}

// The matched parts of a result, as UTF-8 texts.
std::vector<std::string> matchedTexts(const SearchResult& result) {
    std::vector<std::string> out;
    for (const TextRange& range : result.matches) {
        out.push_back(utf8(std::u16string_view(result.text).substr(range.location, range.length)));
    }
    return out;
}

TEST(SearchEngineTest, ScoresAndMatchesOfOneParagraph) {
    struct Case {
        std::string query;
        std::string paragraph;
        int score;  // 0: no result
        std::vector<std::string> matched;
    };
    const Case cases[] = {
        {"milk", "Milk, MILK and m\u00edlk", 3, {"Milk", "MILK", "m\u00edlk"}},
        {"cafe", "Caf\u00e9 and Cafe\u0301", 2, {"Caf\u00e9", "Cafe\u0301"}},
        {"CAF\u00c9", "cafe", 1, {"cafe"}},
        {"red apple", "Red apple and green apple", 13, {"Red", "apple", "apple"}},
        {"red apple", "green apple", 0, {}},
        {"app apple", "apple", 2, {"apple"}},
        {"ab cd", "abcd", 2, {"abcd"}},
        {"aa", "aaaa", 2, {"aaaa"}},
        {"aa", "aaa", 1, {"aa"}},
        {"apple apple", "an apple", 2, {"apple"}},
        {"red  apple", "red  apple and red apple", 14, {"red", "apple", "red", "apple"}},
        {"  \t milk \n", "milk", 1, {"milk"}},
        {"strasse", "Stra\u00dfe", 1, {"Stra\u00dfe"}},
        {"red\u3000apple", "red\u3000apple and Red apple", 14, {"red", "apple", "Red", "apple"}},
        {"red\u3000apple", "Red apple", 2, {"Red", "apple"}},
        {"\u03c9 to", "\u03a9 T\u00f3", 12, {"\u03a9", "T\u00f3"}},
    };
    for (const Case& c : cases) {
        auto notes = notesOf({c.paragraph + "\n"});
        auto results = SearchEngine::search(c.query, notes, 50);
        // With a cache: read, then searched through what was kept of it.
        SearchCache cache;
        EXPECT_EQ(SearchEngine::search(c.query, notes, 50, cache), results) << c.query;
        EXPECT_EQ(SearchEngine::search(c.query, notes, 50, cache), results) << c.query;
        if (c.score == 0) {
            EXPECT_TRUE(results.empty()) << c.query;
            continue;
        }
        ASSERT_EQ(results.size(), 1u) << c.query;
        EXPECT_EQ(results[0].score, c.score) << c.query;
        EXPECT_EQ(matchedTexts(results[0]), c.matched) << c.query;
        EXPECT_EQ(results[0].paragraphIndex, 0);
    }
}

TEST(SearchEngineTest, BlankQueriesAndLimits) {
    auto notes = notesOf({"milk\nmilk milk\n", "milk\n"});
    EXPECT_TRUE(SearchEngine::search("", notes, 50).empty());
    EXPECT_TRUE(SearchEngine::search(" \t\u2028 ", notes, 50).empty());
    EXPECT_TRUE(SearchEngine::search("milk", notes, 0).empty());
    auto best = SearchEngine::search("milk", notes, 1);
    ASSERT_EQ(best.size(), 1u);
    EXPECT_EQ(best[0].score, 2);
}

TEST(SearchEngineTest, OrdersByScoreThenNoteThenParagraph) {
    auto notes = notesOf({"tea\n\ntea\n", "tea tea\ntea\n"});
    auto results = SearchEngine::search("tea", notes, 50);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].noteID, notes[1].id);
    EXPECT_EQ(results[0].paragraphIndex, 0);
    EXPECT_EQ(results[1].noteID, notes[0].id);
    EXPECT_EQ(results[1].paragraphIndex, 0);
    EXPECT_EQ(results[2].noteID, notes[0].id);
    EXPECT_EQ(results[2].paragraphIndex, 2);  // the empty paragraph counts
    EXPECT_EQ(results[3].noteID, notes[1].id);
    EXPECT_EQ(results[3].id(), notes[1].id.string() + "-1");
    EXPECT_EQ(results[3].noteTitle, notes[1].title);
}

TEST(SearchEngineTest, ManyNotesKeepTheirOrder) {
    // Enough text to be read on several threads: the answer must not depend on it.
    std::vector<std::string> texts;
    for (int i = 0; i < 700; ++i) {
        std::string text(2000, 'x');
        text += i % 7 == 0 ? "\nneedle\n" : "\nhay\n";
        if (i % 49 == 0) text += "needle needle\n";
        texts.push_back(text);
    }
    auto notes = notesOf(texts);
    SearchCache cache;
    // Without a cache, then with one that is empty (cold) and filled (warm).
    for (int pass = 0; pass < 3; ++pass) {
        auto results = pass == 0 ? SearchEngine::search("needle", notes, 1000) : SearchEngine::search("needle", notes, 1000, cache);
        ASSERT_EQ(results.size(), 100u + 15u) << pass;
        for (std::size_t i = 0; i < 15; ++i) {
            EXPECT_EQ(results[i].score, 2);
            EXPECT_EQ(results[i].noteID, notes[i * 49].id);
        }
        for (std::size_t i = 15; i < results.size(); ++i) {
            EXPECT_EQ(results[i].score, 1);
            EXPECT_EQ(results[i].noteID, notes[(i - 15) * 7].id);
            EXPECT_EQ(results[i].paragraphIndex, 1);
        }
    }
}

TEST(SearchEngineTest, SearchesPlainTextNotMarkup) {
    auto notes = notesOf({"![hidden alt](assets/x.png)\n**bold** words\n", ""});
    EXPECT_TRUE(SearchEngine::search("hidden", notes, 50).empty());
    EXPECT_TRUE(SearchEngine::search("**", notes, 50).empty());
    auto results = SearchEngine::search("bold words", notes, 50);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(utf8(results[0].text), "bold words");
    EXPECT_EQ(results[0].score, 12);
}

// Every matching paragraph as (note position, paragraph index, score), best first, found the
// slow and obvious way: read every note, fold every paragraph, count every term.
struct NaiveHit {
    std::size_t note;
    int paragraph;
    int score;
};

std::vector<std::u16string> foldedTermsOf(const std::string& query) {
    std::vector<std::u16string> folded;
    for (std::size_t start = 0, space; start <= query.size(); start = space + 1) {
        space = std::min(query.find(' ', start), query.size());
        if (space > start) folded.push_back(FoldedText::fold(utf16(query.substr(start, space - start))));
    }
    return folded;
}

std::vector<NaiveHit> naiveSearch(const std::string& query, const std::vector<Note>& notes) {
    std::vector<std::u16string> terms = foldedTermsOf(query);
    std::u16string phrase = terms.size() >= 2 ? FoldedText::fold(utf16(query)) : std::u16string();
    auto count = [](const std::u16string& text, const std::u16string& needle) {
        int n = 0;
        for (std::size_t at = text.find(needle); at != std::u16string::npos; at = text.find(needle, at + needle.size())) ++n;
        return n;
    };
    std::vector<NaiveHit> hits;
    for (std::size_t p = 0; p < notes.size(); ++p) {
        std::vector<std::u16string> paragraphs = MarkdownCodec::plainParagraphs(notes[p].markdown);
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            std::u16string text = FoldedText::fold(paragraphs[i]);
            int score = 0;
            for (const std::u16string& term : terms) {
                int found = count(text, term);
                if (found == 0) {
                    score = -1;
                    break;
                }
                score += found;
            }
            if (score <= 0) continue;
            if (!phrase.empty()) score += 10 * count(text, phrase);
            hits.push_back({p, static_cast<int>(i), score});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const NaiveHit& a, const NaiveHit& b) { return a.score > b.score; });
    return hits;
}

// Search skips notes whose Markdown shows that they cannot match, and with a cache it scans
// what it read for earlier searches; against a naive search that reads every note, it must
// never lose or add a match, with or without a cache, while notes are edited, reordered,
// removed and added between searches.
TEST(SearchEngineTest, AgreesWithANaiveSearchAcrossEdits) {
    const char* pieces[] = {"to", "ma", "to", "ma", "to", "t", "o", "a", "m", "T", "mA", "\u00f3", " ", " ", "**", "*", "_", "`", "~~", "[",
                            "](u)", "](to)", "![to](ma)", "<u>", "</u>", "<mark>", "<br>", "\\", "\\*", "&amp;",
                            "&#116;", "<", ">", "- ", "# ", "> ", "1. ", "- [ ] ", "```", "    ", "\n", "\n", "tomato\n", "ma ta\n", "\u0164", "\u03a9"};
    const char* terms[] = {"tomato", "toma", "mato", "oma", "tom", "at", "ot", "t*m", "ta", "mat", "t&m", "to<", "\u03c9", "\u03c9to"};
    std::mt19937 random(11);
    auto randomMarkdown = [&] {
        std::string markdown;
        int length = 1 + static_cast<int>(random() % 14);
        for (int i = 0; i < length; ++i) markdown += pieces[random() % std::size(pieces)];
        return markdown;
    };
    std::vector<Note> notes = notesOf({randomMarkdown(), randomMarkdown(), randomMarkdown()});
    SearchCache cache;
    int matching = 0;
    int gapped = 0;  // matches whose words the Markdown holds only split by syntax
    for (int round = 0; round < 12000; ++round) {
        // Most rounds edit one note in place (same id); some reorder, replace or keep them all.
        std::size_t edited = random() % notes.size();
        switch (random() % 12) {
        case 0: std::shuffle(notes.begin(), notes.end(), random); break;
        case 1: notes[edited] = Note(Uuid::random(), randomMarkdown(), "Untitled"); break;
        case 2: break;
        case 3: {
            // An edit that keeps the length: only the Markdown's bytes tell it apart.
            std::string markdown = notes[edited].markdown;
            std::size_t at = random() % markdown.size();
            if (static_cast<unsigned char>(markdown[at]) < 0x80) markdown[at] = "tomaTO *_\n"[random() % 10];
            notes[edited] = Note(notes[edited].id, markdown, "Untitled");
            break;
        }
        default: notes[edited] = Note(notes[edited].id, randomMarkdown(), "Untitled"); break;
        }
        const std::string& markdown = notes[edited].markdown;
        std::string query = terms[random() % std::size(terms)];
        if (random() % 3 == 0) query += std::string(" ") + terms[random() % std::size(terms)];
        std::size_t limit = std::array<std::size_t, 3>{1, 2, 50}[random() % 3];

        std::vector<NaiveHit> naive = naiveSearch(query, notes);
        if (naive.size() > limit) naive.resize(limit);
        auto uncached = SearchEngine::search(query, notes, limit);
        auto cached = SearchEngine::search(query, notes, limit, cache);
        ASSERT_EQ(uncached.size(), naive.size()) << "query " << query << " in note " << edited << ": " << markdown;
        for (std::size_t i = 0; i < naive.size(); ++i) {
            EXPECT_EQ(uncached[i].noteID, notes[naive[i].note].id) << query;
            EXPECT_EQ(uncached[i].paragraphIndex, naive[i].paragraph) << query;
            EXPECT_EQ(uncached[i].score, naive[i].score) << query;
        }
        ASSERT_TRUE(cached == uncached) << "query " << query << " in note " << edited << ": " << markdown;
        ASSERT_LE(cache.heldCount(), notes.size());

        std::vector<std::u16string> folded = foldedTermsOf(query);
        bool edits = !naiveSearch(query, {notes[edited]}).empty();
        matching += edits;
        std::u16string raw = FoldedText::fold(utf16(markdown));
        gapped += edits && std::any_of(folded.begin(), folded.end(), [&](const std::u16string& term) {
                      return raw.find(term) == std::u16string::npos;
                  });
    }
    // The generated cases do exercise matches, also across syntax.
    EXPECT_GT(matching, 200);
    EXPECT_GT(gapped, 20);
}

// Short notes of words (some with folded letters, some wide, some numbered, so that short
// terms are in too many words to look up) and the white space, punctuation and markup
// between them.
struct WordyNotes {
    std::mt19937 random{5};
    std::string makeNote() {
        static const char* words[] = {"tomato", "Tomatoes", "garden", "review", "caf\u00e9", "CAFE", "na\u00efve", "stra\u00dfe",
                                      "\u03a9mega", "\u4e2d\u6587", "e-mail", "x", "tomtom", "atoato", "1984", "re"};
        static const char* joins[] = {" ", " ", " ", "  ", ", ", ". ", "\u00a0", "\u3000", "-", " **", "` ", "\n", "\n- ", "\n\n# "};
        std::string text;
        const int length = 8 + static_cast<int>(random() % 30);
        for (int i = 0; i < length; ++i) {
            std::string word = random() % 8 == 0 ? "v" + std::to_string(random() % 500) : words[random() % std::size(words)];
            text += word + joins[random() % std::size(joins)];
        }
        return text + "\n";
    }
    // Enough notes for a search to share them out over threads.
    std::vector<Note> make() {
        std::vector<std::string> texts;
        for (int i = 0; i < 4200; ++i) texts.push_back(makeNote());
        return notesOf(texts);
    }
};

// A warm search answers from the words kept of each note, many notes at once on several
// threads: for every kind of term (whole words, parts of words, several words, folded letters,
// wide letters, punctuation, terms in many words) it must answer exactly as a fresh read does,
// also after notes were edited, reordered and removed.
TEST(SearchEngineTest, WarmSearchesAgreeWithAFreshRead) {
    WordyNotes wordy;
    auto makeNote = [&] { return wordy.makeNote(); };
    auto notes = wordy.make();
    const char* queries[] = {"tomato", "tom", "ato", "o", "CAF\u00c9", "cafe", "garden review", "review garden", "tomato tomato",
                             "\u03c9", "\u03c9 tomato", "strasse", "naive", "tomato,", "e-mail", "garden  review", "zebra",
                             "\u4e2d", "198", "re re", "garden\u3000review", "x", "v", "v4", "v42", "v423 tomato"};
    SearchCache cache;
    for (int round = 0; round < 2; ++round) {
        for (const char* query : queries) {
            // An answer is the first results of the whole order, however many are asked for.
            const auto all = SearchEngine::search(query, notes, 500);
            for (std::size_t limit : {std::size_t{1}, std::size_t{50}, std::size_t{500}}) {
                const std::vector<SearchResult> fresh(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size())));
                ASSERT_EQ(SearchEngine::search(query, notes, limit, cache), fresh) << query << " round " << round;
                ASSERT_EQ(SearchEngine::search(query, notes, limit, cache), fresh) << query << " round " << round;
            }
        }
        // Some notes edited, some moved, one removed, one added.
        for (int i = 0; i < 300; ++i) {
            auto& note = notes[random() % notes.size()];
            note = Note(note.id, makeNote(), "Untitled");
        }
        std::swap(notes[1], notes[notes.size() - 2]);
        notes.erase(notes.begin() + 7);
        notes.push_back(notesOf({makeNote()})[0]);
    }
}

// A note whose words a search reads before it finds the notes reordered is searched through
// them once the texts are lined up again: its new words count.
TEST(SearchEngineTest, WordsReadBeforeAReorderCount) {
    std::vector<std::string> texts(4200, "tomato\n");
    auto notes = notesOf(texts);
    SearchCache cache;
    auto answers = [&] { return SearchEngine::search("tomato", notes, 10000, cache); };
    ASSERT_EQ(answers().size(), 4200u);
    // Read again by the next search, but its words are not read then.
    notes[10] = Note(notes[10].id, "supertomato\n", "Untitled");
    ASSERT_EQ(answers().size(), 4200u);
    std::swap(notes[0], notes[1]);
    const auto fresh = SearchEngine::search("tomato", notes, 10000);
    ASSERT_EQ(fresh.size(), 4200u);
    EXPECT_TRUE(answers() == fresh);
    EXPECT_TRUE(answers() == fresh);
}

// The words of a very long note are not kept: it is scanned on every search, and answers as
// the short notes beside it do.
TEST(SearchEngineTest, VeryLongNotesAreScanned) {
    std::string longNote;
    while (longNote.size() <= NoteSearchText::wordsAtMost * 6 / 5) longNote += "a tomato, a garden\n";
    auto notes = notesOf({"tomato garden\n", longNote, "garden tomato tomato\n"});
    SearchCache cache;
    const auto fresh = SearchEngine::search("tomato", notes, 100);
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(SearchEngine::search("tomato", notes, 100, cache) == fresh);
    EXPECT_TRUE(cache.text(0).words().isRead());
    EXPECT_FALSE(cache.text(1).words().isRead());
    EXPECT_FALSE(cache.text(1).wantsWords());
}

// Searches from several threads at once, each with a cache of its own, share the threads that
// search: each answers as a lone fresh read does, from its first search to its warm ones.
TEST(SearchEngineTest, SearchesFromSeveralThreadsAtOnce) {
    const auto notes = WordyNotes().make();
    const char* queries[] = {"tomato", "garden review", "cafe", "v42", "e-mail"};
    std::vector<std::vector<SearchResult>> fresh;
    for (const char* query : queries) fresh.push_back(SearchEngine::search(query, notes, 50));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            SearchCache cache;
            for (int round = 0; round < 4; ++round) {
                for (std::size_t q = 0; q < std::size(queries); ++q) {
                    const std::size_t which = (q + static_cast<std::size_t>(t)) % std::size(queries);
                    if (SearchEngine::search(queries[which], notes, 50, cache) != fresh[which]) ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SearchEngineTest, CacheSeesEditsAndForgetsRemovedNotes) {
    auto notes = notesOf({"milk\n", "bread and milk\n", "tea\n"});
    SearchCache cache;
    ASSERT_EQ(SearchEngine::search("milk", notes, 50, cache).size(), 2u);
    EXPECT_EQ(cache.heldCount(), 2u);  // a note that cannot match is not read

    // An edit of the same length, and a new title, are seen on the next search.
    notes[0] = Note(notes[0].id, "silk\n", "Untitled");
    notes[1] = Note(notes[1].id, "# Shopping\nbread and milk\n", "Untitled");
    auto results = SearchEngine::search("milk", notes, 50, cache);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].noteID, notes[1].id);
    EXPECT_EQ(results[0].noteTitle, "Shopping");
    EXPECT_EQ(results[0].paragraphIndex, 1);

    // A copy under another revision is known by its text; a text changed in place keeping its
    // length, as the store changes it, under a new revision is read again.
    notes[1] = Note(notes[1].id, notes[1].markdown, notes[1].fallbackTitle);
    EXPECT_EQ(SearchEngine::search("milk", notes, 50, cache).size(), 1u);
    notes[1].markdown = "# Shopping\nbread and silk\n";
    notes[1].revision = Note::nextRevision();
    EXPECT_TRUE(SearchEngine::search("milk", notes, 50, cache).empty());

    notes.erase(notes.begin() + 1);
    EXPECT_TRUE(SearchEngine::search("milk", notes, 50, cache).empty());
    EXPECT_EQ(cache.heldCount(), 0u);
}

TEST(FoldedTextTest, MapsMatchesBackToTheOriginal) {
    FoldedText text(u"\u00c9te\u0301 \U0001F600 \u00df!");
    EXPECT_EQ(text.folded(), u"ete \U0001F600 ss!");
    EXPECT_EQ(text.originalRange(0, 3), (TextRange{0, 4}));  // trailing combining mark included
    EXPECT_EQ(text.originalRange(4, 6), (TextRange{5, 2}));   // a surrogate pair
    EXPECT_EQ(text.originalRange(7, 8), (TextRange{8, 1}));   // half of an expansion: its whole source
}

// Folding into bytes gives the wide folding's units while every one fits in a byte, and leaves
// the output as it was at the first that does not, wherever it lies.
TEST(FoldedTextTest, FoldsIntoBytesOnlyWhatFits) {
    const std::u16string cases[] = {u"", u"Plain ASCII, Mixed Case", u"Caf\u00c9 na\u00efve \u00fcber", u"e\u0301\u0301",
                                    u"\u00df\u00c0\u00ff", u"\u0130", u"abc \u03a9", u"\u0164 then text", u"\U0001F600",
                                    u"\ufb01ne", u"lone \xd800 surrogate"};
    for (const std::u16string& text : cases) {
        const std::u16string wide = FoldedText::fold(text);
        const bool fits = std::all_of(wide.begin(), wide.end(), [](char16_t unit) { return unit < 0x100; });
        std::string out = "kept";
        EXPECT_EQ(FoldedText::appendFoldedNarrow(text, out), fits) << utf8(text);
        std::string expected = "kept";
        if (fits) {
            for (char16_t unit : wide) expected.push_back(static_cast<char>(unit));
        }
        EXPECT_EQ(out, expected) << utf8(text);
    }
}

}  // namespace
}  // namespace inkslate
