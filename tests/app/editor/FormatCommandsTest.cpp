/*
 * Runs the formatting commands of a shown NoteTextView on short marked Markdown texts and checks
 * the resulting Markdown, undo steps, typing style and menu states. Text enters through the
 * fixture's load, which strips the "|" marks and sets the range they enclose, and leaves through
 * markdown(), so a comparison covers parsing, the command and writing together. The mark positions
 * matter: a range makes a style command change text, while a lone caret makes it change what is
 * typed next. Read-only mode can be set before a load, because loading is not an edit.
 */
#include "app/editor/FormatCommands.h"

#include <functional>

#include <QApplication>
#include <QClipboard>

#include "app/editor/MenuValidation.h"
#include "core/markdown/AttributeKeys.h"
#include "tests/app/editor/EditorFixture.h"

using namespace inkslate;

namespace {

class FormatCommandsTest : public test::EditorFixture {};

// The after text carries no marks, because it is compared with the plain output of markdown().
struct CommandCase {
    const char* name;
    const char* before;  // "|" marks the caret or the selection
    std::function<void(NoteTextView&)> command;
    const char* after;
    const char* undoName;  // nullptr: no undo step
};

}  // namespace

TEST_F(FormatCommandsTest, CommandsOverSelectionsGiveTheExpectedBlocksAndUndoSteps) {
    // Repeating a heading level clears it, another level replaces it, and 0 and 7 both end as
    // level 6. In the two list rows the range runs from a bullet into a plain line and both lines
    // change: numbering keeps the bullet's indent, while the bullet command, starting on a bullet,
    // clears both.
    const CommandCase cases[] = {
        {"bold over half-bold word", "|**wo**rd|\n", [](NoteTextView& v) { v.toggleBoldStyle(); }, "**word**\n", "Bold"},
        {"bold again removes it", "|**word**|\n", [](NoteTextView& v) { v.toggleBoldStyle(); }, "word\n", "Bold"},
        {"code keeps bold", "|**word**|\n", [](NoteTextView& v) { v.toggleCodeStyle(); }, "**`word`**\n", "Code"},
        {"highlight is named Mark", "|word|\n", [](NoteTextView& v) { v.toggleHighlightStyle(); }, "<mark>word</mark>\n", "Mark"},
        {"underline command sets the style", "|word|\n", [](NoteTextView& v) { v.underline(); }, "<u>word</u>\n", "Underline"},
        {"heading 2", "te|xt\n", [](NoteTextView& v) { v.setHeading(2); }, "## text\n", "Format"},
        {"heading 2 again", "## te|xt\n", [](NoteTextView& v) { v.setHeading(2); }, "text\n", "Format"},
        {"heading 3 over 2", "## te|xt\n", [](NoteTextView& v) { v.setHeading(3); }, "### text\n", "Format"},
        {"tag 0", "te|xt\n", [](NoteTextView& v) { v.setHeading(0); }, "###### text\n", "Format"},
        {"tag 7", "te|xt\n", [](NoteTextView& v) { v.setHeading(7); }, "###### text\n", "Format"},
        {"numbered keeps list depth", "  - b|ullet\npla|in\n", [](NoteTextView& v) { v.toggleOrderedList(); },
         "  1. bullet\n1. plain\n", "Format"},
        {"bulleted from a bullet clears all", "  - b|ullet\npla|in\n", [](NoteTextView& v) { v.toggleBulletList(); },
         "bullet\nplain\n", "Format"},
        {"code drops the check", "- [x] do|ne\n", [](NoteTextView& v) { v.toggleCodeBlock(); }, "```\ndone\n```\n", "Format"},
        {"code again is plain", "```\ndo|ne\n```\n", [](NoteTextView& v) { v.toggleCodeBlock(); }, "done\n", "Format"},
        {"plain text keeps styles", "> **q|uo**te\n", [](NoteTextView& v) { v.setPlainText(); }, "**quo**te\n", "Format"},
        {"checklist and quote", "|a\nb|\n", [](NoteTextView& v) { v.toggleChecklist(); }, "- [ ] a\n- [ ] b\n", "Format"},
        {"quote", "a|\n", [](NoteTextView& v) { v.toggleQuote(); }, "> a\n", "Format"},
        {"rule after text", "te|xt\nnext\n", [](NoteTextView& v) { v.insertHorizontalRule(); }, "text\n---\n\nnext\n",
         "Horizontal Rule"},
        {"rule on an empty line", "a\n|\nb\n", [](NoteTextView& v) { v.insertHorizontalRule(); }, "a\n---\n\nb\n",
         "Horizontal Rule"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.before);
        // Taken from the view and not from the row, since the row still has its marks:
        // "|**wo**rd|" is loaded as "**wo**rd".
        const std::string before = markdown();
        c.command(view);
        EXPECT_EQ(markdown(), c.after);
        // One command makes one step even when it changes two lines. A wrong count ends the whole
        // test, so the rows after it do not run.
        ASSERT_EQ(view.undoStack().count(), c.undoName ? 1 : 0);
        if (c.undoName) {
            EXPECT_EQ(view.undoStack().undoText(), c.undoName);
        }
        // Has to come last, because undoing changes both the text and the undo name checked above.
        expectUndoRestores(before);
    }
}

