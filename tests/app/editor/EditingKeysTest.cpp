#include "app/editor/EditingKeys.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>

#include "tests/app/editor/EditorFixture.h"

using namespace inkslate;

namespace {

class EditingKeysTest : public test::EditorFixture {
protected:
    // The viewport point of the check box's gutter of the paragraph at position, moved by dx.
    QPointF gutterEdge(std::size_t position, double dx) {
        const QTextBlock block = view.document()->findBlock(static_cast<int>(position));
        const QRectF marker = view.blockLayout().fragment(block).markerRect().translated(
            view.blockLayout().blockBoundingRect(block).topLeft());
        return QPointF(marker.left() + dx, marker.center().y()) -
               QPointF(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
    }
    void click(QPointF point) {
        QMouseEvent press(QEvent::MouseButtonPress, point, view.viewport()->mapToGlobal(point), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, point, view.viewport()->mapToGlobal(point), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &press);
        QCoreApplication::sendEvent(view.viewport(), &release);
    }
};

struct KeyCase {
    const char* before;  // "|" marks the caret or the selection
    Qt::Key key;
    const char* after;
    std::size_t caret;
    BlockInfo block;     // at the caret afterwards
    const char* undoName = "";
};

const BlockInfo plain;

}  // namespace

TEST_F(EditingKeysTest, KeysActByTheBlockTheCaretIsIn) {
    const KeyCase cases[] = {
        {"- item|\nx\n", Qt::Key_Return, "- item\n-\nx\n", 5, BlockInfo(BlockType::bullet)},
        {"- item\n- |\nx\n", Qt::Key_Return, "- item\n\nx\n", 5, plain},
        {"    - |\nx\n", Qt::Key_Return, "  -\nx\n", 0, BlockInfo(BlockType::bullet, 1)},
        {"- [x] done|\nx\n", Qt::Key_Return, "- [x] done\n- [ ]\nx\n", 5, BlockInfo(BlockType::checklist)},
        {"# Hea|ding\n", Qt::Key_Return, "# Hea\nding\n", 4, plain},
        {"# Head|\nx\n", Qt::Key_Return, "# Head\n\nx\n", 5, plain},
        {"```swift\nlet| x\n```\n", Qt::Key_Return, "```swift\nlet\n x\n```\n", 4,
         BlockInfo(BlockType::code, 0, false, "swift")},
        {"```swift\n|\nmore\n```\n", Qt::Key_Return, "```swift\n\n\nmore\n```\n", 1,
         BlockInfo(BlockType::code, 0, false, "swift")},
        {"```swift\ncode\n|\n```\nx\n", Qt::Key_Return, "```swift\ncode\n```\n\nx\n", 5, plain},
        {"> |\nx\n", Qt::Key_Return, "\nx\n", 0, plain},
        {"> quote|\nx\n", Qt::Key_Return, "> quote\n>\nx\n", 6, BlockInfo(BlockType::quote)},
        {"1.|\n", Qt::Key_Return, "1\\.\n\n", 3, plain},
        {"a\n# |Head\n", Qt::Key_Backspace, "a\nHead\n", 2, plain},
        {"      - |deep\n", Qt::Key_Backspace, "    - deep\n", 0, BlockInfo(BlockType::bullet, 2)},
        {"- |item\n", Qt::Key_Backspace, "item\n", 0, plain},
        {"```\n|code\n```\n", Qt::Key_Backspace, "code\n", 0, plain},
        {"- it|em\n", Qt::Key_Backspace, "- iem\n", 1, BlockInfo(BlockType::bullet)},
        {"- |it|em\n", Qt::Key_Backspace, "- em\n", 0, BlockInfo(BlockType::bullet)},
        {"a\n|b\n", Qt::Key_Backspace, "ab\n", 1, plain},
        {"pl|ain\n", Qt::Key_Tab, "pl\tain\n", 3, plain},
        {"          - |five\n", Qt::Key_Tab, "          - five\n", 0, BlockInfo(BlockType::bullet, 5)},
        {"- |a\nplain\n- b|\n", Qt::Key_Tab, "  - a\nplain\n  - b\n", 0, BlockInfo(BlockType::bullet, 1), "Indent"},
        {"  1. |one\n", Qt::Key_Backtab, "1. one\n", 0, BlockInfo(BlockType::ordered), "Outdent"},
        {"- |zero\n", Qt::Key_Backtab, "- zero\n", 0, BlockInfo(BlockType::bullet)},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " + " << QTest::toString(c.key));
        load(c.before);
        const std::string before = markdown();
        key(c.key);
        EXPECT_EQ(markdown(), c.after);
        EXPECT_EQ(caret(), c.caret);
        EXPECT_EQ(view.currentBlockInfo(), c.block);
        EXPECT_LE(view.undoStack().count(), 1);
        if (*c.undoName) {
            EXPECT_EQ(view.undoStack().undoText(), c.undoName);
        }
        expectUndoRestores(before);
    }
}

