#include <gtest/gtest.h>

#include "app/editor/LinkDetector.h"

using namespace inkslate;

TEST(LinkDetector, FindsTheAddressEndingAtTheCaretWithoutSurroundingPunctuation) {
    struct Case {
        std::u16string text;
        std::optional<TextRange> range;
        std::string url;
    };
    // In the third row the last parenthesis is dropped as punctuation, but the one that closes
    // "(b" stays: 18 characters from index 1.
    const Case cases[] = {
        {u"see https://example.com/a?b=1", TextRange{4, 25}, "https://example.com/a?b=1"},
        {u"HTTP://Example.com.", TextRange{0, 18}, "HTTP://Example.com"},
        {u"(https://host/a_(b))", TextRange{1, 18}, "https://host/a_(b)"},
        {u"\"www.example.org\",", TextRange{1, 15}, "http://www.example.org"},
        {u"mail ann.lee+x@mail.example.com!", TextRange{5, 26}, "mailto:ann.lee+x@mail.example.com"},
        {u"mailto:ann@example.com", TextRange{0, 22}, "mailto:ann@example.com"},
        {u"ftp://files.example.com/x", TextRange{0, 25}, "ftp://files.example.com/x"},
        // The word ends at an image and at a line break inside the paragraph.
        {u"\uFFFChttps://a.example", TextRange{1, 17}, "https://a.example"},
        {u"x\u2028www.a.io", TextRange{2, 8}, "http://www.a.io"},
        // Ordinary words and addresses that could not be opened stay text.
        {u"example.com", std::nullopt, ""},
        {u"file.txt", std::nullopt, ""},
        {u"https://", std::nullopt, ""},
        {u"javascript://alert(1)", std::nullopt, ""},
        {u"a@b", std::nullopt, ""},
        {u"www.", std::nullopt, ""},
        {u"https://a.example/<b>", std::nullopt, ""},
        {u"ends with space ", std::nullopt, ""},
        {u"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto found = LinkDetector::linkEndingAt(c.text, c.text.size());
        // A mismatch ends the test here, so the expected range below is read only when there is
        // one. Rows without a link have an empty URL, hence the text's length in the message.
        ASSERT_EQ(found.has_value(), c.range.has_value()) << c.url << " / " << c.text.size();
        if (!found) continue;
        EXPECT_EQ(found->range, *c.range) << c.url;
        EXPECT_EQ(found->url.text, c.url);
    }
    // Only the word before the given end counts.
    const auto middle = LinkDetector::linkEndingAt(u"www.a.io and more", 8);
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->range, (TextRange{0, 8}));
}
