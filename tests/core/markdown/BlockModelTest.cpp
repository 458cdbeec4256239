/*
 * Checks the vocabulary that describes paragraphs and inline styles: BlockType and InlineStyle
 * with their stored names, and the conversion between BlockInfo and text attributes. Writing and
 * reading follow different rules. BlockKeys::attributes normalises what it writes for the given
 * type, while BlockInfo takes over what it finds with little correction. The last test reads a
 * BlockInfo at a position in a text, including positions at and past its end.
 */
#include <gtest/gtest.h>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockInfo.h"
#include "core/markdown/BlockKeys.h"
#include "core/markdown/BlockType.h"
#include "core/markdown/InlineStyle.h"

using namespace inkslate;

TEST(BlockType, RawValuesHeadingsAndListItems) {
    // The stored names must lead back to the same type, and the match is exact, so "Bullet" with a
    // capital is rejected below.
    for (BlockType type : allBlockTypes) EXPECT_EQ(blockTypeFromRawValue(rawValue(type)), type);
    EXPECT_EQ(rawValue(BlockType::horizontalRule), "horizontalRule");
    EXPECT_FALSE(blockTypeFromRawValue("Bullet").has_value());
    // Levels outside the range fall to heading6 on both sides, so 0 and -1 do not become heading1.
    for (int level : {0, 6, 7, -1}) EXPECT_EQ(headingBlockType(level), BlockType::heading6) << level;
    EXPECT_EQ(headingBlockType(3), BlockType::heading3);
    EXPECT_EQ(headingLevel(BlockType::heading4), 4);
    EXPECT_FALSE(headingLevel(BlockType::quote).has_value());
    EXPECT_TRUE(isListItem(BlockType::checklist));
    EXPECT_FALSE(isListItem(BlockType::quote));
}

TEST(InlineStyle, RawValuesAndKeys) {
    for (InlineStyle style : allInlineStyles)
        EXPECT_EQ(inlineStyleFromRawValue(rawValue(style)), style);
    EXPECT_STREQ(key(InlineStyle::strikethrough), "ik.strikethrough");
    EXPECT_STREQ(key(InlineStyle::mark), ikMark);
    EXPECT_FALSE(inlineStyleFromRawValue("Bold").has_value());
}

TEST(BlockKeys, AttributesFollowTheTypeRules) {
    struct Case {
        BlockType type;
        std::int64_t depth;
        bool checked;
        std::optional<std::string> language;
        Attributes expected;
    };
    // Depth is kept for list items only, capped at 5 and left out when 0: a bullet at 9 stores 5,
    // a quote at 2 stores none. The checked flag is written for the checklist but not for code,
    // and a language only for code and only when it is not empty.
    const Case cases[] = {
        {BlockType::bullet, 9, false, {}, {{ikBlock, std::string("bullet")}, {ikDepth, std::int64_t{5}}}},
        {BlockType::bullet, 0, false, {}, {{ikBlock, std::string("bullet")}}},
        {BlockType::quote, 2, false, {}, {{ikBlock, std::string("quote")}}},
        {BlockType::code, 0, true, std::string(), {{ikBlock, std::string("code")}}},
        {BlockType::code, 0, false, std::string("js"),
         {{ikBlock, std::string("code")}, {ikCodeLanguage, std::string("js")}}},
        {BlockType::checklist, 1, true, std::string("js"),
         {{ikBlock, std::string("checklist")}, {ikDepth, std::int64_t{1}}, {ikChecked, true}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlockKeys::attributes(c.type, c.depth, c.checked, c.language), c.expected)
            << rawValue(c.type);
}

TEST(BlockInfo, ReadsEachFieldOnItsOwn) {
    EXPECT_EQ(BlockInfo(Attributes{}), BlockInfo());
    EXPECT_EQ(BlockInfo(Attributes{{ikBlock, std::string("Heading1")}}).type, BlockType::paragraph);
    EXPECT_EQ(BlockInfo(Attributes{{ikBlock, std::int64_t{3}}}).type, BlockType::paragraph);
    // Reading does not apply the cap: depth 7 stays 7. A checked value of the wrong type reads as
    // false without disturbing the other fields.
    BlockInfo deep(Attributes{{ikBlock, std::string("ordered")}, {ikDepth, std::int64_t{7}},
                              {ikChecked, std::string("yes")}, {ikCodeLanguage, std::string()}});
    EXPECT_EQ(deep, BlockInfo(BlockType::ordered, 7, false, std::string()));
    // An empty language and no language are different values when compared, although writing drops
    // both.
    EXPECT_NE(BlockInfo(BlockType::code), BlockInfo(BlockType::code, 0, false, std::string()));
    BlockInfo item(BlockType::checklist, 2, true);
    // The round trip holds because these values need no normalising: a checklist at depth 2 is
    // under the cap.
    EXPECT_EQ(BlockInfo(item.attributes()), item);
}

TEST(BlockInfo, AtIndexHandlesTheEmptyLastParagraph) {
    EXPECT_EQ(blockInfo(AttributedString(), 0), BlockInfo());
    AttributedString text(u"a\nb");
    // The range {2, 1} covers only the b. Index 99 lies past the end and resolves to that last
    // paragraph.
    text.addAttributes(BlockKeys::attributes(BlockType::quote), {2, 1});
    EXPECT_EQ(blockInfo(text, 99).type, BlockType::quote);
    EXPECT_EQ(blockInfo(text, 0).type, BlockType::paragraph);
    AttributedString trailing(u"a\n", BlockKeys::attributes(BlockType::bullet));
    EXPECT_EQ(blockInfo(trailing, 0).type, BlockType::bullet);
    // The text has length 2, so index 2 is the empty paragraph after the line feed. No character
    // there can carry attributes, and the bullet before it must not leak in.
    EXPECT_EQ(blockInfo(trailing, 2), BlockInfo());
}
