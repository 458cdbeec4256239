#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "app/editor/BlockLayout.h"
#include "app/editor/BlockStyler.h"
#include "app/editor/ImageAttachment.h"
#include "app/editor/TextStorage.h"
#include "core/markdown/BlockKeys.h"

using namespace inkslate;

namespace {

struct Document {
    QTextDocument document;
    TextStorage storage{document};
    BlockLayout* layout;

    explicit Document(const std::vector<std::pair<std::u16string, BlockInfo>>& paragraphs) {
        AttributedString text;
        for (const auto& [chars, block] : paragraphs) text.append(chars, block.attributes());
        load(text);
    }
    explicit Document(const AttributedString& text) { load(text); }
    void load(const AttributedString& text) {
        layout = new BlockLayout(&document);
        document.setDocumentLayout(layout);
        document.setPageSize(QSizeF(616, -1));  // a 600-wide column inside 8 + 8
        storage.setAttributedString(text);
    }
    QTextBlock block(int n) const { return document.findBlockByNumber(n); }
    const BlockLayoutFragment& fragment(int n) const { return layout->fragment(block(n)); }
};

// 600 paragraphs of words of many lengths, every seventh a heading: wrapped lines whose
// estimated heights are off.
std::vector<std::pair<std::u16string, BlockInfo>> wrappingParagraphs() {
    std::vector<std::pair<std::u16string, BlockInfo>> paragraphs;
    for (int i = 0; i < 600; ++i) {
        std::u16string words(static_cast<std::size_t>(20 + (i * 37) % 300), u'w');
        for (std::size_t k = 7; k < words.size(); k += 8) words[k] = u' ';
        paragraphs.emplace_back(words + u"\n", BlockInfo(i % 7 == 0 ? BlockType::heading2 : BlockType::paragraph));
    }
    return paragraphs;
}

}  // namespace