TEST_F(FormatCommandsTest, TheRuleLeavesTheCaretOnAPlainParagraphAfterIt) {
    load("te|xt\nnext\n");
    view.insertHorizontalRule();
    // "text" and its line break fill offsets 0 to 4, the rule takes 5, and the new empty paragraph
    // starts at 6, before "next".
    EXPECT_EQ(view.textStorage().blockInfo(5).type, BlockType::horizontalRule);
    EXPECT_EQ(caret(), 6u);
    EXPECT_EQ(view.currentBlockInfo(), BlockInfo());
}

TEST_F(FormatCommandsTest, StylesWithACaretChangeOnlyTheTypingAttributes) {
    load("plain|\n");
    // With no range there is no text to restyle, so the toggle shows only in isStyleActive until
    // something is typed.
    view.toggleBoldStyle();
    EXPECT_TRUE(view.isStyleActive(InlineStyle::bold));
    view.toggleBoldStyle();
    EXPECT_FALSE(view.isStyleActive(InlineStyle::bold));
    view.toggleBoldStyle();
    type("B");
    view.toggleBoldStyle();
    type("r");
    EXPECT_EQ(markdown(), "plain**B**r\n");
    // Only the typing made steps.
    EXPECT_EQ(view.undoStack().count(), 2);
    // Offset 6 is the "r": "plain" fills 0 to 4 and "B" is 5.
    EXPECT_FALSE(view.textStorage().attributes(6).count(std::string("underline")));

    // The menu's check marks follow the same answers.
    load("|**a**b|\n");
    // The second value is the check mark. A range that is only partly bold counts as not bold,
    // which is also why the toggle makes such a range wholly bold before it removes anything.
    EXPECT_EQ(validateMenuItem(view, EditorCommand::toggleBoldStyle), (MenuItemState{true, false}));
    load("|**ab**|\n");
    EXPECT_EQ(validateMenuItem(view, EditorCommand::toggleBoldStyle), (MenuItemState{true, true}));
}

TEST_F(FormatCommandsTest, MenuValidationAnswersChecksAndEnabling) {
    load("## he|ad\n");
    view.setReadOnly(true);
    // The third argument is the level the menu item stands for. Read-only mode leaves the format
    // items enabled and their check marks correct.
    EXPECT_EQ(validateMenuItem(view, EditorCommand::setHeading, 2), (MenuItemState{true, true}));
    EXPECT_EQ(validateMenuItem(view, EditorCommand::setHeading, 0), (MenuItemState{true, false}));
    EXPECT_EQ(validateMenuItem(view, EditorCommand::setPlainText), (MenuItemState{true, false}));
    EXPECT_EQ(validateMenuItem(view, EditorCommand::toggleQuote), (MenuItemState{true, false}));
    load("  - it|em\n");
    EXPECT_EQ(validateMenuItem(view, EditorCommand::toggleBulletList), (MenuItemState{true, true}));
    load("pla|in\n");
    EXPECT_EQ(validateMenuItem(view, EditorCommand::setPlainText), (MenuItemState{true, true}));

    // The clipboard is filled first, so that the refusal that follows can come only from the
    // read-only state. Pasting needs both a writable view and text on the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("words"));
    EXPECT_FALSE(validateMenuItem(view, EditorCommand::pasteAsPlainText).enabled);  // read-only
    view.setReadOnly(false);
    EXPECT_TRUE(validateMenuItem(view, EditorCommand::pasteAsPlainText).enabled);
    QApplication::clipboard()->clear();
    EXPECT_FALSE(validateMenuItem(view, EditorCommand::pasteAsPlainText).enabled);
}

TEST_F(FormatCommandsTest, AReadOnlyViewIsNotChanged) {
    load("|word|\n");
    view.setReadOnly(true);
    // The three calls stand for an inline style, a block format and an insertion. The word is
    // selected, so in a writable view the bold command would change the text and not just the
    // typing style.
    view.toggleBoldStyle();
    view.setHeading(1);
    view.insertHorizontalRule();
    EXPECT_EQ(markdown(), "word\n");
    EXPECT_EQ(view.undoStack().count(), 0);
}
