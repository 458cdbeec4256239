/*
 * Follows a place in one text to where it belongs once the text has been replaced by another. Each
 * row names a landmark in the old text and one in the new; both offsets come from searching, so
 * rows state places in words. Offsets count UTF-16 units, so 😀 takes two.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/editor/OffsetAcrossChange.h"

using namespace inkslate;

TEST(OffsetAcrossChange, APlaceStaysBeforeItsWordAndAtTheStartOfAReplacementItWasIn) {
    struct Case {
        const char* name;
        std::u16string before;
        std::u16string at;  // the place: before the first of these in before
        std::u16string after;
        std::u16string expected;  // before the first of these in after
    };
    // For the place inside a replaced word, "ner" is at 7 in "the corner shop" and the expected
    // "station" at 4; at that word's end, 10 becomes 11.
    const Case cases[] = {
        {"the words before reworded longer", u"The café on the corner — Zoë’s — had “fresh” basil", u"basil",
         u"The bakery by the station — Zoë’s — had “fresh” basil", u"basil"},
        {"and shorter", u"The bakery by the station — Zoë’s — had “fresh” basil", u"basil",
         u"The café on the corner — Zoë’s — had “fresh” basil", u"basil"},
        {"between two changes, among characters of several bytes", u"café 😀 — Zoë’s — had “fresh” basil", u"Zoë’s",
         u"bakery 😀 — Zoë’s — had “salted” basil", u"Zoë’s"},
        {"a word before removed", u"fresh green basil", u"basil", u"green basil", u"basil"},
        {"inside a replaced word: its replacement's start", u"the corner shop", u"ner", u"the station shop", u"station"},
        {"at a replaced word's end: the replacement's end", u"the corner shop", u" shop", u"the station shop", u" shop"},
        {"where text was put in: before it", u"had basil", u"basil", u"had fresh basil", u"fresh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An unfound landmark would turn npos into a number and be compared as an offset, so a
        // mistyped row stops the test.
        ASSERT_NE(c.before.find(c.at), std::u16string::npos);
        ASSERT_NE(c.after.find(c.expected), std::u16string::npos);
        EXPECT_EQ(offsetAcrossChange(c.before, static_cast<int>(c.before.find(c.at)), c.after),
                  static_cast<int>(c.after.find(c.expected)));
    }
}
