/*
 * Checks the Markdown shortcuts that turn a typed prefix into a block when Space or Return follows
 * it. A table runs each prefix with its key and its current block through the view and looks at
 * the text, the block and the undo step; the other tests cover text after the caret, selections
 * and input methods. A rule that fires removes the prefix and swallows the key, and one that does
 * not leaves both as typed.
 */
#include "app/editor/MarkdownTypingRules.h"

#include <QCoreApplication>
#include <QInputMethodEvent>

#include "platform/Utf.h"

#include "tests/app/editor/EditorFixture.h"

using namespace inkslate;

namespace {

class MarkdownTypingRulesTest : public test::EditorFixture {
protected:
    // The prefix as plain characters of a paragraph of the given block, the caret after it.
    void loadPrefix(std::u16string_view prefix, const BlockInfo& block, std::u16string_view after = u"") {
        // Loaded as attributed text, not Markdown, because a parser would read a prefix such as
        // "---" as a block before the key is pressed.
        view.load(AttributedString(std::u16string(prefix) + std::u16string(after), block.attributes()));
        view.setSelectedRange({prefix.size(), 0});
    }
};

// One prefix, the key pressed after it (Return or Space), the block expected and the block the
// prefix stands in, a plain paragraph unless given.
struct RuleCase {
    std::u16string_view prefix;
    bool onReturn;
    std::optional<BlockInfo> fires;  // none: the prefix and the key stay as typed
    BlockInfo current = {};
};

const BlockInfo plain;
const BlockInfo checked(BlockType::checklist, 0, true);
const BlockInfo unchecked(BlockType::checklist);

}  // namespace

TEST_F(MarkdownTypingRulesTest, PrefixTriggerAndBlockDecideWhetherARuleFires) {
    // Some limits the rows pin down: six hashes make a heading and seven do not; nine digits make
    // an ordered item and ten do not; "***" and "___" need Return, while "---" works with either
    // key. A bullet accepts a checklist prefix and keeps its level, here 2, but refuses a heading.
    const RuleCase cases[] = {
        {u"#", false, BlockInfo(BlockType::heading1)},
        {u"##", false, BlockInfo(BlockType::heading2)},
        {u"######", false, BlockInfo(BlockType::heading6)},
        {u"#######", false, std::nullopt},
        {u"-", false, BlockInfo(BlockType::bullet)},
        {u"*", false, BlockInfo(BlockType::bullet)},
        {u"+", false, BlockInfo(BlockType::bullet)},
        {u">", false, BlockInfo(BlockType::quote)},
        {u"```", false, BlockInfo(BlockType::code)},
        {u"```swift", false, std::nullopt},
        {u"---", false, BlockInfo(BlockType::horizontalRule)},
        {u"***", false, std::nullopt},
        {u"___", false, std::nullopt},
        {u"[]", false, unchecked},
        {u"[ ]", false, unchecked},
        {u"- []", false, unchecked},
        {u"- [ ]", false, unchecked},
        {u"* [ ]", false, unchecked},
        {u"* []", false, unchecked},
        {u"[x]", false, checked},
        {u"[X]", false, checked},
        {u"- [x]", false, checked},
        {u"- [X]", false, checked},
        {u"* [x]", false, checked},
        {u"* [X]", false, std::nullopt},
        {u"1.", false, BlockInfo(BlockType::ordered)},
        {u"123456789)", false, BlockInfo(BlockType::ordered)},
        {u"1234567890.", false, std::nullopt},
        {u"\u0663.", false, BlockInfo(BlockType::ordered)},  // Arabic-Indic three
        {u"\u00BD.", false, BlockInfo(BlockType::ordered)},  // one half
        {u"a.", false, std::nullopt},
        {u".", false, std::nullopt},
        {u"", false, std::nullopt},
        {u" #", false, std::nullopt},
        {u"```", true, BlockInfo(BlockType::code)},
        {u"```Swift+", true, BlockInfo(BlockType::code, 0, false, "Swift+")},
        {u"```two words", true, std::nullopt},
        {u"```a`b", true, std::nullopt},
        {u"---", true, BlockInfo(BlockType::horizontalRule)},
        {u"***", true, BlockInfo(BlockType::horizontalRule)},
        {u"___", true, BlockInfo(BlockType::horizontalRule)},
        {u"#", true, std::nullopt},
        {u"1.", true, std::nullopt},
        // The block at the caret filters.
        {u"[x]", false, BlockInfo(BlockType::checklist, 2, true), BlockInfo(BlockType::bullet, 2)},
        {u"#", false, std::nullopt, BlockInfo(BlockType::bullet, 2)},
        {u"-", false, std::nullopt, BlockInfo(BlockType::heading1)},
        {u"-", false, std::nullopt, BlockInfo(BlockType::quote)},
        {u"[ ]", false, std::nullopt, BlockInfo(BlockType::ordered)},
        {u"-", false, std::nullopt, unchecked},
        {u"#", false, std::nullopt, BlockInfo(BlockType::code)},
        {u"```", true, std::nullopt, BlockInfo(BlockType::code)},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << utf8(c.prefix) << (c.onReturn ? " + Return" : " + space") << " in "
                                        << rawValue(c.current.type));
        loadPrefix(c.prefix, c.current);
        key(c.onReturn ? Qt::Key_Return : Qt::Key_Space);
        const TextStorage& storage = view.textStorage();
        if (!c.fires) {
            // The key acts as ordinary typing: "a." and Space leave "a. ", and Return splits the
            // paragraph.
            EXPECT_EQ(storage.string(), std::u16string(c.prefix) + (c.onReturn ? u"\n" : u" "));
            EXPECT_EQ(storage.blockInfo(0), c.current);
            continue;
        }
        if (c.fires->type == BlockType::horizontalRule) {
            // The rule is an empty paragraph, and the single newline separates it from the new
            // plain paragraph that takes the caret.
            EXPECT_EQ(storage.string(), u"\n");
            EXPECT_EQ(storage.blockInfo(0).type, BlockType::horizontalRule);
            EXPECT_EQ(view.currentBlockInfo(), plain);
            EXPECT_EQ(view.undoStack().undoText(), "Horizontal Rule");
        } else {
            // The text is empty now, so no character carries the block; it is read from the view's
            // current block instead.
            EXPECT_EQ(storage.string(), u"");
            EXPECT_EQ(view.currentBlockInfo(), *c.fires);
        }
        EXPECT_EQ(view.undoStack().count(), 1);
        view.undoStack().undo();
        // Undo gives back the prefix without the key: "#", not "# ".
        EXPECT_EQ(storage.string(), c.prefix);
    }
}