TEST_F(EditingKeysTest, ReturnOnAnEmptyNestedItemWalksOutOneLevelAtATime) {
    load("- a\n    - |\nx\n");
    key(Qt::Key_Return);
    EXPECT_EQ(markdown(), "- a\n  -\nx\n");
    key(Qt::Key_Return);
    EXPECT_EQ(markdown(), "- a\n-\nx\n");
    key(Qt::Key_Return);
    EXPECT_EQ(markdown(), "- a\n\nx\n");
    EXPECT_EQ(view.textStorage().length(), 4u);  // no newline went in
    key(Qt::Key_Return);  // an empty plain paragraph: a new paragraph, as everywhere
    EXPECT_EQ(markdown(), "- a\n\n\nx\n");
}

TEST_F(EditingKeysTest, ReturnOnARuleAddsAPlainParagraphAfterIt) {
    load("a\n---\nb\n");
    view.setSelectedRange({2, 0});
    key(Qt::Key_Return);
    EXPECT_EQ(markdown(), "a\n---\n\nb\n");
    EXPECT_EQ(caret(), 3u);
    EXPECT_EQ(view.currentBlockInfo(), plain);
}

TEST_F(EditingKeysTest, ReturnInTheEmptyLastParagraphContinuesItsList) {
    load("- one|");
    key(Qt::Key_Return);
    type(QStringLiteral("two"));
    EXPECT_EQ(markdown(), "- one\n- two\n");
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    EXPECT_EQ(view.currentBlockInfo(), plain);
    expectUndoRestores("- one\n");
}

TEST_F(EditingKeysTest, CheckBoxClicksToggleWithinTwoPointsOfTheGutter) {
    load("- [ ] todo\n- bullet\nend|\n");
    const TextRange caretBefore = view.selectedRange();
    click(gutterEdge(0, -2));
    EXPECT_EQ(markdown(), "- [x] todo\n- bullet\nend\n");
    EXPECT_EQ(view.selectedRange(), caretBefore);
    EXPECT_EQ(view.undoStack().undoText(), "Toggle Checkbox");
    click(gutterEdge(0, 10));
    EXPECT_EQ(markdown(), "- [ ] todo\n- bullet\nend\n");

    click(gutterEdge(0, -3));  // outside: the click places the caret
    EXPECT_EQ(markdown(), "- [ ] todo\n- bullet\nend\n");
    EXPECT_NE(view.selectedRange(), caretBefore);

    view.setSelectedRange(caretBefore);
    click(gutterEdge(11, 5));  // a bullet's gutter is no check box
    EXPECT_EQ(markdown(), "- [ ] todo\n- bullet\nend\n");
    EXPECT_NE(view.selectedRange(), caretBefore);

    view.setReadOnly(true);
    view.setSelectedRange(caretBefore);
    click(gutterEdge(0, 5));
    EXPECT_EQ(markdown(), "- [ ] todo\n- bullet\nend\n");
    EXPECT_EQ(view.selectedRange(), caretBefore);
}

