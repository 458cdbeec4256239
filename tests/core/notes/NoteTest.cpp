/*
 * Checks how a note takes its title from Markdown, when two notes are equal, and how the note
 * index is written as JSON and read back. The title rule is tried through Note::makeTitle first,
 * then through the constructor and Note::textTitle. The index tests compare the encoded text
 * exactly, decode it again, and then give decode input that it must accept or refuse. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/notes/Note.h"
#include "core/notes/NoteIndex.h"

namespace inkslate {
namespace {

// Appends whole pieces, so a multi-byte character or a letter with its combining mark is never
// split; a count of zero gives an empty string.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The title is the first line that leaves visible text once markup is removed, so blank and
// image-only lines are passed over. Length counts characters as a reader sees them, not bytes or
// code points: 61 pairs of "e" and U+0301 are cut to 60 pairs plus an ellipsis, while exactly 60
// letters get none.
TEST(NoteTitleTest, FollowsTheTitleRule) {
    struct Case {
        std::string markdown;
        std::string expected;
    };
    const std::string sixty = repeat("a", 60);
    const Case cases[] = {
        {"", "Fallback"},
        {"\n\n\n", "Fallback"},
        {"   \t\n\u00a0\n", "Fallback"},
        {"![alt](assets/x.png)\n", "Fallback"},
        {"![alt](assets/x.png)\nplain words\n", "plain words"},
        {"# Shopping list\nmore\n", "Shopping list"},
        {"- [ ] Buy milk\n", "Buy milk"},
        {"**bold** and *italic*\n", "bold and italic"},
        {"  \t spaced   inside \t \n", "spaced   inside"},
        {"\n\nthird line first\nlater\n", "third line first"},
        {sixty + "\n", sixty},
        {sixty + "b\n", sixty + "\u2026"},
        {repeat("\U0001F600", 60) + " more text", repeat("\U0001F600", 60) + "\u2026"},
        {repeat("e\u0301", 61), repeat("e\u0301", 60) + "\u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Note::makeTitle(c.markdown, "Fallback"), c.expected) << c.markdown;
    }
}

// A huge first line costs no more than its start: a line of 2 MiB of markup, which reading
// whole takes long, gives its title at once, and so does a plain one.
TEST(NoteTitleTest, AHugeFirstLineIsReadOnlyAsFarAsTheTitleNeeds) {
    std::string markup = repeat("word **bold** [link](https://example.com/x) ", 50000) + "\nsecond\n";
    // "word bold link " is 15 characters, so four of them fill the 60; the space at the cut stays
    // before the ellipsis.
    EXPECT_EQ(Note::makeTitle(markup, "Fallback"), repeat("word bold link ", 4) + "\u2026");
    // 1 << 20 letters of two bytes each make 2 MiB.
    std::string plain = repeat("\u00e9", 1 << 20) + "\n";
    EXPECT_EQ(Note::makeTitle(plain, "Fallback"), repeat("\u00e9", 60) + "\u2026");
}

// The limit of 60 applies to titles taken from the text, not to the fallback.
TEST(NoteTitleTest, LongFallbackIsUsedWhole) {
    std::string fallback = repeat("x", 80);
    EXPECT_EQ(Note::makeTitle("", fallback), fallback);
}

TEST(NoteTest, InitialiserDerivesTitleAndEqualityUsesCanonicalEquivalence) {
    // One id is shared so that the first comparisons turn on the text alone.
    Uuid id = Uuid::random();
    Note composed(id, "caf\u00e9\n", "Untitled 1");
    Note decomposed(id, "cafe\u0301\n", "Untitled 1");
    EXPECT_EQ(composed.title, "caf\u00e9");
    EXPECT_EQ(composed, decomposed);
    EXPECT_NE(composed, Note(id, "cafe\n", "Untitled 1"));
    EXPECT_NE(composed, Note(Uuid::random(), "caf\u00e9\n", "Untitled 1"));
    // Every note made has a revision of its own; a copy keeps it.
    EXPECT_NE(composed.revision, decomposed.revision);
    EXPECT_EQ(Note(composed).revision, composed.revision);
    // A title found beforehand, or none, stands as the text's.
    EXPECT_EQ(Note(id, "x", "Untitled 1", "Found").title, "Found");
    EXPECT_EQ(Note(id, "", "Untitled 1", std::nullopt).title, "Untitled 1");
    // Without a fallback to give, a text with no visible line yields nullopt.
    EXPECT_EQ(Note::textTitle("\n  \n**Bold** start\n"), "Bold start");
    EXPECT_EQ(Note::textTitle("\n \t\n"), std::nullopt);
}

TEST(NoteIndexTest, EncodesSortedPrettyJsonAndReadsItBack) {
    // The first id sorts after the second, so the expected JSON shows fallbackTitles sorted by key
    // while order keeps its sequence.
    Uuid a = *Uuid::parse("00000000-0000-4000-8000-00000000000B");
    Uuid b = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
    NoteIndex index{{a, b}, a, {{a.string(), "First"}, {b.string(), "Second"}}};
    std::string json = index.encode();
    EXPECT_EQ(json,
              "{\n"
              "  \"currentTab\": \"00000000-0000-4000-8000-00000000000B\",\n"
              "  \"fallbackTitles\": {\n"
              "    \"00000000-0000-4000-8000-00000000000A\": \"Second\",\n"
              "    \"00000000-0000-4000-8000-00000000000B\": \"First\"\n"
              "  },\n"
              "  \"order\": [\n"
              "    \"00000000-0000-4000-8000-00000000000B\",\n"
              "    \"00000000-0000-4000-8000-00000000000A\"\n"
              "  ]\n"
              "}\n");
    // Comparing the optional with a plain index also fails if decoding gave nothing.
    EXPECT_EQ(NoteIndex::decode(json), index);
}

TEST(NoteIndexTest, DecodingRules) {
    // Written in lower case, so a key rewritten in capitals would not be found below.
    const std::string id = "0a1b2c3d-4e5f-4789-abcd-ef0123456789";
    // A null currentTab reads as no tab, and the unknown key is ignored.
    auto lenient = NoteIndex::decode("{\"order\":[\"" + id + "\"],\"fallbackTitles\":{\"" + id +
                                     "\":\"T\"},\"currentTab\":null,\"extra\":1}");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->order, std::vector<Uuid>{*Uuid::parse(id)});
    EXPECT_FALSE(lenient->currentTab);
    // Keys of fallbackTitles are kept as written, not parsed.
    EXPECT_EQ(lenient->fallbackTitles.count(id), 1u);

    // One bad part refuses the whole index: order and fallbackTitles must both be present, and
    // currentTab may be null but not a string that is no UUID.
    for (const std::string& broken : {
             std::string(""),
             std::string("{\"order\":[],\"fallbackTitles\":{}"),  // truncated
             std::string("{\"fallbackTitles\":{}}"),
             std::string("{\"order\":[]}"),
             std::string("{\"order\":[\"not-a-uuid\"],\"fallbackTitles\":{}}"),
             std::string("{\"order\":[42],\"fallbackTitles\":{}}"),
             std::string("{\"order\":[],\"fallbackTitles\":{\"x\":1}}"),
             std::string("{\"order\":[],\"fallbackTitles\":{},\"currentTab\":\"nope\"}"),
             std::string("[]"),
         }) {
        EXPECT_FALSE(NoteIndex::decode(broken)) << broken;
    }
}

}  // namespace
}  // namespace inkslate
