/*
 * Checks the values BlockStyler derives from a block's type, depth, neighbours and run attributes:
 * spacing, line heights, indents, fonts, colours, the range restyled after an edit, and the
 * attributes given to typed text. Most tests pass plain values in and compare exact results,
 * without laying anything out; the restyle test alone builds a document, filled through
 * TextStorage. Spacing is split between a block's before and after, and each half depends on the
 * neighbour on that side, so the tests state the neighbours explicitly.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QTextDocument>

#include "app/editor/BlockStyler.h"
#include "app/editor/TextStorage.h"
#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockKeys.h"

using namespace inkslate;
using BlockStyler::Neighbors;
using BlockStyler::Spacing;

namespace {

BlockInfo b(BlockType type, std::int64_t depth = 0) { return BlockInfo(type, depth); }

// The visible gap between two blocks: the first's after plus the second's before.
double gap(const BlockInfo& first, const BlockInfo& second) {
    // Each call names the other block as its neighbour, because a before can be absorbed by the
    // previous block's after. Without the neighbours both halves would count in full.
    return BlockStyler::paragraphStyle(first, {std::nullopt, second}).paragraphSpacing +
           BlockStyler::paragraphStyle(second, {first, std::nullopt}).paragraphSpacingBefore;
}

}  // namespace

TEST(BlockStyler, GapsBetweenBlocks) {
    struct Case {
        BlockInfo first, second;
        double gap;
    };
    // Depth matters as well as type: a bullet followed by an ordered item at the same depth is 10
    // apart, but 0 when either one is nested a level deeper. Bullets stay at 0 even across three
    // levels.
    const Case cases[] = {
        {b(BlockType::paragraph), b(BlockType::heading1), 0},
        {b(BlockType::heading1), b(BlockType::paragraph), 5},
        {b(BlockType::quote), b(BlockType::quote), 10},
        {b(BlockType::paragraph), b(BlockType::quote), 10},
        {b(BlockType::bullet), b(BlockType::paragraph), 10},
        {b(BlockType::bullet), b(BlockType::bullet, 3), 0},
        {b(BlockType::bullet), b(BlockType::ordered), 10},
        {b(BlockType::bullet, 1), b(BlockType::ordered), 0},
        {b(BlockType::ordered), b(BlockType::bullet, 1), 0},
        {b(BlockType::ordered), b(BlockType::checklist), 10},
        {b(BlockType::checklist), b(BlockType::checklist), 0},
        {b(BlockType::horizontalRule), b(BlockType::paragraph), 5},
    };
    // The message prints types without depths, so the two bullet-then-ordered cases read alike;
    // their expected gaps, 10 and 0, tell them apart.
    for (const Case& c : cases)
        EXPECT_EQ(gap(c.first, c.second), c.gap) << rawValue(c.first.type) << " then " << rawValue(c.second.type);
}

TEST(BlockStyler, ParagraphMetrics) {
    struct Case {
        BlockType type;
        double lineHeight;
        double indent;
    };
    const Case cases[] = {
        {BlockType::heading1, 22, 0}, {BlockType::heading2, 15, 0}, {BlockType::heading3, 17, 0},
        {BlockType::heading4, 18, 0}, {BlockType::heading5, 15, 0}, {BlockType::heading6, 12, 0},
        {BlockType::paragraph, 18, 0}, {BlockType::bullet, 18, 18},  {BlockType::quote, 18, 17},
        {BlockType::code, 18, 12},      {BlockType::horizontalRule, 3, 0},
    };
    for (const Case& c : cases) {
        const ParagraphStyle style = BlockStyler::paragraphStyle(b(c.type), {});
        // Equal minimum and maximum pin the line to a fixed box, whatever the font's own height.
        EXPECT_EQ(style.maximumLineHeight, c.lineHeight) << rawValue(c.type);
        EXPECT_EQ(style.minimumLineHeight, c.lineHeight) << rawValue(c.type);
        // Both indents match, so wrapped lines start level with the first.
        EXPECT_EQ(style.headIndent, c.indent) << rawValue(c.type);
        EXPECT_EQ(style.firstLineHeadIndent, c.indent) << rawValue(c.type);
    }
    // A list item's indent is 18 for each level including its own: depth 2 gives 3 × 18 = 54.
    EXPECT_EQ(BlockStyler::paragraphStyle(b(BlockType::checklist, 2), {}).headIndent, 54);
    const ParagraphStyle rule = BlockStyler::paragraphStyle(b(BlockType::horizontalRule), {});
    EXPECT_EQ(rule.paragraphSpacingBefore, 5);
    EXPECT_EQ(rule.paragraphSpacing, 5);

    // Three code paragraphs at the top of a note.
    const BlockInfo code = b(BlockType::code);
    // Neighbouring code paragraphs form one block: the outer 16, the block's own 10 plus a margin
    // of 6, appears at its two ends and the inner spacings are 0.
    const ParagraphStyle top = BlockStyler::paragraphStyle(code, {std::nullopt, code});
    const ParagraphStyle middle = BlockStyler::paragraphStyle(code, {code, code});
    const ParagraphStyle bottom = BlockStyler::paragraphStyle(code, {code, std::nullopt});
    EXPECT_EQ(top.paragraphSpacingBefore, 16);
    EXPECT_EQ(top.paragraphSpacing, 0);
    EXPECT_EQ(middle.paragraphSpacingBefore, 0);
    EXPECT_EQ(middle.paragraphSpacing, 0);
    EXPECT_EQ(bottom.paragraphSpacing, 16);
    for (const auto& style : {top, middle, bottom}) EXPECT_EQ(style.tailIndent, -12);
    // After a heading (after 5) the code block's own 10 shrinks to 5, plus the margin.
    EXPECT_EQ(BlockStyler::paragraphStyle(code, {b(BlockType::heading1), std::nullopt}).paragraphSpacingBefore, 11);
}

TEST(BlockStyler, FontsOfRuns) {
    EXPECT_EQ(BlockStyler::fontSize(BlockType::heading2), 14);
    EXPECT_EQ(BlockStyler::fontSize(BlockType::heading3), 15);
    const std::vector<int> sizes = {20, 14, 15, 13, 11, 9};
    // Sizes don't fall steadily with the level: heading2 at 14 is smaller than heading3 at 15.
    for (int level = 1; level <= 6; ++level) EXPECT_EQ(BlockStyler::fontSize(headingBlockType(level)), sizes[level - 1]);

    // Inline code changes the family alone; the size and weight stay the heading's.
    const QFont inlineCode = BlockStyler::font(BlockType::heading2, {{ikCode, true}});
    EXPECT_EQ(inlineCode.pixelSize(), 14);
    EXPECT_EQ(inlineCode.weight(), QFont::Bold);
    // QFontInfo describes the font actually matched on the system, not the one requested, so this
    // needs an installed fixed-pitch font.
    EXPECT_TRUE(QFontInfo(inlineCode).fixedPitch());

    // Only bold is passed in, so the italic comes from the quote block itself.
    const QFont quote = BlockStyler::font(BlockType::quote, {{ikBold, true}});
    EXPECT_TRUE(quote.italic());
    EXPECT_EQ(quote.weight(), QFont::Bold);
    EXPECT_FALSE(QFontInfo(quote).fixedPitch());

    // A bold attribute counts only as a boolean; a string value leaves the weight normal.
    EXPECT_EQ(BlockStyler::font(BlockType::paragraph, {{ikBold, std::string("yes")}}).weight(), QFont::Normal);
    const QFont code = BlockStyler::font(BlockType::code, {{ikBold, true}, {ikItalic, false}});
    EXPECT_EQ(code.pixelSize(), 13);
    EXPECT_EQ(code.weight(), QFont::Bold);
    EXPECT_TRUE(QFontInfo(code).fixedPitch());
}

TEST(BlockStyler, DecorationsAreNotShownInCode) {
    const Attributes decorated = {{ikMark, true}, {ikUnderline, true}, {ikStrikethrough, true}};
    const QColor theme(10, 20, 30);
    const QTextCharFormat inCode = BlockStyler::styleRun(decorated, b(BlockType::code), {}, theme);
    // Asks for the property itself, since background() returns a default brush when none is set.
    EXPECT_FALSE(inCode.hasProperty(QTextFormat::BackgroundBrush));
    EXPECT_EQ(inCode.foreground().color(), theme);
    EXPECT_FALSE(inCode.fontUnderline());
    EXPECT_FALSE(inCode.fontStrikeOut());
    const QTextCharFormat inText = BlockStyler::styleRun(decorated, b(BlockType::paragraph), {}, theme);
    EXPECT_EQ(inText.background().color(), BlockStyler::markColor());
    // Marked text is black on the mark colour, not the theme's colour, which the code run above
    // keeps.
    EXPECT_EQ(inText.foreground().color(), QColor(Qt::black));
    EXPECT_TRUE(inText.fontUnderline());
    EXPECT_TRUE(inText.fontStrikeOut());
}

TEST(BlockStyler, RestyleCoversTheEditedParagraphsAndOneNeighbourEachSide) {
    QTextDocument document;
    TextStorage storage(document);
    // An empty document has nothing to restyle and gives the empty range.
    EXPECT_EQ(BlockStyler::restyle(storage, {0, 0}), (TextRange{}));

    storage.setAttributedString(AttributedString(u"aa\nbb\ncc\ndd\nee", BlockKeys::attributes(BlockType::paragraph)));
    EXPECT_EQ(BlockStyler::restyle(storage, {7, 1}), (TextRange{3, 9}));     // bb, cc, dd
    EXPECT_EQ(BlockStyler::restyle(storage, {1, 0}), (TextRange{0, 6}));     // aa, bb
    // The text is 14 long, so a range reaching past the end is cut there: 9 + 5 = 14.
    EXPECT_EQ(BlockStyler::restyle(storage, {13, 50}), (TextRange{9, 5}));   // dd, ee
}

TEST(BlockStyler, TypingAttributesReplaceOnlyTheBlockKeys) {
    const Attributes base = {{ikBold, true}, {ikBlock, std::string("code")}, {ikCodeLanguage, std::string("c")}};
    const Attributes typing = BlockStyler::typingAttributes(BlockInfo(BlockType::bullet, 2), base);
    // Comparing the whole set also proves that the old block's language is gone, while bold, which
    // is no block key, survives.
    EXPECT_EQ(typing, (Attributes{{ikBold, true}, {ikBlock, std::string("bullet")}, {ikDepth, std::int64_t{2}}}));
}