TEST_F(EditingKeysTest, AReadOnlyViewChangesNothing) {
    load("- item|\n");
    view.setReadOnly(true);
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Backtab}) key(k);
    EXPECT_EQ(markdown(), "- item\n");
    EXPECT_EQ(view.undoStack().count(), 0);
}

// The empty last line keeps its own block while the caret is elsewhere: a list left there by
// Return on an empty item stays left, one continued there stays continued, and a line whose
// text was deleted keeps the block it had.
TEST_F(EditingKeysTest, TheEmptyLastLineKeepsItsBlockWhileTheCaretIsAway) {
    struct Case {
        const char* name;
        QString prefix;        // typed before each item
        bool leave;            // a second Return leaves the list
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> away;
        const char* after;     // once "x" is typed back on the last line
    };
    const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> upUp{{Qt::Key_Up, {}}, {Qt::Key_Up, {}}},
        upDown{{Qt::Key_Up, {}}, {Qt::Key_Down, {}}}, home{{Qt::Key_Home, Qt::ControlModifier}};
    const Case cases[] = {
        {"check list left, up up", QStringLiteral("[ ] "), true, upUp, "- [ ] first task\n- [ ] second task\nx\n"},
        {"check list left, up down", QStringLiteral("[ ] "), true, upDown, "- [ ] first task\n- [ ] second task\nx\n"},
        {"bullets left, to the start", QStringLiteral("- "), true, home, "- first task\n- second task\nx\n"},
        {"bullets continued", QStringLiteral("- "), false, upUp, "- first task\n- second task\n- x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load("");
        type(c.prefix + QStringLiteral("first task"));
        key(Qt::Key_Return);
        type(QStringLiteral("second task"));
        key(Qt::Key_Return);
        if (c.leave) key(Qt::Key_Return);
        const BlockInfo left = view.currentBlockInfo();
        for (const auto& [k, modifiers] : c.away) key(k, modifiers);
        key(Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(view.currentBlockInfo(), left);
        type(QStringLiteral("x"));
        EXPECT_EQ(markdown(), c.after);
        // Undoing the typing gives the line back with the block it had.
        view.undoStack().undo();
        EXPECT_EQ(view.currentBlockInfo(), left);
    }

    // Text typed on a line after a list and deleted again, an edit above, and back.
    load("- item|");
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    type(QStringLiteral("abc"));
    for (int i = 0; i < 3; ++i) key(Qt::Key_Backspace);
    EXPECT_EQ(view.currentBlockInfo(), plain);
    key(Qt::Key_Up);
    key(Qt::Key_End);
    type(QStringLiteral("s"));
    key(Qt::Key_End, Qt::ControlModifier);
    type(QStringLiteral("x"));
    EXPECT_EQ(markdown(), "- items\nx\n");

    // A line break typed on a line after a list leaves it plain too.
    load("- item|");
    key(Qt::Key_Return);
    key(Qt::Key_Return);
    key(Qt::Key_Return, Qt::ShiftModifier);
    type(QStringLiteral("x"));
    EXPECT_EQ(markdown(), "- item\n<br>x\n");
}

// A note read from Markdown ends in a plain line, whatever its last paragraph; an undo that
// brings the empty last line back brings back its block, and a redo the one it had after.
TEST_F(EditingKeysTest, UndoGivesTheEmptyLastLineBackWithItsBlock) {
    load("# Title\n- item\n|");
    EXPECT_EQ(view.currentBlockInfo(), plain);

    load("a\n|");
    view.setHeading(2);
    key(Qt::Key_Return);
    EXPECT_EQ(view.currentBlockInfo(), plain);  // the line after a heading
    view.undoStack().undo();
    EXPECT_EQ(view.textStorage().string(), u"a\n");
    EXPECT_EQ(caret(), 2u);
    EXPECT_EQ(view.currentBlockInfo().type, BlockType::heading2);
    view.undoStack().redo();
    EXPECT_EQ(view.currentBlockInfo(), plain);
    view.undoStack().undo();
    type(QStringLiteral("x"));
    EXPECT_EQ(markdown(), "a\n## x\n");
}
