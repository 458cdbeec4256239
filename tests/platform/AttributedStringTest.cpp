/*
 * Checks a UTF-16 text that carries attributes in runs: how it splits into paragraphs, how edits
 * move and merge runs, and what happens at its bounds. Most checks turn the text into a list of
 * runs through enumerateRuns and compare that list, so a run that is split without need fails even
 * when each character has the right attributes. Ranges are location and length in UTF-16 units.
 * Access outside the text must end the process, which the death tests confirm.
 */
#include "platform/AttributedString.h"

#include <gtest/gtest.h>

using namespace inkslate;

namespace {

Attributes bold() { return {{"ik.bold", true}}; }

// Lists the runs as (location, length, number of attributes) for compact comparisons.
std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> runsOf(const AttributedString& s) {
    // Only the number of attributes is kept, so two neighbouring runs with different attributes
    // but the same count look alike here.
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> runs;
    s.enumerateRuns({0, s.length()}, [&](const Attributes& a, TextRange r) {
        runs.emplace_back(r.location, r.length, a.size());
    });
    return runs;
}

}  // namespace

TEST(AttributedString, ParagraphRanges) {
    struct Case {
        std::u16string text;
        std::vector<TextRange> ranges;
    };
    // A line break belongs to the paragraph it ends, and a text that ends with one has a further,
    // empty paragraph. The empty text still has one paragraph. The separators U+2028 and U+2029
    // and a lone carriage return split nothing, so that case stays one range of 7 units.
    const Case cases[] = {
        {u"", {{0, 0}}},
        {u"a", {{0, 1}}},
        {u"\n", {{0, 1}, {1, 0}}},
        {u"a\nb", {{0, 2}, {2, 1}}},
        {u"a\n", {{0, 2}, {2, 0}}},
        // Only U+000A ends a paragraph.
        {u"a\u2028b\u2029c\rd", {{0, 7}}},
        {u"a\r\nb", {{0, 3}, {3, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AttributedString(c.text).paragraphRanges(), c.ranges);
    }
    AttributedString text(u"ab\ncd\n");
    // In this text of 6 units, index 4 is the "d", index 2 is the first line break, which counts
    // to its own paragraph, and index 6 is the end, which is allowed and gives the empty last
    // paragraph.
    EXPECT_EQ(text.paragraphRange(4), (TextRange{3, 3}));
    EXPECT_EQ(text.paragraphRange(2), (TextRange{0, 3}));
    EXPECT_EQ(text.paragraphRange(6), (TextRange{6, 0}));
}

TEST(AttributedString, RunsStayCoalesced) {
    AttributedString text(u"hello world");
    text.addAttributes(bold(), {0, 5});
    // The range touches the bold run before it, so the two must become one run of 5 + 3 = 8 units.
    text.addAttributes(bold(), {5, 3});
    EXPECT_EQ(runsOf(text), (decltype(runsOf(text)){{0, 8, 1}, {8, 3, 0}}));
    // Clearing the middle splits the run in three: 0 to 2 bold, 2 to 4 plain, 4 to 8 bold.
    text.removeAttribute("ik.bold", {2, 2});
    EXPECT_EQ(runsOf(text), (decltype(runsOf(text)){{0, 2, 1}, {2, 2, 0}, {4, 4, 1}, {8, 3, 0}}));
    text.addAttribute("ik.bold", true, {0, 11});
    EXPECT_EQ(runsOf(text), (decltype(runsOf(text)){{0, 11, 1}}));
    TextRange effective;
    // Besides the value, the lookup reports the range over which it holds.
    EXPECT_NE(text.attribute("ik.bold", 4, &effective), nullptr);
    EXPECT_EQ(effective, (TextRange{0, 11}));
}

TEST(AttributedString, ReplacingPlainTextTakesNeighbourAttributes) {
    AttributedString text(u"ab", bold());
    // The text is now bold "ab" followed by plain "cd", so the result of each replacement shows
    // which neighbour it copied from.
    text.append(u"cd", {});
    text.replaceCharacters({2, 0}, u"X");  // empty range: the character before
    EXPECT_EQ(text.string(), u"abXcd");
    EXPECT_EQ(text.attributes(2), bold());
    text.replaceCharacters({3, 1}, u"YZ");  // first replaced character
    EXPECT_EQ(text.string(), u"abXYZd");
    EXPECT_TRUE(text.attributes(3).empty());
    text.replaceCharacters({0, 0}, u"<");  // at the start: the character after
    EXPECT_EQ(text.attributes(0), bold());
    text.deleteCharacters({0, text.length()});
    EXPECT_TRUE(text.empty());
    // Deleting everything must leave no empty run behind, or the text would differ from a new one.
    EXPECT_EQ(text, AttributedString());
}

TEST(AttributedString, ReplaceWithAttributedTextAndSubstring) {
    AttributedString text(u"0123456789");
    AttributedString insert(u"ab", bold());
    // Four units are replaced by two, so the plain tail moves from 7 to 5, and the inserted text
    // keeps its own attributes.
    text.replaceCharacters({3, 4}, insert);
    EXPECT_EQ(text.string(), u"012ab789");
    EXPECT_EQ(runsOf(text), (decltype(runsOf(text)){{0, 3, 0}, {3, 2, 1}, {5, 3, 0}}));
    // Runs in the substring are cut to the range and count from its start: the bold run at 3
    // appears at 1.
    AttributedString middle = text.substring({2, 4});
    EXPECT_EQ(middle.string(), u"2ab7");
    EXPECT_EQ(runsOf(middle), (decltype(runsOf(middle)){{0, 1, 0}, {1, 2, 1}, {3, 1, 0}}));
    // Replacing the bold run with plain text that matches the neighbours merges the runs.
    text.replaceCharacters({3, 2}, AttributedString(u"34"));
    EXPECT_EQ(runsOf(text), (decltype(runsOf(text)){{0, 8, 0}}));
}

TEST(AttributedString, EnumerateAttributeJoinsRunsWithEqualValues) {
    AttributedString text(u"abcdef");
    text.addAttribute("ik.block", std::string("quote"), {0, 6});
    text.addAttribute("ik.bold", true, {2, 2});
    std::vector<std::pair<bool, TextRange>> seen;
    // The bold range splits the text into three runs, but the quote value is the same in all of
    // them, so there is one call, cut to the requested range.
    text.enumerateAttribute("ik.block", {1, 5}, [&](const AttributeValue* v, TextRange r) {
        seen.emplace_back(v != nullptr, r);
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, (TextRange{1, 5}));
    std::vector<TextRange> boldRanges;
    text.enumerateAttribute("ik.bold", {0, 6}, [&](const AttributeValue* v, TextRange r) {
        // The callback also gets the stretches without the attribute, as a null value.
        if (v) boldRanges.push_back(r);
    });
    EXPECT_EQ(boldRanges, (std::vector<TextRange>{{2, 2}}));
}

// Indexes and ranges beyond the text stop the process in every build type rather than reading
// or writing past the end; ranges that end exactly at the end are fine.
TEST(AttributedStringDeathTest, OutOfBoundsAccessStopsInsteadOfReadingPastTheEnd) {
    // In this style the death test child runs the test binary anew instead of going on from a bare
    // fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AttributedString empty;
    AttributedString text(u"ab", bold());
    const std::size_t huge = static_cast<std::size_t>(-1);
    EXPECT_DEATH(empty.attributes(0), "invariant broken: attribute index");
    EXPECT_DEATH(text.attribute("ik.bold", 2), "invariant broken: attribute index");
    EXPECT_DEATH(text.addAttribute("ik.italic", true, {1, 2}), "invariant broken: range");
    EXPECT_DEATH(text.replaceCharacters({3, 0}, u"x"), "invariant broken: range");
    // The sum 1 + huge wraps to 0, so a check that only compared the sum with the length would let
    // this range through.
    EXPECT_DEATH(text.substring({1, huge}), "invariant broken: range");  // location + length wraps
    EXPECT_DEATH(text.enumerateRuns({0, 3}, [](const Attributes&, TextRange) {}), "invariant broken: range");
    EXPECT_DEATH(text.paragraphRange(3), "invariant broken: paragraph index");

    // The statements above ran in child processes, so here the text is still "ab" and the other
    // one is still empty. An insertion exactly at the end is valid.
    text.replaceCharacters({2, 0}, u"c");
    empty.replaceCharacters({0, 0}, u"x");
    EXPECT_EQ(text.string(), u"abc");
    EXPECT_EQ(empty.string(), u"x");
    EXPECT_EQ(text.substring({3, 0}).length(), 0u);
    EXPECT_EQ(text.paragraphRange(3), (TextRange{0, 3}));
}