TEST_F(MarkdownTypingRulesTest, TheTextAfterTheCaretStaysAndTheStepUndoes) {
    loadPrefix(u"-", plain, u"text");
    key(Qt::Key_Space);
    EXPECT_EQ(markdown(), "- text\n");
    // The "-" before the caret is gone, so the caret moves from 1 to 0, in front of "text".
    EXPECT_EQ(caret(), 0u);
    EXPECT_EQ(view.undoStack().undoText(), "Format");
    expectUndoRestores("-text\n");

    // Typed into an empty line between two paragraphs.
    load("a\n|\nb\n");
    // The rule fires at the space after "##"; the "x" then lands in the new heading.
    type(QStringLiteral("## x"));
    EXPECT_EQ(markdown(), "a\n## x\nb\n");
    expectUndoRestores("a\n\nb\n");
}

TEST_F(MarkdownTypingRulesTest, AReturnAfterAFenceAndWordMakesACodeBlockWithoutANewline) {
    loadPrefix(u"```swift", plain, u"\nafter");
    key(Qt::Key_Return);
    // The one empty line between the fences is the code block itself; had Return also inserted its
    // newline, there would be two.
    EXPECT_EQ(markdown(), "```swift\n\n```\nafter\n");
    EXPECT_EQ(view.currentBlockInfo(), BlockInfo(BlockType::code, 0, false, "swift"));

    loadPrefix(u"***", plain, u"\nafter");
    key(Qt::Key_Return);
    EXPECT_EQ(markdown(), "---\n\nafter\n");
    // Position 0 is the rule and 1 the empty paragraph after it.
    EXPECT_EQ(caret(), 1u);
    // The asterisks are plain text again, so the writer escapes them; bare, they would read as a
    // rule.
    expectUndoRestores("\\*\\*\\*\nafter\n");
}

TEST_F(MarkdownTypingRulesTest, NoRuleFiresOverASelection) {
    loadPrefix(u"##", plain, u"xy");
    view.setSelectedRange({2, 2});
    key(Qt::Key_Space);
    // The space replaces "xy". What remains looks like a heading prefix but stays text, as the key
    // was pressed over a selection.
    EXPECT_EQ(view.textStorage().string(), u"## ");
}

TEST_F(MarkdownTypingRulesTest, AnInputMethodsCommittedSpaceTriggersToo) {
    loadPrefix(u">", plain);
    // The space arrives as committed text with no key press, so a rule tied to key events alone
    // would miss it.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral(" "));
    QCoreApplication::sendEvent(&view, &commit);
    EXPECT_EQ(view.textStorage().string(), u"");
    EXPECT_EQ(view.currentBlockInfo().type, BlockType::quote);
}