TEST(BlockLayout, NumbersOrderedItemsByTheirListRun) {
    const BlockInfo ordered(BlockType::ordered), nested(BlockType::ordered, 1);
    Document d({{u"a\n", ordered},
                {u"b\n", ordered},
                {u"n\n", nested},
                {u"c\n", ordered},
                {u"p\n", BlockInfo()},
                {u"x\n", ordered},
                {u"bullet\n", BlockInfo(BlockType::bullet)},
                {u"y\n", ordered},
                {u"z\n", nested},
                {u"w", BlockInfo(BlockType::ordered, 2)}});
    const std::vector<int> expected = {1, 2, 1, 3, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
        if (d.fragment(i).block.type != BlockType::ordered) continue;
        EXPECT_EQ(d.fragment(i).ordinal, expected[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(BlockLayout::ordinal(d.document, d.block(i).position(), d.fragment(i).block.depth),
                  expected[static_cast<std::size_t>(i)])
            << i;
    }
}

TEST(BlockLayout, LinesSitInFixedBoxesWithAdditiveSpacing) {
    Document d({{u"Heading\n", BlockInfo(BlockType::heading1)},
                {u"body\n", BlockInfo()},
                {u"q1\n", BlockInfo(BlockType::quote)},
                {u"q2\n", BlockInfo(BlockType::quote)},
                {u"\n", BlockInfo(BlockType::horizontalRule)},
                {u"code\n", BlockInfo(BlockType::code)},
                {u"", BlockInfo()}});
    struct Expect {
        double top, height;
    };
    // heading 22 + 5 after; body 18; quotes 10 + 18 + 10 each, the second's before absorbed by
    // the first's after; the rule's 5 before is absorbed too: 3 + 5; code (10 − 5) + 6 + 18 + 16;
    // the empty last paragraph 18.
    const Expect expected[] = {{0, 27}, {27, 18}, {45, 38}, {83, 28}, {111, 8}, {119, 45}, {164, 18}};
    for (int i = 0; i < 7; ++i) {
        const QRectF rect = d.layout->blockBoundingRect(d.block(i));
        EXPECT_EQ(rect.top() - 8, expected[i].top) << i;
        EXPECT_EQ(rect.height(), expected[i].height) << i;
        EXPECT_EQ(rect.left(), 8);
    }
    EXPECT_EQ(d.layout->documentSize().height(), 182 + 16);

    // A code block's tint keeps its 6-pixel margin and leaves out the spacing outside it.
    EXPECT_EQ(d.fragment(5).backgroundRect(), QRectF(0, 5, 600, 30));
    // The quote bar spans the block without its spacing.
    EXPECT_EQ(d.fragment(2).backgroundRect(), QRectF(0, 10, 600, 18));
    // The empty last paragraph gets the plain fragment.
    EXPECT_EQ(d.fragment(6).block, BlockInfo());
}

TEST(BlockLayout, ListMarkersSitInTheGutter) {
    Document d({{u"item\n", BlockInfo(BlockType::checklist, 1)}, {u"x", BlockInfo()}});
    EXPECT_EQ(d.fragment(0).markerRect(), QRectF(18, 0, 18, 18));
    EXPECT_GT(d.fragment(0).firstBaseline(), 0);
    EXPECT_LT(d.fragment(0).firstBaseline(), 18);
    EXPECT_EQ(BlockLayoutFragment::bulletGlyphs[0], QStringLiteral("\u2022"));
    BlockLayoutFragment empty;
    EXPECT_EQ(empty.markerRect(), QRectF());
    EXPECT_EQ(empty.firstBaseline(), 0);
}

TEST(BlockLayout, AnEditLaysOutOnlyTheParagraphsItTouches) {
    std::vector<std::pair<std::u16string, BlockInfo>> paragraphs;
    for (int i = 0; i < 400; ++i) paragraphs.emplace_back(u"some words in a paragraph\n", BlockInfo());
    paragraphs.back().first.pop_back();  // no empty paragraph after the last
    Document d(paragraphs);
    // Most of the paragraphs wait for their layout until asked for; laying them out then is
    // no change that the next edit would have to redo.
    EXPECT_TRUE(d.layout->hasPendingLayout());
    const QRectF last = d.layout->blockBoundingRect(d.block(399));
    EXPECT_FALSE(d.layout->hasPendingLayout());
    d.layout->resetLayoutCount();
    QTextCursor cursor(&d.document);
    cursor.setPosition(d.block(200).position() + 3);
    cursor.insertText(QStringLiteral("x"));
    EXPECT_LE(d.layout->layoutCount(), 3);
    cursor.insertBlock();  // splits paragraph 200: later paragraphs move down one line
    EXPECT_LE(d.layout->layoutCount(), 7);
    EXPECT_EQ(d.layout->blockBoundingRect(d.block(400)).top(), last.top() + 18);
    EXPECT_EQ(d.layout->hitTest(QPointF(10, last.top() + 18 + 9), Qt::FuzzyHit), d.block(400).position());
}

TEST(BlockLayout, ALineHoldingAnImageGrowsToFitIt) {
    Document d({{u"before\n", BlockInfo()}, {u"\uFFFC\n", BlockInfo()}, {u"after", BlockInfo()}});
    auto image = std::make_shared<ImageAttachment>("assets/a.png", QImage(800, 400, QImage::Format_RGB32));
    d.storage.addAttributes({{attachmentAttributeKey, Attachment{image}}}, {7, 1});
    EXPECT_EQ(d.layout->blockBoundingRect(d.block(1)).height(), 294);  // 588 × 294 in 600 − 12
    EXPECT_EQ(d.layout->blockBoundingRect(d.block(2)).top() - 8, 18 + 294);
}

TEST(BlockLayout, CodeIsTintedWithFivePercentBlack) {
    BlockLayoutFragment fragment;
    fragment.block = BlockInfo(BlockType::code);
    fragment.width = 20;
    fragment.height = 20;
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    fragment.drawBackground(painter, {0, 0}, Qt::black);
    painter.end();
    // 0.05 of 255 rounds to 13: white under it becomes 242.
    EXPECT_EQ(QColor(image.pixel(10, 10)), QColor(242, 242, 242));
}

TEST(BlockLayout, RightToLeftParagraphsStartAtTheRightEdge) {
    Document d({{u"\u05E9\u05DC\u05D5\u05DD\n", BlockInfo()}, {u"hello", BlockInfo()}});
    d.layout->fragment(d.block(0));
    d.layout->fragment(d.block(1));
    const QRectF rightToLeft = d.block(0).layout()->lineAt(0).naturalTextRect();
    const QRectF leftToRight = d.block(1).layout()->lineAt(0).naturalTextRect();
    EXPECT_NEAR(rightToLeft.right(), 600, 1);
    EXPECT_NEAR(leftToRight.left(), 0, 1);
}

TEST(BlockLayout, WaitingParagraphsAreLaidOutWhenAskedForOrInIdleTime) {
    const auto paragraphs = wrappingParagraphs();
    Document exact(paragraphs);
    exact.layout->completeLayout();
    Document lazy(paragraphs);
    ASSERT_TRUE(lazy.layout->hasPendingLayout());
    // Hit tests and rectangles far below what was laid out are exact.
    const QRectF far = exact.layout->blockBoundingRect(exact.block(450));
    EXPECT_EQ(lazy.layout->hitTest(far.center(), Qt::FuzzyHit), exact.layout->hitTest(far.center(), Qt::FuzzyHit));
    EXPECT_EQ(lazy.layout->blockBoundingRect(lazy.block(450)), far);
    EXPECT_TRUE(lazy.layout->hasPendingLayout());
    // The rest follows in idle time, ending in the exact height.
    for (int i = 0; i < 1000 && lazy.layout->hasPendingLayout(); ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(lazy.layout->hasPendingLayout());
    EXPECT_EQ(lazy.layout->documentSize(), exact.layout->documentSize());
    EXPECT_EQ(lazy.layout->blockBoundingRect(lazy.block(599)), exact.layout->blockBoundingRect(exact.block(599)));
}

// A held place: answers lay out only the paragraph asked about, those above it keep their
// estimates until idle time lays them out, upwards from the place, which moves with its text;
// the end is the exact layout.
TEST(BlockLayout, AHeldPlaceStaysWithItsTextWhileTheParagraphsAboveAreLaidOut) {
    const auto paragraphs = wrappingParagraphs();
    Document exact(paragraphs);
    exact.layout->completeLayout();
    Document held(paragraphs);
    QRectF estimated;
    held.layout->withEstimates([&] { estimated = held.layout->blockBoundingRect(held.block(450)); });
    held.layout->holdPosition(estimated.top() + 3);
    std::optional<double> moved;
    QObject::connect(held.layout, &BlockLayout::heldPositionMoved, [&](double y) { moved = y; });

    held.layout->resetLayoutCount();
    EXPECT_EQ(held.layout->blockBoundingRect(held.block(450)).top(), estimated.top());
    EXPECT_EQ(held.document.findBlock(held.layout->hitTest(QPointF(20, estimated.top() + 3), Qt::FuzzyHit)).blockNumber(), 450);
    EXPECT_EQ(held.layout->layoutCount(), 1);
    EXPECT_FALSE(moved);

    for (int i = 0; i < 1000 && held.layout->hasPendingLayout(); ++i) QCoreApplication::processEvents();
    ASSERT_FALSE(held.layout->hasPendingLayout());
    EXPECT_FALSE(held.layout->heldPosition());
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, held.layout->blockBoundingRect(held.block(450)).top() + 3);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(held.layout->blockBoundingRect(held.block(i)), exact.layout->blockBoundingRect(exact.block(i))) << i;
    EXPECT_EQ(held.layout->documentSize(), exact.layout->documentSize());
}

// Paragraphs waiting for their layout get their display formats when laid out; setting them
// outside an edit is reported in idle time, so the next edit reports only its own change.
TEST(BlockLayout, DisplayFormatsSetOutsideAnEditStayOutOfTheNextEdit) {
    std::vector<std::pair<std::u16string, BlockInfo>> paragraphs;
    for (int i = 0; i < 600; ++i) paragraphs.emplace_back(u"some words in a paragraph\n", BlockInfo(BlockType::heading2));
    Document d(paragraphs);
    ASSERT_TRUE(d.layout->hasPendingLayout());
    EXPECT_TRUE(d.block(500).layout()->formats().isEmpty());
    d.layout->blockBoundingRect(d.block(500));
    const QList<QTextLayout::FormatRange> formats = d.block(500).layout()->formats();
    ASSERT_EQ(formats.size(), 1);
    EXPECT_EQ(formats[0].format.font().pixelSize(), BlockStyler::fontSize(BlockType::heading2));

    for (int i = 0; i < 1000 && d.layout->hasPendingLayout(); ++i) QCoreApplication::processEvents();
    std::vector<std::array<int, 3>> changes;
    QObject::connect(&d.document, &QTextDocument::contentsChange,
                     [&](int at, int removed, int added) { changes.push_back({at, removed, added}); });
    QTextCursor cursor(&d.document);
    cursor.setPosition(d.block(10).position() + 2);
    cursor.insertText(QStringLiteral("x"));
    EXPECT_EQ(changes, (std::vector<std::array<int, 3>>{{d.block(10).position() + 2, 0, 1}}));
}

// Random edits anywhere, among the paragraphs still waiting too, that keep or change the
// number of paragraphs and their heights, and undo: every paragraph ends up where a fresh
// layout of the same text puts it.
TEST(BlockLayout, EditsLeaveEveryParagraphWhereAFreshLayoutPutsIt) {
    const auto paragraphs = wrappingParagraphs();
    Document d(paragraphs);
    std::mt19937 random(3);
    for (int round = 0; round < 6; ++round) {
        for (int step = 0; step < 40; ++step) {
            QTextCursor cursor(&d.document);
            cursor.setPosition(static_cast<int>(random() % static_cast<unsigned>(d.document.characterCount())));
            switch (random() % 5) {
                case 0: cursor.insertText(QStringLiteral("x")); break;
                case 1: cursor.insertBlock(); break;
                case 2:
                    cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, static_cast<int>(random() % 60));
                    cursor.removeSelectedText();
                    break;
                case 3: cursor.insertText(QString(static_cast<int>(random() % 200), QLatin1Char('w'))); break;
                case 4: d.document.undo(); break;
            }
        }
        Document fresh(d.storage.attributedString());
        fresh.layout->completeLayout();
        ASSERT_EQ(d.document.blockCount(), fresh.document.blockCount());
        for (int i = 0; i < d.document.blockCount(); ++i)
            ASSERT_EQ(d.layout->blockBoundingRect(d.block(i)), fresh.layout->blockBoundingRect(fresh.block(i))) << "round " << round << " paragraph " << i;
        EXPECT_EQ(d.layout->documentSize(), fresh.layout->documentSize());
        EXPECT_FALSE(d.layout->hasPendingLayout());
    }
}
