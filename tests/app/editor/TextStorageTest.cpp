/*
 * Stores attributed text in a QTextDocument and checks that the characters, attributes and
 * paragraph blocks come back as they went in. Each test makes a document and then a storage over
 * it, in that order so that the document outlives the storage, fills it through
 * setAttributedString, and reads it back through the storage or looks at the document's own blocks
 * and undo signals. Offsets count UTF-16 units, and a newline belongs to the paragraph it ends.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QTextBlock>
#include <QTextCursor>

#include "app/editor/TextStorage.h"
#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockKeys.h"

using namespace inkslate;

namespace {

Attributes block(BlockType type, std::int64_t depth = 0) { return BlockKeys::attributes(type, depth); }

// Lays more over a copy of attributes; where both have a key, the value from more wins.
Attributes with(Attributes attributes, const Attributes& more) {
    for (const auto& [key, value] : more) attributes.insert_or_assign(key, value);
    return attributes;
}

// "# Title\n", "some **bold** text\n", "- item" with a link and an image.
AttributedString sample() {
    // Other tests use these offsets: the heading and its newline take 0 to 5, "some " 6 to 10,
    // "bold" 11 to 14, and the list item starts at 27.
    AttributedString text;
    const Attributes h1 = block(BlockType::heading1);
    const Attributes plain = block(BlockType::paragraph);
    const Attributes bullet = block(BlockType::bullet, 2);
    text.append(u"Title\n", h1);
    text.append(u"some ", plain);
    text.append(u"bold", with(plain, {{ikBold, true}}));
    // The line separator and the lone \r are characters inside this paragraph and do not end it,
    // so the document has three blocks, not five.
    text.append(u" line\u2028br\rcr\n", plain);
    text.append(u"item ", bullet);
    text.append(u"link", with(bullet, {{linkAttributeKey, Url{"https://x.test/a"}}}));
    text.append(u"\uFFFC", with(bullet, {{ikImageSource, std::string("assets/a.png")},
                                         {ikImageAlt, std::string("")},
                                         {ikImageWidth, 120.0}}));
    return text;
}

}  // namespace

TEST(TextStorage, RoundTripsAttributedTextWithoutLoss) {
    QTextDocument document;
    TextStorage storage(document);
    const AttributedString text = sample();
    storage.setAttributedString(text);
    EXPECT_EQ(document.blockCount(), 3);
    EXPECT_EQ(storage.length(), text.length());
    EXPECT_EQ(storage.string(), text.string());
    EXPECT_EQ(storage.attributedString(), text);
    // Nine characters from 6 are "some bold", so the cut has to keep the change of attributes in
    // the middle.
    EXPECT_EQ(storage.attributedSubstring({6, 9}), text.substring({6, 9}));

    // The same text ending in a newline keeps an empty last paragraph.
    AttributedString withNewline = text;
    withNewline.append(u"\n", block(BlockType::bullet, 2));
    storage.setAttributedString(withNewline);
    EXPECT_EQ(storage.attributedString(), withNewline);
    // The offset equal to the length belongs to the empty last paragraph, whose range has no
    // characters.
    EXPECT_EQ(storage.paragraphRange(withNewline.length()), (TextRange{withNewline.length(), 0}));
    // An empty last paragraph has no character to carry a block, so it reads as the default and
    // not as the bullet before it. An offset far past the end gives the same plain answer.
    EXPECT_EQ(storage.blockInfo(withNewline.length()), BlockInfo());
    EXPECT_EQ(storage.blockInfo(0).type, BlockType::heading1);
    EXPECT_EQ(storage.blockInfo(999).type, BlockType::paragraph);
}

// Documents are also filled on worker threads (a sync pass reads a replaced note ahead): keys
// met first on several threads at once each get one property, and every text comes back whole.
TEST(TextStorage, StoragesOnSeveralThreadsAtOnceKeepTheirAttributes) {
    std::vector<std::thread> threads;
    std::vector<bool> intact(6, false);
    for (std::size_t t = 0; t < intact.size(); ++t) {
        threads.emplace_back([t, &intact] {
            AttributedString text;
            // Odd numbers make keys used by this thread alone and even ones keys that all six
            // threads use, 150 of each.
            for (int k = 0; k < 300; ++k) {
                // Keys of this thread's own and keys all threads meet, none known before.
                const std::string key = k % 2 ? "test.thread" + std::to_string(t) + "." + std::to_string(k)
                                              : "test.shared." + std::to_string(k);
                text.append(u"x", with(block(BlockType::paragraph), {{key, static_cast<std::int64_t>(k)}}));
            }
            // Made inside the thread, since a QObject belongs to the thread that creates it.
            QTextDocument document;
            TextStorage storage(document);
            storage.setAttributedString(text);
            intact[t] = storage.attributedString() == text;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < intact.size(); ++t) EXPECT_TRUE(intact[t]) << "thread " << t;
}

TEST(TextStorage, ParagraphRangesAndBlockInfoFollowTheBlockModel) {
    QTextDocument document;
    TextStorage storage(document);
    EXPECT_EQ(storage.paragraphRange(0), (TextRange{0, 0}));
    EXPECT_EQ(storage.blockInfo(0), BlockInfo());
    storage.setAttributedString(AttributedString(u"a\nb", block(BlockType::quote)));
    EXPECT_EQ(storage.paragraphRange(0), (TextRange{0, 2}));
    EXPECT_EQ(storage.paragraphRange(1), (TextRange{0, 2}));
    // Offset 2 starts the second paragraph, which has no newline and so a length of 1.
    EXPECT_EQ(storage.paragraphRange(2), (TextRange{2, 1}));
    // A range is widened to whole paragraphs: characters 1 and 2 lie in different ones, so both
    // are covered.
    EXPECT_EQ(storage.paragraphRange(TextRange{1, 2}), (TextRange{0, 3}));
    EXPECT_EQ(storage.blockInfo(99).type, BlockType::quote);  // past the end reads the last character
}

TEST(TextStorage, ReplacingGivesEachParagraphTheBlockOfItsFirstCharacter) {
    struct Case {
        const char* name;
        TextRange range;
        AttributedString insert;
        std::vector<BlockType> blocks;
        std::u16string text;
    };
    const Attributes h1 = block(BlockType::heading1), quote = block(BlockType::quote);
    // In the first row, offsets 3 to 7 are "d\nsec", so "Hea" and "ond" join and the paragraph
    // still begins with a heading character. In the second, all of "Head\n" goes, and "ond" brings
    // its bullet. In the last, "y" comes from the quote and now leads "ad", which takes the
    // quote's block.
    const std::vector<Case> cases = {
        {"join from inside the first keeps the first", {3, 5}, {}, {BlockType::heading1, BlockType::code}, u"Heaond\nthird"},
        {"join from the first's start keeps the second", {0, 8}, {}, {BlockType::bullet, BlockType::code}, u"ond\nthird"},
        {"inserting a paragraph at a start", {0, 0}, AttributedString(u"q\n", quote),
         {BlockType::quote, BlockType::heading1, BlockType::bullet, BlockType::code}, u"q\nHead\nsecond\nthird"},
        {"inserting a split in the middle", {2, 0}, AttributedString(u"x\ny", quote),
         {BlockType::heading1, BlockType::quote, BlockType::bullet, BlockType::code}, u"Hex\nyad\nsecond\nthird"},
    };
    for (const Case& c : cases) {
        QTextDocument document;
        TextStorage storage(document);
        AttributedString start(u"Head\n", h1);
        start.append(u"second\n", block(BlockType::bullet));
        start.append(u"third", block(BlockType::code));
        storage.setAttributedString(start);
        storage.replaceCharacters(c.range, c.insert);
        EXPECT_EQ(storage.string(), c.text) << c.name;
        std::vector<BlockType> blocks;
        // Walks the document's own blocks, whose positions equal storage offsets, so a missing or
        // extra paragraph shows up as well.
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            blocks.push_back(storage.blockInfo(static_cast<std::size_t>(b.position())).type);
        EXPECT_EQ(blocks, c.blocks) << c.name;
    }
}

TEST(TextStorage, AttributeChangesSkipValuesAlreadyInPlace) {
    QTextDocument document;
    TextStorage storage(document);
    storage.setAttributedString(sample());
    int steps = 0;
    // Qt sends this signal whenever a command goes onto the undo stack, so steps counts the
    // changes the document really recorded.
    QObject::connect(&document, &QTextDocument::undoCommandAdded, [&] { ++steps; });
    // Filling the storage may already have set the flag, so the test compares it with this value
    // and not with false.
    const bool wasModified = document.isModified();
    storage.addAttributes({{ikBold, true}}, {11, 4});  // already bold
    storage.removeAttribute(ikItalic, {0, storage.length()});
    storage.setBlock({0, 2}, block(BlockType::heading1));
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(document.isModified(), wasModified);

    // Covers the heading, its newline and "some", ending just before the blank at 10.
    storage.addAttributes({{ikItalic, true}}, {0, 10});
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(storage.attributes(9).count(ikItalic), 1u);
    EXPECT_EQ(storage.attributes(10).count(ikItalic), 0u);
    EXPECT_EQ(storage.attributes(5).count(ikItalic), 1u);  // the heading's newline
    // The range reaches past the italic text; the extra characters have nothing to remove, and it
    // is still one step.
    storage.removeAttribute(ikItalic, {0, 20});
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(storage.attributedString(), sample());
}

// The characters QTextDocument takes as paragraph or frame ends are held as private-use
// stand-ins; a note that holds those private-use characters itself keeps them.
TEST(TextStorage, PrivateUseCharactersAreNotTakenForStandIns) {
    QTextDocument document;
    TextStorage storage(document);
    // Only \n ends a paragraph, even right after \r, so the quote starts at 13 and there are two
    // blocks.
    AttributedString text(u"a\r\uF80D\u2029\uF829b\uFDD0\uF8D0\uFDD1\uF8D1\r\r\n", block(BlockType::paragraph));
    text.append(u"\uF80D", block(BlockType::quote));
    storage.setAttributedString(text);
    EXPECT_EQ(document.blockCount(), 2);
    EXPECT_EQ(storage.string(), text.string());
    EXPECT_EQ(storage.attributedString(), text);
    for (std::size_t i = 0; i < text.length(); ++i) EXPECT_EQ(storage.character(i), text.string()[i]) << i;
    EXPECT_EQ(storage.string({2, 3}), u"\uF80D\u2029\uF829");

    // Text typed after a stand-in is its own.
    QTextCursor cursor(&document);
    cursor.setPosition(2);
    cursor.insertText(QStringLiteral("x"));
    EXPECT_EQ(storage.string({0, 4}), u"a\rx\uF80D");
}
