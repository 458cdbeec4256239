// The store's signal type must be read before Qt's keyword macros.
#include "core/notes/NoteStore.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QInputMethodEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>

#include "app/editor/BlockStyler.h"
#include "app/editor/EditorController.h"
#include "app/editor/FindBar.h"
#include "app/editor/ImageAttachment.h"
#include "app/editor/ImageCache.h"
#include "app/editor/ImageObjectHandler.h"
#include "app/editor/Pasteboard.h"
#include "app/editor/NoteTextView.h"
#include "app/editor/PreparedDocument.h"
#include "app/theme/Theme.h"
#include "core/markdown/AttributeKeys.h"
#include "core/markdown/MarkdownCodec.h"
#include "platform/VirtualScheduler.h"
#include "tests/support/MegabyteMarkdown.h"

using namespace inkslate;

namespace {

// A note with every block type and inline style; the Markdown writer's own form.
constexpr char everyBlock[] =
    "# Title\n## Two\n###### Six\n"
    "Plain **bold** _italic_ <u>under</u> ~~strike~~ `code` <mark>mark</mark> [link](https://example.com) "
    "line<br>break\n"
    "- bullet\n  - nested\n1. one\n2. two\n- [ ] todo\n- [x] done\n> quote\n```swift\nlet x = 1\n```\n---\n"
    "![alt](assets/pic.png)\n";

// The images as a walk over the whole document finds them: what the view keeps in step.
std::vector<std::pair<int, const ImageAttachment*>> imagesScanned(QTextDocument& document) {
    std::vector<std::pair<int, const ImageAttachment*>> found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const ImageAttachment* image = ImageObjectHandler::attachment(it.fragment().charFormat());
            const QString text = it.fragment().text();
            for (int i = 0; image && i < text.size(); ++i) {
                if (text[i] == QChar(0xFFFC)) found.emplace_back(it.fragment().position() + i, image);
            }
        }
    }
    return found;
}

class NoteTextViewTest : public ::testing::Test {
protected:
    NoteTextViewTest() : view(std::filesystem::temp_directory_path()) {
        view.resize(700, 500);
        view.show();
        QObject::connect(view.document(), &QTextDocument::undoCommandAdded, [this] { ++undoSteps; });
    }
    std::string markdown() { return MarkdownCodec::markdown(view.textStorage().attributedString()); }
    void type(const QString& text) { QTest::keyClicks(&view, text); }
    Attributes at(std::size_t index) { return view.textStorage().attributes(index); }
    // A document read from markdown on a thread of its own, as a sync pass reads one ahead.
    std::unique_ptr<PreparedDocument> readAhead(const std::string& markdown) {
        std::unique_ptr<PreparedDocument> prepared;
        std::thread([&] { prepared = std::make_unique<PreparedDocument>(markdown, view.thread()); }).join();
        return prepared;
    }
    // Reloads the view with markdown, read ahead when ahead is set; the view then shows the
    // document read ahead.
    void reloadWhole(const std::string& markdown, bool ahead) {
        if (!ahead) return view.reload(markdown);
        auto prepared = readAhead(markdown);
        const QTextDocument* read = prepared->document();
        view.reload(markdown, std::move(prepared));
        EXPECT_EQ(view.document(), read);
    }

    NoteTextView view;
    int undoSteps = 0;
};

}  // namespace

TEST_F(NoteTextViewTest, LoadsAndWritesBackCanonicalMarkdownWithoutUndoOrNotification) {
    QSignalSpy changes(&view, &NoteTextView::textDidChange);
    view.load(std::string_view(everyBlock));
    EXPECT_EQ(markdown(), everyBlock);
    EXPECT_EQ(undoSteps, 0);
    EXPECT_EQ(view.undoStack().count(), 0);
    EXPECT_FALSE(view.document()->isModified());
    EXPECT_EQ(view.selectedRange(), (TextRange{0, 0}));
    EXPECT_EQ(view.currentBlockInfo().type, BlockType::heading1);
    EXPECT_EQ(BlockInfo(view.typingAttributes()).type, BlockType::heading1);

    // A restyle of everything (a palette change) is no edit either.
    view.applyTheme();
    view.invalidateListLayout();
    EXPECT_EQ(undoSteps, 0);
    EXPECT_FALSE(view.document()->isModified());
    EXPECT_EQ(changes.count(), 0);

    // The image character carries its attachment for display.
    const std::size_t image = view.textStorage().string().find(u'\uFFFC');
    ASSERT_NE(image, std::u16string::npos);
    EXPECT_TRUE(at(image).count(attachmentAttributeKey));

    view.load(std::string_view(""));
    EXPECT_EQ(view.textStorage().length(), 0u);
    EXPECT_EQ(view.currentBlockInfo(), BlockInfo());
}

// Loading Markdown skips the fix-up that text from elsewhere goes through, and finds the
// images in the text before it becomes the document: both must come out as the fix-up and a
// walk of the document would have them.
TEST_F(NoteTextViewTest, LoadedMarkdownNeedsNoFixUpAndItsImagesAreFound) {
    const std::string note = std::string(everyBlock) +
                             "- a ![b](assets/b.png) **c ![d](assets/d.png)** [![e](e.png)](https://x.org)\n"
                             "***\n<img src=\"f.png\" width=\"20\"> <u>g ![h](h.png)</u>\n---\n> ![](i.png)";
    view.load(std::string_view(note));
    NoteTextView fixedUp(std::filesystem::temp_directory_path());
    fixedUp.load(MarkdownCodec::attributedString(note));
    auto withoutAttachments = [](AttributedString text) {
        text.removeAttribute(attachmentAttributeKey, {0, text.length()});
        return text;
    };
    EXPECT_TRUE(withoutAttachments(view.textStorage().attributedString()) ==
                withoutAttachments(fixedUp.textStorage().attributedString()));
    EXPECT_EQ(view.images(), imagesScanned(*view.document()));
    EXPECT_EQ(view.images().size(), 7u);
    EXPECT_EQ(fixedUp.images(), imagesScanned(*fixedUp.document()));
}

// Two images of one picture side by side, each at its own width: each shows at that width.
TEST_F(NoteTextViewTest, NeighbouringImagesOfOnePictureShowAtTheirOwnWidths) {
    const std::string note = "<img src=\"a.png\" alt=\"\" width=\"10\"><img src=\"a.png\" alt=\"\" width=\"20\">\n";
    view.load(std::string_view(note));
    ASSERT_EQ(view.images().size(), 2u);
    EXPECT_EQ(view.images()[0].second->displayWidth, 10);
    EXPECT_EQ(view.images()[1].second->displayWidth, 20);
    // The same through text already in the block model, and a reload that brings a third.
    view.load(MarkdownCodec::attributedString(note));
    EXPECT_EQ(view.images()[1].second->displayWidth, 20);
    view.reload(note + "<img src=\"a.png\" alt=\"\" width=\"30\"><img src=\"a.png\" alt=\"\" width=\"40\">\n");
    ASSERT_EQ(view.images().size(), 4u);
    EXPECT_EQ(view.images()[3].second->displayWidth, 40);
    EXPECT_EQ(markdown(), note + "<img src=\"a.png\" alt=\"\" width=\"30\"><img src=\"a.png\" alt=\"\" width=\"40\">\n");
}

TEST_F(NoteTextViewTest, TextInsetsCentreTheColumn) {
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(1000, 400);
    EXPECT_EQ(view.blockLayout().horizontalInset(), 58);
    view.resize(600, 400);
    EXPECT_EQ(view.blockLayout().horizontalInset(), 8);
    EXPECT_EQ(view.blockLayout().verticalInset(), 8);

    // A scroll bar that shows does not narrow the margins.
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view.resize(1000, 400);
    std::string longNote;
    for (int i = 0; i < 100; ++i) longNote += "line\n";
    view.load(std::string_view(longNote));
    ASSERT_TRUE(view.verticalScrollBar()->isVisible());
    EXPECT_EQ(view.blockLayout().horizontalInset(), 58);
}

TEST_F(NoteTextViewTest, JoiningKeepsTheFirstParagraphsBlockInOneUndoStep) {
    view.load(std::string_view("# Heading\n- item\n"));
    view.setSelectedRange({4, 6});  // "ing\nit": from inside the heading into the item
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(view.textStorage().string(), u"Headem");
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(BlockInfo(at(i)).type, BlockType::heading1) << i;
    EXPECT_EQ(view.undoStack().count(), 1);
    view.undoStack().undo();
    EXPECT_EQ(markdown(), "# Heading\n- item\n");

    // A plain split keeps both halves in the block (Return then makes the second half plain).
    view.setSelectedRange({3, 0});
    view.insertPlatformNewline();
    EXPECT_EQ(markdown(), "# Hea\n# ding\n- item\n");
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(BlockInfo(at(i)).type, BlockType::heading1) << i;
}

// A long note is edited, searched, undone and saved before its idle-time layout and display
// formats reached the paragraphs far below its first screen.
TEST_F(NoteTextViewTest, ALongNoteIsCorrectToEditBeforeItsIdleLayoutEnds) {
    std::string note;
    for (int i = 0; i < 3000; ++i) note += "## Part " + std::to_string(i) + "\nSome **bold** words number " + std::to_string(i) + "\n";
    view.load(std::string_view(note));
    ASSERT_TRUE(view.blockLayout().hasPendingLayout());
    const QTextBlock far = view.document()->findBlockByNumber(5001);  // "Some bold words number 2500"
    EXPECT_TRUE(far.layout()->formats().isEmpty());

    view.revealMatch(5001, u"NUMBER");
    EXPECT_EQ(view.selectedRange(), (TextRange{static_cast<std::size_t>(far.position()) + 22, 0}));
    std::vector<std::array<int, 3>> changes;
    QObject::connect(view.document(), &QTextDocument::contentsChange,
                     [&](int at, int removed, int added) { changes.push_back({at, removed, added}); });
    type(QStringLiteral("x"));
    // The change reported is the letter alone, not the paragraphs laid out to show it.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], (std::array<int, 3>{far.position() + 22, 0, 1}));
    // The paragraph shows its bold word in the bold body font, the rest in the plain one.
    for (const QTextLayout::FormatRange& range : far.layout()->formats())
        EXPECT_EQ(range.format.font().bold(), range.start == 5) << range.start;

    std::string typed = note;
    typed.insert(typed.find("Some **bold** words number 2500") + 26, "x");
    EXPECT_EQ(markdown(), typed);
    view.undoStack().undo();
    EXPECT_EQ(markdown(), note);
    view.undoStack().redo();
    EXPECT_EQ(markdown(), typed);
    for (int i = 0; i < 10000 && view.blockLayout().hasPendingLayout(); ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(view.blockLayout().hasPendingLayout());
    EXPECT_EQ(markdown(), typed);
}

// Selecting all of a long note, by the menu's command or by its keys, before its idle-time
// layout ended lays out only what is asked about, not every paragraph above the end; typing
// then replaces the whole text.
TEST_F(NoteTextViewTest, SelectingAllOfALongNoteWaitsForNoLayout) {
    std::string note;
    for (int i = 0; i < 3000; ++i) note += "## Part " + std::to_string(i) + "\nSome words number " + std::to_string(i) + "\n";
    for (const bool byKeys : {false, true}) {
        SCOPED_TRACE(byKeys ? "by keys" : "by the command");
        view.load(std::string_view(note));
        ASSERT_TRUE(view.blockLayout().hasPendingLayout());
        view.blockLayout().resetLayoutCount();
        byKeys ? QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier) : view.selectAll();
        EXPECT_LT(view.blockLayout().layoutCount(), 200);  // of 6,000 paragraphs
        EXPECT_EQ(view.selectedRange(), (TextRange{0, view.textStorage().length()}));
        type(QStringLiteral("x"));
        EXPECT_EQ(markdown(), "x\n");
    }
}

TEST_F(NoteTextViewTest, TypingIntoARuleMakesItAPlainParagraph) {
    view.load(std::string_view("a\n---\nb\n"));
    view.setSelectedRange({2, 0});
    type("x");
    EXPECT_EQ(markdown(), "a\nx\nb\n");
    EXPECT_EQ(view.undoStack().count(), 1);
}

TEST_F(NoteTextViewTest, TypedTextContinuesNeitherImagesNorLinks) {
    view.load(std::string_view("![a](assets/a.png)![b](assets/b.png) [link](https://example.com)"));
    view.setSelectedRange({1, 0});  // between the two images
    type("q");
    view.setSelectedRange({3, 0});  // after the second image
    type("r");
    const std::size_t linkEnd = view.textStorage().length();
    view.setSelectedRange({linkEnd, 0});  // after the link's last character
    type("s");
    for (std::size_t typed : {std::size_t{1}, std::size_t{3}, linkEnd}) {
        const Attributes attributes = at(typed);
        EXPECT_FALSE(attributes.count(ikImageSource)) << typed;
        EXPECT_FALSE(attributes.count(attachmentAttributeKey)) << typed;
        EXPECT_FALSE(attributes.count(linkAttributeKey)) << typed;
    }
    EXPECT_EQ(markdown(), "![a](assets/a.png)q![b](assets/b.png)r [link](https://example.com)s\n");
}

TEST_F(NoteTextViewTest, TheEmptyLastParagraphTakesItsBlockFromTheTypingAttributes) {
    view.load(std::string_view("text\n\n"));  // "text" and the empty last paragraph
    view.setSelectedRange({5, 0});
    EXPECT_EQ(view.currentBlockInfo(), BlockInfo());
    const int before = undoSteps;
    view.setBlockType(BlockType::heading2, BlockType::paragraph, QStringLiteral("Format"));
    EXPECT_EQ(undoSteps, before);  // only the typing attributes changed
    EXPECT_EQ(view.currentBlockInfo().type, BlockType::heading2);
    type("Hi");
    EXPECT_EQ(markdown(), "text\n## Hi\n");
    EXPECT_EQ(view.undoStack().count(), 1);
}

TEST_F(NoteTextViewTest, ReloadReplacesOnlyTheChangedParagraphs) {
    view.load(std::string_view("one\ntwo\nthree\nfour\nfive\n"));
    QSignalSpy changes(&view, &NoteTextView::textDidChange);
    QSignalSpy edits(view.document(), &QTextDocument::contentsChange);

    view.setSelectedRange({1, 1});
    view.reload("one\ntwo\nthree\nfour\nfive\n");
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(view.selectedRange(), (TextRange{1, 1}));

    view.reload("one\ntwo\nTHREE and more\nfour\nfive\n");
    EXPECT_EQ(markdown(), "one\ntwo\nTHREE and more\nfour\nfive\n");
    ASSERT_GE(edits.count(), 1);
    EXPECT_EQ(edits.front().at(0).toInt(), 8);  // from the third paragraph on
    EXPECT_EQ(view.selectedRange(), (TextRange{1, 1}));

    view.setSelectedRange({26, 2});  // inside "five"
    view.reload("one\ntwo\nthree\nfour\nfive\n");
    EXPECT_EQ(view.selectedRange(), (TextRange{17, 2}));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(view.document()->isModified());
}

// A remote change is applied as the characters that differ, so that a long note re-lays only
// them: the caret and selection around it keep their text, the scroll position stays, and the
// steps typed before it stay in the undo history behind the change's own step, which brings
// back the text it replaced.
TEST_F(NoteTextViewTest, ReloadAppliesTheDifferenceKeepingCaretScrollAndUndo) {
    std::string note;
    for (int i = 0; i < 400; ++i) note += (i % 7 == 3 ? "- item " : "line ") + std::to_string(i) + "\n";
    view.load(std::string_view(note));
    QSignalSpy changes(&view, &NoteTextView::textDidChange);
    view.setSelectedRange({3, 0});
    type("X");  // "linXe 0"
    const std::string typed = view.takeMarkdown();
    const TextRange paragraph300 = view.textStorage().paragraphRange(view.textStorage().string().find(u"line 300\n"));
    view.setSelectedRange({paragraph300.location + 2, 3});  // "ne 3"
    view.verticalScrollBar()->setValue(2000);
    const int scrolled = view.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    const int stepsBefore = view.undoStack().count();
    const int changesBefore = changes.count();

    // Paragraph 100 on the other computer; paragraph 0 and 300 untouched.
    std::string remote = typed;
    remote.replace(remote.find("line 100\n"), 9, "line one hundred, **rewritten**\n");
    QSignalSpy edits(view.document(), &QTextDocument::contentsChange);
    view.reload(remote);
    EXPECT_EQ(markdown(), remote);
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.front().at(0).toInt(), static_cast<int>(view.textStorage().string().find(u"one hundred")));
    EXPECT_LE(edits.front().at(1).toInt(), 4);  // "100" and its newline's neighbourhood, not the note
    const int delta = static_cast<int>(view.textStorage().length()) - static_cast<int>(MarkdownCodec::attributedString(typed).length());
    EXPECT_EQ(view.selectedRange(), (TextRange{paragraph300.location + 2 + delta, 3}));
    EXPECT_EQ(view.verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(changes.count(), changesBefore);  // a remote change is not committed again
    EXPECT_FALSE(view.document()->isModified());
    EXPECT_EQ(view.undoStack().count(), stepsBefore + 1);

    // Undo takes back the remote change as an edit of this computer, then the typing; redo
    // brings both again.
    view.undoStack().undo();
    EXPECT_EQ(markdown(), typed);
    EXPECT_TRUE(view.document()->isModified());
    EXPECT_GT(changes.count(), changesBefore);
    view.undoStack().undo();
    EXPECT_EQ(markdown(), note);
    view.undoStack().redo();
    view.undoStack().redo();
    EXPECT_EQ(markdown(), remote);
    EXPECT_FALSE(view.document()->isModified());

    // A second remote change after a local undo: the text is written out afresh, not assumed.
    view.undoStack().undo();
    std::string again = typed;
    again.replace(again.find("line 200\n"), 9, "line 200 again\n");
    view.reload(again);
    EXPECT_EQ(markdown(), again);
}

// Replacing every paragraph of a short note (changed in place, not read afresh) keeps the
// paragraph at the top of the view and the caret's paragraph, the caret before the same word in
// it ("mine |145" gives "theirs |1015"), though every paragraph has another height and length now.
TEST_F(NoteTextViewTest, ReloadReplacingEveryParagraphKeepsTheParagraphsInView) {
    std::string mine, theirs;
    for (int i = 0; i < 300; ++i) {
        mine += "mine " + std::to_string(i) + "\n";
        theirs += "## theirs " + std::to_string(i * 7) + "\n";
    }
    ASSERT_FALSE(NoteTextView::readsAfresh(mine, theirs));
    view.load(std::string_view(mine));
    view.setSelectedRange({1200, 0});
    view.ensureCursorVisible();
    const int scrolled = view.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 1000);
    const auto [top, into] = view.blockLayout().paragraphAt(scrolled);
    const QTextBlock caret = view.document()->findBlock(1200);
    const int caretParagraph = caret.blockNumber();
    ASSERT_EQ(caret.text().left(1200 - caret.position()), QStringLiteral("mine "));
    view.reload(theirs);
    EXPECT_EQ(markdown(), theirs);
    const auto [nowTop, nowInto] = view.blockLayout().paragraphAt(view.verticalScrollBar()->value());
    EXPECT_EQ(nowTop, top);
    EXPECT_NEAR(nowInto, into, 1.0);
    EXPECT_EQ(view.document()->findBlockByNumber(nowTop).text(), QStringLiteral("theirs %1").arg(top * 7));
    const QTextBlock now = view.document()->findBlock(static_cast<int>(view.selectedRange().location));
    EXPECT_EQ(now.blockNumber(), caretParagraph);
    EXPECT_EQ(now.text().left(static_cast<int>(view.selectedRange().location) - now.position()), QStringLiteral("theirs "));
    view.undoStack().undo();
    EXPECT_EQ(markdown(), mine);
}

// The change found from the Markdown must give exactly the reading of the new Markdown, over
// the lines that read differently in context: fences (closed, unclosed, opened or closed by the
// change), every line end, character references that end paragraphs, and the empty paragraph
// after a note that ends in an empty block.
TEST_F(NoteTextViewTest, ReloadGivesTheReadingOfTheNewMarkdown) {
    const std::vector<std::string> pieces = {
        "plain words", "## heading", "#", "- item", "  - nested", "1. one", "- [ ] task", "> quote", "---", "```",
        "~~~~ lang", "```swift", "", "code { }", "a&#10;b", "x &amp; y", "caf\xC3\xA9", "![i](assets/i.png)",
        "**bold** and `code`", "-", "   ", "\xE2\x80\xA8"};
    const std::vector<std::string> ends = {"\n", "\n", "\n", "\r\n", "\r", "\xE2\x80\xA9"};
    std::mt19937 random(7);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    auto someLines = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += pick(pieces) + pick(ends);
        return text;
    };
    auto withoutAttachments = [](AttributedString text) {
        text.removeAttribute(attachmentAttributeKey, {0, text.length()});
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        std::string before = someLines(static_cast<int>(random() % 12));
        if (random() % 4 == 0 && !before.empty()) before.pop_back();  // maybe no final line end
        // A few lines replaced, added or removed somewhere, or a few bytes.
        std::string after = before;
        const std::size_t at = after.empty() ? 0 : random() % (after.size() + 1);
        const std::size_t cut = std::min<std::size_t>(random() % 12, after.size() - at);
        after.replace(at, cut, random() % 2 ? someLines(static_cast<int>(random() % 3)) : pick(pieces));
        // Only whole UTF-8 sequences: a cut through one is another test's business.
        if (QString::fromUtf8(after.data(), static_cast<qsizetype>(after.size())).toUtf8().toStdString() != after) continue;

        // From a note as read, and from one written out after an edit.
        for (bool edited : {false, true}) {
            view.load(std::string_view(before));
            if (edited) {
                view.setSelectedRange({0, 0});
                type("e");
                view.takeMarkdown();  // committed: the reload starts from what was written
            }
            const AttributedString current = view.textStorage().attributedString();
            view.reload(after);
            ASSERT_TRUE(withoutAttachments(view.textStorage().attributedString()) ==
                        withoutAttachments(MarkdownCodec::attributedString(after)))
                << "round " << round << (edited ? " edited" : "") << "\nbefore: " << before << "\nafter: " << after;
            ASSERT_EQ(view.images(), imagesScanned(*view.document())) << "round " << round;
            if (view.undoStack().canUndo()) {
                view.undoStack().undo();
                ASSERT_TRUE(withoutAttachments(view.textStorage().attributedString()) == withoutAttachments(current))
                    << "undo, round " << round;
            }
        }
    }
}

TEST_F(NoteTextViewTest, RevealMatchFindsTheFirstWordIgnoringCaseAndAccents) {
    view.load(std::string_view("first\nUn café noir\nlast\n"));
    view.revealMatch(1, u"CAFE au lait");
    EXPECT_EQ(view.selectedRange(), (TextRange{13, 0}));
    view.revealMatch(1, u"absent");
    EXPECT_EQ(view.selectedRange(), (TextRange{18, 0}));  // the paragraph's end
    view.revealMatch(99, u"LAST");
    EXPECT_EQ(view.selectedRange(), (TextRange{23, 0}));
}

TEST_F(NoteTextViewTest, EditingInsideAnOrderedListRenumbersTheRun) {
    view.load(std::string_view("1. a\n2. b\n3. c\n"));
    auto ordinals = [&] {
        std::vector<int> result;
        for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
            if (view.blockLayout().fragment(b).block.type == BlockType::ordered)
                result.push_back(view.blockLayout().fragment(b).ordinal);
        return result;
    };
    EXPECT_EQ(ordinals(), (std::vector<int>{1, 2, 3}));
    view.setSelectedRange({0, 0});
    view.setBlockType(BlockType::ordered, BlockType::ordered, QStringLiteral("Format"));
    EXPECT_EQ(ordinals(), (std::vector<int>{1, 2}));
    view.setBlockType(BlockType::ordered, BlockType::paragraph, QStringLiteral("Format"));
    EXPECT_EQ(ordinals(), (std::vector<int>{1, 2, 3}));
}

TEST_F(NoteTextViewTest, BlockUpdatesAreOneNamedUndoStep) {
    view.load(std::string_view("- [ ] item\n# Head\n    - deep\n> quote\n"));
    view.setSelectedRange({0, 8});  // the item and the heading
    view.setBlockType(BlockType::bullet, BlockType::bullet, QStringLiteral("Format"));
    EXPECT_EQ(markdown(), "item\nHead\n    - deep\n> quote\n");
    EXPECT_EQ(view.undoStack().count(), 1);
    EXPECT_EQ(view.undoStack().undoText(), "Format");
    view.undoStack().undo();
    EXPECT_EQ(markdown(), "- [ ] item\n# Head\n    - deep\n> quote\n");

    // After an undo, the next command's step takes its name.
    view.setSelectedRange({12, 10});  // the deep bullet and the quote
    view.setBlockType(BlockType::ordered, BlockType::paragraph, QStringLiteral("Format"));
    EXPECT_EQ(markdown(), "- [ ] item\n# Head\n    1. deep\n1. quote\n");
    EXPECT_EQ(view.undoStack().undoText(), "Format");

    view.load(std::string_view("          - five\n- zero\n"));
    undoSteps = 0;
    view.setSelectedRange({0, 0});
    view.indentListItems(QStringLiteral("Indent"));
    EXPECT_EQ(undoSteps, 0);  // already as deep as it goes: nothing to undo
    view.setSelectedRange({6, 0});
    view.outdentListItems(QStringLiteral("Outdent"));
    EXPECT_EQ(markdown(), "          - five\n- zero\n");
    view.indentListItems(QStringLiteral("Indent"));
    EXPECT_EQ(markdown(), "          - five\n  - zero\n");
    EXPECT_EQ(view.undoStack().undoText(), "Indent");

    view.load(std::string_view("- [ ] todo\n"));
    view.toggleChecked(2, QStringLiteral("Toggle Checkbox"));
    EXPECT_EQ(markdown(), "- [x] todo\n");
    EXPECT_EQ(view.undoStack().undoText(), "Toggle Checkbox");

    view.setReadOnly(true);
    view.clearBlocks(QStringLiteral("Format"));
    EXPECT_EQ(markdown(), "- [x] todo\n");
}

TEST_F(NoteTextViewTest, CompletingARuleLeavesTheCaretOnAPlainParagraph) {
    view.load(std::string_view("text\n\n"));
    view.setSelectedRange({5, 0});  // the empty last paragraph
    view.setBlockInfo(BlockInfo(BlockType::horizontalRule), QStringLiteral("Horizontal Rule"));
    view.completeHorizontalRule(BlockInfo(BlockType::horizontalRule));
    EXPECT_EQ(view.textStorage().string(), u"text\n\n");
    EXPECT_EQ(view.textStorage().blockInfo(5).type, BlockType::horizontalRule);
    EXPECT_EQ(markdown(), "text\n---\n\n");
    EXPECT_EQ(view.selectedRange(), (TextRange{6, 0}));
    EXPECT_EQ(view.currentBlockInfo(), BlockInfo());

    // A rule set on an empty paragraph in the middle: the new paragraph after it is plain.
    view.load(std::string_view("a\n\n> b"));
    view.setSelectedRange({2, 0});
    view.setBlockInfo(BlockInfo(BlockType::horizontalRule), QStringLiteral("Horizontal Rule"));
    view.completeHorizontalRule(BlockInfo(BlockType::horizontalRule));
    EXPECT_EQ(markdown(), "a\n---\n\n> b\n");
    EXPECT_EQ(view.selectedRange(), (TextRange{3, 0}));
    EXPECT_EQ(view.currentBlockInfo(), BlockInfo());
}

TEST_F(NoteTextViewTest, ReloadKeepsTheScrollPosition) {
    std::string note;
    for (int i = 0; i < 200; ++i) note += "line " + std::to_string(i) + "\n";
    view.load(std::string_view(note));
    view.setSelectedRange({2, 0});
    view.verticalScrollBar()->setValue(500);
    view.reload("changed line 0\n" + note.substr(note.find('\n') + 1));
    EXPECT_EQ(view.verticalScrollBar()->value(), 500);
    EXPECT_EQ(view.selectedRange(), (TextRange{10, 0}));  // still before "ne 0": only "changed " came in
}

TEST_F(NoteTextViewTest, ColoursFollowTheDesktopAppearance) {
    QPalette dark = view.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    view.setPalette(dark);
    EXPECT_EQ(view.palette().color(QPalette::Base), Theme::background().dark());
    EXPECT_EQ(view.palette().color(QPalette::Highlight), Theme::foreground().dark());
    EXPECT_EQ(view.blockLayout().foreground(), Theme::foreground().dark());
}

TEST_F(NoteTextViewTest, InputMethodTextLandsInTheTypingBlock) {
    view.load(std::string_view("text\n\n"));
    view.setSelectedRange({5, 0});
    view.setBlockType(BlockType::quote, BlockType::paragraph, std::nullopt);
    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QApplication::sendEvent(&view, &composing);
    view.viewport()->repaint();  // lays the pre-edit text out and draws it
    EXPECT_EQ(view.textStorage().string(), u"text\n");
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u304B"));
    QApplication::sendEvent(&view, &commit);
    EXPECT_EQ(markdown(), "text\n> \u304B\n");
    EXPECT_EQ(view.undoStack().count(), 1);
}

TEST_F(NoteTextViewTest, TypedAddressesBecomeLinksInTheStepThatEndsThem) {
    view.load(std::string_view("```\n\n```\n"));  // a code block first: addresses there stay text
    view.setSelectedRange({0, 0});
    type("www.a.io ");
    EXPECT_FALSE(at(0).count(linkAttributeKey));

    view.load(std::string_view(""));
    type("go to https://example.com/x. Then");
    const AttributedString typed = view.textStorage().attributedString();
    const std::u16string text = typed.string();
    const std::size_t start = text.find(u"https");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool inside = i >= start && i < start + 21;
        const auto* link = typed.attribute(linkAttributeKey, i);
        EXPECT_EQ(link != nullptr, inside) << i;
        if (link) {
            EXPECT_EQ(std::get<Url>(*link).text, "https://example.com/x");
        }
    }
    // Return ends an address too; undoing the step that linked it removes the link with it.
    type("mail ann@example.com");
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(at(text.size() + 5).count(linkAttributeKey));
    const int steps = view.undoStack().count();
    view.undoStack().undo();
    EXPECT_EQ(view.undoStack().index(), steps - 1);
    EXPECT_FALSE(at(text.size() + 5).count(linkAttributeKey));
    EXPECT_EQ(view.textStorage().string(), text + u"mail ann@example.com");

    // A space committed by an input method ends an address as well.
    view.load(std::string_view(""));
    type("www.a.io");
    QInputMethodEvent space;
    space.setCommitString(QStringLiteral(" "));
    QApplication::sendEvent(&view, &space);
    EXPECT_EQ(view.textStorage().string(), u"www.a.io ");
    EXPECT_TRUE(at(0).count(linkAttributeKey));
    EXPECT_FALSE(at(8).count(linkAttributeKey));
}

TEST_F(NoteTextViewTest, FindBarSearchesAsYouTypeAndWraps) {
    view.load(std::string_view("alpha beta\nBeta gamma\nbeta\n"));
    EXPECT_TRUE(view.findBar().isHidden());
    const int top = view.viewport()->geometry().top();
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    ASSERT_FALSE(view.findBar().isHidden());
    EXPECT_GT(view.viewport()->geometry().top(), top);  // the text moves below the bar

    QLineEdit* field = view.findBar().field();
    QTest::keyClicks(field, QStringLiteral("be"));
    EXPECT_EQ(view.selectedRange(), (TextRange{6, 2}));
    QTest::keyClicks(field, QStringLiteral("ta"));  // the match grows in place
    EXPECT_EQ(view.selectedRange(), (TextRange{6, 4}));
    EXPECT_EQ(view.findBar().matchCount(), 3);
    EXPECT_EQ(view.extraSelections().size(), 2);  // the selected match shows as the selection
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view.selectedRange(), (TextRange{11, 4}));  // case ignored
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view.selectedRange(), (TextRange{6, 4}));  // wrapped
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view.selectedRange(), (TextRange{22, 4}));

    QTest::keyClicks(field, QStringLiteral("x"));
    EXPECT_EQ(view.findBar().matchCount(), 0);
    EXPECT_EQ(view.selectedRange(), (TextRange{22, 4}));  // nothing found: the selection stays

    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(view.findBar().isHidden());
    EXPECT_TRUE(view.extraSelections().isEmpty());
    EXPECT_EQ(view.viewport()->geometry().top(), top);
    EXPECT_EQ(view.undoStack().count(), 0);
}

TEST_F(NoteTextViewTest, ImagesAreExposedToAssistiveTechnology) {
    QTemporaryDir notes;
    ASSERT_TRUE(QDir(notes.path()).mkpath(QStringLiteral("assets")));
    ASSERT_TRUE(QImage(60, 40, QImage::Format_RGB32).save(notes.filePath(QStringLiteral("assets/pic.png"))));
    NoteTextView images(notes.path().toStdString());
    images.resize(600, 400);
    images.show();
    images.load(std::string_view("a ![some alt](assets/pic.png) b ![](assets/gone.png)\n"));
    EXPECT_EQ(images.objectName(), QStringLiteral("editor"));

    // A screen reader reaches the images through the text view's viewport.
    QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(&images);
    QAccessibleInterface* viewport = QAccessible::queryAccessibleInterface(images.viewport());
    ASSERT_TRUE(editor && viewport);
    EXPECT_NE(editor->indexOfChild(viewport), -1);
    ASSERT_EQ(viewport->childCount(), 2);
    QAccessibleInterface* first = viewport->child(0);
    QAccessibleInterface* second = viewport->child(1);
    for (QAccessibleInterface* image : {first, second}) {
        EXPECT_EQ(image->role(), QAccessible::Graphic);
        EXPECT_EQ(image->text(QAccessible::Name), QStringLiteral("Image"));
        EXPECT_EQ(image->parent(), viewport);
    }
    EXPECT_EQ(first->text(QAccessible::Description), QString());
    EXPECT_EQ(second->text(QAccessible::Description), QStringLiteral("Missing image"));
    EXPECT_EQ(viewport->indexOfChild(second), 1);
    EXPECT_EQ(viewport->child(0), first);  // the same interface while the image lives
    const QRect drawn = first->rect();
    EXPECT_NEAR(drawn.width(), 60, 1);
    EXPECT_NEAR(drawn.height(), 40, 1);
    EXPECT_TRUE(QRect(images.viewport()->mapToGlobal(QPoint(0, 0)), images.viewport()->size()).contains(drawn));
    EXPECT_EQ(viewport->childAt(drawn.center().x(), drawn.center().y()), first);

    // Deleting the first image leaves one child, the missing one; undo brings it back.
    images.setSelectedRange({2, 1});
    QTest::keyClick(&images, Qt::Key_Delete);
    ASSERT_EQ(viewport->childCount(), 1);
    EXPECT_EQ(viewport->child(0)->text(QAccessible::Description), QStringLiteral("Missing image"));
    images.undoStack().undo();
    ASSERT_EQ(viewport->childCount(), 2);
    EXPECT_EQ(viewport->child(0)->text(QAccessible::Description), QString());
}

TEST_F(NoteTextViewTest, UndoOfAPasteTheViewFixesUpRestoresTheText) {
    view.load(std::string_view("keep this text\n"));
    view.setSelectedRange({5, 4});
    QApplication::clipboard()->setText(QStringLiteral("X\nY"));
    view.paste();
    EXPECT_EQ(markdown(), "keep X\nY text\n");
    for (int i = 0; i < 10 && view.undoStack().canUndo(); ++i) view.undoStack().undo();
    EXPECT_EQ(markdown(), "keep this text\n");
    view.undoStack().redo();
    EXPECT_EQ(markdown(), "keep X\nY text\n");
}

// Typing goes on in the step of the typing just before it; after a paste, a command or an undo
// it is a step of its own, though it goes on where that edit ended: undo takes back the typing
// alone.
TEST_F(NoteTextViewTest, TypingAfterAnyOtherStepIsAStepOfItsOwn) {
    const std::vector<std::pair<std::string, std::function<void()>>> before = {
        {"a paste over everything", [&] {
             view.selectAll();
             QApplication::clipboard()->setText(QStringLiteral("xyz"));
             view.paste();
         }},
        {"a paste at the caret", [&] {
             QApplication::clipboard()->setText(QStringLiteral("xyz"));
             view.paste();
         }},
        {"a command", [&] { view.setBlockType(BlockType::quote, BlockType::paragraph, QStringLiteral("Format")); }},
        {"typing after a paste taken back", [&] {
             QApplication::clipboard()->setText(QStringLiteral("xyz"));
             view.paste();
             type("w");
             view.undoStack().undo();
         }},
    };
    for (const auto& [name, edit] : before) {
        SCOPED_TRACE(name);
        view.load(std::string_view("abc\n"));
        view.setSelectedRange({3, 0});
        edit();
        const std::string edited = markdown();
        type("qr");
        EXPECT_NE(markdown(), edited);
        view.undoStack().undo();
        EXPECT_EQ(markdown(), edited);
        view.undoStack().redo();
        EXPECT_TRUE(markdown().ends_with("qr\n"));
    }
}

// Random edits of every kind the view fixes up afterwards (pastes across paragraphs, typing
// over images and rules, pastes at the start of list items, block commands): undoing each edit
// gives back exactly the Markdown before it and redoing it the Markdown after it, and the whole
// history walks back and forth through the same texts. The images the view keeps in step are
// those in the text after every edit, undo and redo. After every undo and redo, quitting (the
// editor controller and the store flushed) leaves that text on disk.
TEST_F(NoteTextViewTest, UndoAndRedoOfRandomEditsGiveTheMarkdownBeforeAndAfterAndAreSaved) {
    const char* pastes[] = {"X\nY", "", "plain", "- item\n# head\n", "a\n\nb", "\n"};
    const char* keys = "ab \n";
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
        QTemporaryDir folder;
        VirtualScheduler scheduler;
        NoteStore store(folder.path().toStdString(), scheduler);
        EditorController controller(store, scheduler);
        const Uuid id = store.currentID();
        store.update(id, "# Title\n- one ![a](assets/a.png)![b](assets/b.png)\n  - two\n1. three\n"
                         "keep this text\n---\n- [ ] task\n> quote ![c](assets/c.png)\n");
        NoteTextView& view = *controller.editor(id).textView;
        view.resize(700, 500);
        view.show();
        auto markdown = [&] { return MarkdownCodec::markdown(view.textStorage().attributedString()); };
        // Quits as the application does and reads the note back from disk.
        auto expectSavedAtQuit = [&](const char* after) {
            controller.flushAllEditors();
            store.flush();
            ASSERT_EQ(NoteStore(store.directory(), scheduler).note(id)->markdown, markdown()) << after << ", seed " << seed;
        };
        std::vector<std::optional<std::string>> history{markdown()};  // the Markdown at each undo index
        for (int step = 0; step < 60; ++step) {
            const std::size_t length = view.textStorage().length();
            const std::size_t at = below(length + 1);
            const std::size_t span = below(std::min<std::size_t>(length - at, 12) + 1);
            view.setSelectedRange({at, below(3) == 0 ? span : 0});
            const std::string before = markdown();
            const int index = view.undoStack().index();
            switch (below(8)) {
                case 0:
                case 1: {
                    const char key = keys[below(4)];
                    if (key == '\n') {
                        QTest::keyClick(&view, Qt::Key_Return);
                    } else {
                        QTest::keyClicks(&view, QString(QChar(key)));
                    }
                    break;
                }
                case 2: QTest::keyClick(&view, below(2) ? Qt::Key_Backspace : Qt::Key_Delete); break;
                case 3:
                case 4: {
                    // At the start of a paragraph (a list item's first character) half the time.
                    if (below(2)) view.setSelectedRange({view.textStorage().paragraphRange(at).location, 0});
                    QApplication::clipboard()->setText(QString::fromUtf8(pastes[below(std::size(pastes))]));
                    view.paste();
                    break;
                }
                case 5: {
                    // Over an image.
                    const std::size_t image = view.textStorage().string().find(u'\uFFFC');
                    if (image == std::u16string::npos) continue;
                    view.setSelectedRange({image, 1 + below(2)});
                    QTest::keyClicks(&view, QStringLiteral("z"));
                    break;
                }
                case 6: view.setBlockType(below(2) ? BlockType::bullet : BlockType::code, BlockType::paragraph, std::nullopt); break;
                case 7: below(2) ? view.indentListItems(std::nullopt) : view.toggleChecked(at, std::nullopt); break;
            }
            const std::string after = markdown();
            ASSERT_EQ(view.images(), imagesScanned(*view.document())) << "seed " << seed << " step " << step;
            const int added = view.undoStack().index() - index;
            ASSERT_GE(added, 0);
            if (added == 0) {
                // Merged into the step before (consecutive typing) or no change at all.
                history.resize(static_cast<std::size_t>(index) + 1);
                history.back() = after;
                continue;
            }
            for (int i = 0; i < added; ++i) {
                view.undoStack().undo();
                ASSERT_NO_FATAL_FAILURE(expectSavedAtQuit("undo"));
            }
            ASSERT_EQ(markdown(), before) << "seed " << seed << " step " << step;
            ASSERT_EQ(view.images(), imagesScanned(*view.document())) << "undo, seed " << seed << " step " << step;
            for (int i = 0; i < added; ++i) {
                view.undoStack().redo();
                ASSERT_NO_FATAL_FAILURE(expectSavedAtQuit("redo"));
            }
            ASSERT_EQ(markdown(), after) << "seed " << seed << " step " << step;
            ASSERT_EQ(view.images(), imagesScanned(*view.document())) << "redo, seed " << seed << " step " << step;
            history.resize(static_cast<std::size_t>(index) + 1);
            for (int i = 1; i < added; ++i) history.emplace_back();  // inner steps of one edit
            history.push_back(after);
        }
        auto check = [&](const char* direction) {
            const auto& expected = history[static_cast<std::size_t>(view.undoStack().index())];
            if (expected) {
                ASSERT_EQ(markdown(), *expected) << direction << " seed " << seed;
            }
        };
        while (view.undoStack().canUndo()) {
            view.undoStack().undo();
            check("undo");
            ASSERT_NO_FATAL_FAILURE(expectSavedAtQuit("undo"));
        }
        while (view.undoStack().canRedo()) {
            view.undoStack().redo();
            check("redo");
            ASSERT_NO_FATAL_FAILURE(expectSavedAtQuit("redo"));
        }
        ASSERT_EQ(view.images(), imagesScanned(*view.document())) << "seed " << seed;
        // Reloading changed paragraphs in place brings images in and takes others out.
        view.reload("# Title\n![d](assets/d.png) and ![e](assets/e.png)\n" + markdown().substr(markdown().find('\n') + 1) +
                    "last ![f](assets/f.png)\n");
        ASSERT_EQ(view.images(), imagesScanned(*view.document())) << "reload, seed " << seed;
        view.reload(std::string_view("no images at all\n"));
        EXPECT_TRUE(view.images().empty());
    }
}

// A long note read afresh by a reload (see ReloadOfAnotherMegabyteGivesItsReading) with images
// and a list that runs to its end: the images found, the empty last paragraph's block and the
// typing after undo and redo are those of the text shown.
TEST_F(NoteTextViewTest, AReloadReadAfreshKeepsImagesAndTheLastParagraphWithEachText) {
    auto note = [](const std::string& word, int images) {
        std::string text;
        for (int i = 0; text.size() < 100'000; ++i)
            text += word + " " + std::to_string(i) + (i % 500 == 0 && images-- > 0 ? " ![i](assets/i.png)" : "") + "\n";
        return text + "- last item\n";
    };
    const std::string mine = note("mine", 2), theirs = note("theirs", 5);
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read here");
        view.load(std::string_view(mine));
        view.setSelectedRange({view.textStorage().length(), 0});
        QTest::keyClick(&view, Qt::Key_Return);  // a new item after the last one
        type("x");
        const std::string typed = view.takeMarkdown();
        QTest::keyClick(&view, Qt::Key_Return);
        const BlockInfo trailing = view.currentBlockInfo();  // the list goes on in the empty paragraph
        ASSERT_EQ(trailing.type, BlockType::bullet);
        const std::string withTrailing = markdown();

        reloadWhole(theirs, ahead);
        EXPECT_EQ(markdown(), theirs);
        EXPECT_EQ(view.images().size(), 5u);
        for (const auto& [position, image] : view.images())
            EXPECT_TRUE(at(static_cast<std::size_t>(position)).count(attachmentAttributeKey));
        EXPECT_EQ(view.images(), imagesScanned(*view.document()));
        view.undoStack().undo();
        EXPECT_EQ(markdown(), withTrailing);
        EXPECT_EQ(view.images(), imagesScanned(*view.document()));
        EXPECT_EQ(view.images().size(), 2u);
        EXPECT_EQ(view.currentBlockInfo(), trailing);
        view.undoStack().redo();
        EXPECT_EQ(markdown(), theirs);
        EXPECT_EQ(view.images(), imagesScanned(*view.document()));
        view.undoStack().undo();
        type("y");  // a step of its own in the old text: the reload can no longer be redone
        EXPECT_EQ(markdown(), typed + "- y\n");
        EXPECT_FALSE(view.undoStack().canRedo());
        view.undoStack().undo();
        view.undoStack().undo();  // the Return
        EXPECT_EQ(markdown(), typed);
    }
}

// A document read ahead is shown only for the Markdown it was read from, and only where the
// reload would read the text afresh anyway: a small change keeps the document and its history.
TEST_F(NoteTextViewTest, ADocumentReadAheadIsShownOnlyForItsOwnText) {
    std::string mine, theirs;
    for (int i = 0; mine.size() < 100'000; ++i) {
        mine += "mine " + std::to_string(i) + "\n";
        theirs += "theirs " + std::to_string(i) + "\n";
    }
    struct Case {
        const char* name;
        std::string readAheadFrom;
        std::string reloaded;
        bool shown;
    };
    const Case cases[] = {
        {"its own text", theirs, theirs, true},
        {"another text", theirs + "more\n", theirs, false},
        {"a small change", mine + "more\n", mine + "more\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.load(std::string_view(mine));
        const QTextDocument* before = view.document();
        auto prepared = readAhead(c.readAheadFrom);
        const QTextDocument* read = prepared->document();
        view.reload(c.reloaded, std::move(prepared));
        EXPECT_EQ(markdown(), c.reloaded);
        EXPECT_EQ(view.document() == read, c.shown);
        if (c.reloaded.starts_with("mine")) {
            EXPECT_EQ(view.document(), before);
        }
        view.undoStack().undo();
        EXPECT_EQ(markdown(), mine);
    }
}

TEST_F(NoteTextViewTest, TypingNeverJoinsALink) {
    struct Case {
        const char* note;
        TextRange selection;
        std::vector<int> keys;  // pressed before typing "x"
        const char* expected;
    };
    const Case cases[] = {
        {"[link](https://e.com) after\n", {0, 0}, {}, "x[link](https://e.com) after\n"},
        {"see [link](https://e.com)\n", {4, 0}, {}, "see x[link](https://e.com)\n"},
        {"[link](https://e.com)!\n", {5, 0}, {Qt::Key_Backspace}, "[link](https://e.com)x\n"},
        {"a [link](https://e.com)\n", {2, 0}, {Qt::Key_Delete}, "a x[ink](https://e.com)\n"},
        {"[link](https://e.com)\n", {0, 2}, {}, "x[nk](https://e.com)\n"},
        {"[link](https://e.com)!\n", {2, 3}, {Qt::Key_Backspace}, "[li](https://e.com)x\n"},
        {"[link](https://e.com)\n", {4, 0}, {Qt::Key_Return}, "[link](https://e.com)\nx\n"},
        {"![a](assets/a.png)\n", {0, 0}, {}, "x![a](assets/a.png)\n"},
    };
    for (const Case& c : cases) {
        view.load(std::string_view(c.note));
        view.setSelectedRange(c.selection);
        for (int key : c.keys) QTest::keyClick(&view, static_cast<Qt::Key>(key));
        type("x");
        EXPECT_EQ(markdown(), c.expected) << c.note;
        EXPECT_FALSE(view.typingAttributes().count(linkAttributeKey)) << c.note;
        if (c.keys.empty()) {
            // Typing over the selection is one step: undo brings the link back whole.
            view.undoStack().undo();
            EXPECT_EQ(markdown(), c.note) << c.note;
        }
    }
}

TEST_F(NoteTextViewTest, NotesHoldingPrivateUseCharactersLoadAndSaveUnchanged) {
    // A carriage return, U+2029 and the noncharacters U+FDD0 and U+FDD1 inside paragraphs, next
    // to the private-use characters that stand in for them inside the document.
    AttributedString text(u"a\r\uF80D b\u2029\uF829 \uFDD0\uF8D0\n", BlockInfo().attributes());
    text.append(u"\uF8D1\uFDD1\n", BlockInfo(BlockType::bullet).attributes());
    const std::string note = MarkdownCodec::markdown(text);
    view.load(std::string_view(note));
    EXPECT_EQ(view.textStorage().string(), text.string());
    EXPECT_EQ(markdown(), note);
    view.setSelectedRange({2, 0});  // after the carriage return
    type("x");
    text.replaceCharacters({2, 0}, AttributedString(u"x", BlockInfo().attributes()));
    EXPECT_EQ(markdown(), MarkdownCodec::markdown(text));
}

TEST_F(NoteTextViewTest, RevealMatchFoldsAsTheSearchDoes) {
    struct Case {
        const char* note;
        const char16_t* query;
        TextRange caret;
    };
    const Case cases[] = {
        {"Die Stra\xC3\x9F" "e ist lang\n", u"strasse", {10, 0}},
        {"a \xEF\xAC\x81le here\n", u"file", {5, 0}},         // the ligature "ﬁ" folds to "fi"
        {"x&#13;Stra\xC3\x9F" "e\n", u"STRASSE ist", {8, 0}},  // a carriage return is text
        {"Die Stra\xC3\x9F" "e\n", u"absent", {10, 0}},       // no match: the paragraph's end
    };
    for (const Case& c : cases) {
        view.load(std::string_view(c.note));
        view.revealMatch(0, c.query);
        EXPECT_EQ(view.selectedRange(), c.caret) << c.note;
    }
}

TEST_F(NoteTextViewTest, MarkedTextInsideTheSelectionIsDrawnAsSelected) {
    view.load(std::string_view("<mark>marked words here</mark>\n"));
    auto yellowPixels = [&] {
        const QImage image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += QColor(image.pixel(x, y)) == BlockStyler::markColor();
        return count;
    };
    EXPECT_GT(yellowPixels(), 100);
    view.setSelectedRange({0, 17});
    EXPECT_EQ(yellowPixels(), 0);
}

TEST_F(NoteTextViewTest, PicturesDecodeAfterLoadingAndUnreadableOnesShrinkToTheSymbol) {
    QTemporaryDir notes;
    ASSERT_TRUE(QDir(notes.path()).mkpath(QStringLiteral("assets")));
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(notes.filePath(QStringLiteral("assets/pic.png"))));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    for (qsizetype i = bytes.indexOf("IDAT") + 4; i < bytes.size() - 16; ++i) bytes[i] = char(0xA5);
    QFile bad(notes.filePath(QStringLiteral("assets/bad.png")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(bytes);
    bad.close();

    NoteTextView images(notes.path().toStdString());
    images.resize(600, 400);
    images.show();
    images.load(std::string_view("![](assets/pic.png)\n![](assets/bad.png)\n"));
    ASSERT_EQ(images.images().size(), 2u);
    const ImageAttachment* good = images.images()[0].second;
    const ImageAttachment* broken = images.images()[1].second;
    // Loading reads only the files' sizes: the pixels come later, off the main thread.
    EXPECT_TRUE(good->image().isNull());
    const QTextBlock second = images.document()->findBlockByNumber(1);
    EXPECT_GE(images.blockLayout().blockBoundingRect(second).height(), 200);

    ImageCache::shared().waitForDecoding();
    EXPECT_EQ(good->image().size(), QSize(300, 200));
    EXPECT_TRUE(broken->isMissing());
    EXPECT_LT(images.blockLayout().blockBoundingRect(second).height(), 60);
}

// At the note window's default width the bar's buttons stay whole and clickable, also when the
// scroll bar turns up after the bar opened.
TEST_F(NoteTextViewTest, FindBarButtonsStayClearOfTheScrollBar) {
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(i) + "\n";
    for (bool scrollsFirst : {true, false}) {
        view.load(std::string_view(scrollsFirst ? lines : std::string("short\n")));
        view.resize(500, 300);
        view.findBar().open();
        view.load(std::string_view(lines));
        QApplication::processEvents();
        ASSERT_TRUE(view.verticalScrollBar()->isVisible());
        const QRect scrollBar(view.verticalScrollBar()->mapTo(&view, QPoint()), view.verticalScrollBar()->size());
        for (QToolButton* button : view.findBar().findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
            const QRect area(button->mapTo(&view, QPoint()), button->size());
            EXPECT_TRUE(view.rect().contains(area)) << button->accessibleName().toStdString();
            EXPECT_FALSE(area.intersects(scrollBar)) << button->text().toStdString();
            EXPECT_EQ(view.childAt(area.center()), button) << button->text().toStdString();
        }
        view.findBar().close();
    }
}

TEST_F(NoteTextViewTest, FindBarFoldsAsTheSearchDoes) {
    view.load(std::string_view("Die Stra\xC3\x9F" "e ist lang, a \xEF\xAC\x81le, STRASSE\n"));
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(view.findBar().field(), QStringLiteral("strasse"));
    EXPECT_EQ(view.selectedRange(), (TextRange{4, 6}));  // "Straße"
    EXPECT_EQ(view.findBar().matchCount(), 2);
    QTest::keyClick(view.findBar().field(), Qt::Key_Return);
    EXPECT_EQ(view.selectedRange(), (TextRange{28, 7}));
    view.findBar().field()->clear();
    QTest::keyClicks(view.findBar().field(), QStringLiteral("file"));
    EXPECT_EQ(view.selectedRange(), (TextRange{23, 3}));  // "ﬁle": the ligature and "le"
}

TEST_F(NoteTextViewTest, TheMouseCursorPointsOverLinksInEitherDirectionOfText) {
    const auto shapeOver = [this](std::size_t character) {
        QTextCursor cursor(view.document());
        cursor.setPosition(static_cast<int>(character));
        const QRect before = view.cursorRect(cursor);
        cursor.setPosition(static_cast<int>(character) + 1);
        const QRect after = view.cursorRect(cursor);
        const QPoint middle((before.x() + after.x()) / 2, before.center().y());
        QMouseEvent move(QEvent::MouseMove, middle, view.viewport()->mapToGlobal(middle), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &move);
        return view.viewport()->cursor().shape();
    };
    const struct {
        const char* markdown;
        std::size_t linked, plain;
    } cases[] = {
        {"[link](https://example.com) and text", 1, 10},
        {"[\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d](https://example.com) \xd7\x98\xd7\xa7\xd7\xa1\xd7\x98 "
         "\xd7\xa8\xd7\x92\xd7\x99\xd7\x9c",
         1, 7},  // right to left: glyph boxes run backwards
    };
    for (const auto& c : cases) {
        view.load(std::string_view(c.markdown));
        EXPECT_EQ(shapeOver(c.linked), Qt::PointingHandCursor) << c.markdown;
        EXPECT_EQ(shapeOver(c.plain), Qt::IBeamCursor) << c.markdown;
    }
}

// Another megabyte in place of the shown one, whose middle the view shows: every section
// differs, the title by one digit. The new text is laid out only where the view shows it; the
// view shows the same paragraph at its top (by its place in the text) and the caret stays in
// its paragraph, while idle time lays out the paragraphs above without moving what the window
// shows by a pixel; and the reload is one undo step among the others, whose undo brings back
// the text and the place in it.
TEST_F(NoteTextViewTest, ReloadOfAnotherMegabyteGivesItsReading) {
    const std::string before = inkslate::test::megabyteMarkdown(0);
    std::string after = inkslate::test::megabyteMarkdown(1);
    for (std::size_t at = after.find("bed"); at != std::string::npos; at = after.find("bed", at)) after.replace(at, 3, "row");
    view.resize(260, 500);  // lines that wrap, where estimates go wrong
    // The caret does not blink: the window's picture changes only when the text moves.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read here");
        view.load(std::string_view(before));
        view.setSelectedRange({3, 0});
        type("X");
        const std::string typed = view.takeMarkdown();
        const AttributedString typedText = view.textStorage().attributedString();
        view.blockLayout().completeLayout();
        const std::size_t middle = view.textStorage().length() / 2;
        view.setSelectedRange({middle, 0});
        view.ensureCursorVisible();
        const int scrolled = view.verticalScrollBar()->value();
        ASSERT_GT(scrolled, 100000);
        // The place by paragraph: the one at the top and how far into it, the caret's and the
        // caret's offset in it; and what they read in the new text.
        const auto [top, intoTop] = view.blockLayout().paragraphAt(scrolled);
        const QTextBlock caretBlock = view.document()->findBlock(static_cast<int>(middle));
        const int caretOffset = static_cast<int>(middle) - caretBlock.position();
        ASSERT_GT(caretOffset, 0);
        const auto inNewText = [](QString text) { return text.replace(QStringLiteral("bed"), QStringLiteral("row")); };
        const QString topText = inNewText(view.document()->findBlockByNumber(top).text());
        const QString caretText = inNewText(caretBlock.text());
        ASSERT_LT(view.document()->findBlockByNumber(top).position(), caretBlock.position());
        QSignalSpy changes(&view, &NoteTextView::textDidChange);

        reloadWhole(after, ahead);
        EXPECT_EQ(markdown(), after);
        EXPECT_FALSE(view.document()->isModified());
        EXPECT_EQ(changes.count(), 0);
        EXPECT_LT(view.blockLayout().layoutCount(), 200);  // of some 15,000 paragraphs
        const auto showsThePlace = [&](const char* when) {
            SCOPED_TRACE(when);
            const auto [nowTop, nowInto] = view.blockLayout().paragraphAt(view.verticalScrollBar()->value());
            EXPECT_EQ(view.document()->findBlockByNumber(nowTop).text(), topText);
            EXPECT_EQ(nowTop, top);
            EXPECT_NEAR(nowInto, intoTop, 1.0);
            const QTextBlock caret = view.document()->findBlock(static_cast<int>(view.selectedRange().location));
            EXPECT_EQ(caret.text(), caretText);
            EXPECT_EQ(static_cast<int>(view.selectedRange().location) - caret.position(), caretOffset);
            EXPECT_EQ(view.selectedRange().length, 0u);
        };
        showsThePlace("after the reload");
        const int shown = view.blockLayout().hitTest(QPointF(20, view.verticalScrollBar()->value() + 10), Qt::FuzzyHit);
        // What the window shows of the text (its backing store, not a fresh drawing; the scroll
        // bar's thumb moves as the heights above come right) stays as it is while the layout
        // settles above the view.
        const auto textShown = [&] {
            const QRect text(view.viewport()->mapTo(view.window(), QPoint()), view.viewport()->size());
            return view.screen()->grabWindow(view.window()->winId()).toImage().copy(text);
        };
        QCoreApplication::processEvents();
        const QImage picture = textShown();
        int looks = 0, moved = 0;
        for (int i = 0; i < 100000 && view.blockLayout().hasPendingLayout(); ++i) {
            QCoreApplication::processEvents();
            if (i % 10 != 0 || picture.isNull()) continue;
            ++looks;
            moved += textShown() != picture;
        }
        ASSERT_FALSE(view.blockLayout().hasPendingLayout());
        EXPECT_FALSE(view.blockLayout().heldPosition());
        EXPECT_EQ(moved, 0) << "of " << looks << " looks at the window while the layout settled";
        EXPECT_EQ(view.blockLayout().hitTest(QPointF(20, view.verticalScrollBar()->value() + 10), Qt::FuzzyHit), shown);
        showsThePlace("once the layout settled");
        // The first key lands at the caret, and the view stays.
        const int settled = view.verticalScrollBar()->value();
        type("Q");
        EXPECT_EQ(view.document()->findBlock(static_cast<int>(view.selectedRange().location)).text(),
                  QString(caretText).insert(caretOffset, u'Q'));
        EXPECT_EQ(view.verticalScrollBar()->value(), settled);
        view.undoStack().undo();
        EXPECT_EQ(markdown(), after);

        view.undoStack().undo();
        EXPECT_TRUE(view.textStorage().attributedString() == typedText);
        EXPECT_EQ(view.selectedRange(), (TextRange{middle, 0}));
        EXPECT_EQ(view.verticalScrollBar()->value(), scrolled);
        EXPECT_GT(changes.count(), 0);  // committed like any undo
        EXPECT_TRUE(view.document()->isModified());
        view.undoStack().undo();
        EXPECT_EQ(markdown(), before);
        view.undoStack().redo();
        view.undoStack().redo();
        EXPECT_EQ(markdown(), after);
        // Typing goes on in the new text, a step of its own.
        type("Y");
        EXPECT_NE(markdown(), after);
        view.undoStack().undo();
        EXPECT_EQ(markdown(), after);
    }
    QApplication::setCursorFlashTime(flashTime);
}

// The other computer rewords the whole note, sometimes with paragraphs added or removed far
// above or below the reader: the paragraph at the top of the view, how far into it, and the
// caret's paragraph and offset stay as they were, two screens above the end of a 1 MB note too.
TEST_F(NoteTextViewTest, AWholeTextChangeKeepsTheReadersPlaceWhereverParagraphsCome) {
    const std::string megabyte = inkslate::test::megabyteMarkdown();
    // Enough to be read afresh, quick to lay out.
    const std::string shorter = megabyte.substr(0, megabyte.find("## Week 300\n"));
    const auto reworded = [](std::string text) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"basil", "rosemary"}, {"needs paint", "wants a coat"},
                                       {"then check the soil", "then feel the soil"}}) {
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        return text;
    };
    const auto nthLineEnd = [](const std::string& text, int lines) {
        std::size_t at = 0;
        for (int i = 0; i < lines; ++i) at = text.find('\n', at) + 1;
        return at;
    };
    struct Case {
        const char* name;
        const std::string& note;
        int topWeeksBeforeEnd;  // the week at the top of the view; the caret two weeks below
        std::function<std::string(std::string)> change;
        int paragraphsAbove;  // added above the reader
        bool ahead;           // the new text read ahead, as a sync pass reads it
    };
    const auto dropLastLines = [&](std::string text) {
        text = reworded(text);
        return text.substr(0, text.rfind("\nNotes:") + 1);
    };
    const auto addLastLines = [&](std::string text) { return reworded(text) + "\nOne more line.\n\nAnd another.\n"; };
    const auto dropFirstLines = [&](std::string text) {
        text = reworded(text);
        return text.erase(nthLineEnd(text, 2), nthLineEnd(text, 4) - nthLineEnd(text, 2));
    };
    const auto addFirstLines = [&](std::string text) {
        return reworded(text).insert(nthLineEnd(text, 2), "A new line.\n\nAnother.\n\n");
    };
    const Case cases[] = {
        {"two screens above the end", megabyte, 4, reworded, 0, false},
        {"two screens above the end, read ahead", megabyte, 4, reworded, 0, true},
        {"two lines shorter at the end", shorter, 75, dropLastLines, 0, false},
        {"lines added at the end", shorter, 75, addLastLines, 0, true},
        {"lines removed at the start", shorter, 75, dropFirstLines, -2, false},
        {"lines added at the start", shorter, 75, addFirstLines, 4, true},
    };
    // A tall window: near the end, the estimated heights below the place hardly fill the view.
    view.resize(1000, 900);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& note = c.note;
        const int lastWeek = std::stoi(note.substr(note.rfind("## Week ") + 8));
        const int topWeek = lastWeek - c.topWeeksBeforeEnd, caretWeek = topWeek + 2;
        view.load(std::string_view(note));
        view.blockLayout().completeLayout();
        const QTextDocument& doc = *view.document();
        const auto weekParagraph = [&](int week) {
            return view.document()->find(QStringLiteral("Week %1").arg(week), 0, QTextDocument::FindCaseSensitively).block();
        };
        ASSERT_TRUE(weekParagraph(topWeek).isValid());
        // The top of the view a few lines into the week, the caret inside a paragraph below it.
        const int scrollY =
            static_cast<int>(view.blockLayout().paragraphTop(weekParagraph(topWeek).blockNumber() + 2)) + 5;
        view.verticalScrollBar()->setValue(scrollY);
        ASSERT_EQ(view.verticalScrollBar()->value(), scrollY);
        const QTextBlock caretBlock = weekParagraph(caretWeek).next().next();
        view.setSelectedRange({static_cast<std::size_t>(caretBlock.position() + 12), 0});
        ASSERT_EQ(view.verticalScrollBar()->value(), scrollY);
        const auto [top, intoTop] = view.blockLayout().paragraphAt(scrollY);
        const int caretParagraph = caretBlock.blockNumber();
        const QString topText = QString::fromStdString(reworded(doc.findBlockByNumber(top).text().toStdString()));
        const QString caretText = QString::fromStdString(reworded(caretBlock.text().toStdString()));

        const std::string theirs = c.change(note);
        reloadWhole(theirs, c.ahead);
        ASSERT_EQ(markdown(), theirs);
        const auto showsThePlace = [&](const char* when) {
            SCOPED_TRACE(when);
            const auto [nowTop, nowInto] = view.blockLayout().paragraphAt(view.verticalScrollBar()->value());
            EXPECT_EQ(nowTop, top + c.paragraphsAbove);
            EXPECT_EQ(view.document()->findBlockByNumber(nowTop).text().toStdString(), topText.toStdString());
            EXPECT_NEAR(nowInto, intoTop, 1.0);
            const QTextBlock caret = view.document()->findBlock(static_cast<int>(view.selectedRange().location));
            EXPECT_EQ(caret.blockNumber(), caretParagraph + c.paragraphsAbove);
            EXPECT_EQ(caret.text().toStdString(), caretText.toStdString());
            EXPECT_EQ(static_cast<int>(view.selectedRange().location) - caret.position(), 12);
        };
        showsThePlace("after the reload");
        for (int i = 0; i < 100000 && view.blockLayout().hasPendingLayout(); ++i) QCoreApplication::processEvents();
        ASSERT_FALSE(view.blockLayout().hasPendingLayout());
        showsThePlace("once the layout settled");
    }
}

// The other computer rewords the caret's paragraph before the caret, longer or shorter, in a
// week changed in place or in every week of the 1 MB note (read afresh, here or ahead):
// the selection's ends stay before the same words, not at the same offsets, and typing lands
// there.
TEST_F(NoteTextViewTest, ARewordingBeforeTheCaretInItsParagraphKeepsTheCaretBeforeItsWord) {
    const std::string cafe = "The café on the corner", bakery = "The bakery by the station";
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    const std::string megabyte = inkslate::test::megabyteMarkdown();
    const std::string reworded = replaced(megabyte, cafe, bakery);
    const std::size_t week = megabyte.find("## Week 100\n");
    const std::string shortNote = megabyte.substr(week, megabyte.find("## Week 101\n") - week);
    // The week's notes below it too: the caret lies inside the text that changed.
    const std::string shortReworded = replaced(replaced(shortNote, cafe, bakery), "needs paint", "wants a coat");
    enum class Path { inPlace, readAfresh, readAhead };
    struct Case {
        const char* name;
        const std::string& mine;
        const std::string& theirs;
        Path path;
        // The selection's anchor and caret: before the first of these in the paragraph.
        const char* anchor;
        const char* caret;
    };
    const Case cases[] = {
        {"in place, longer: caret", shortNote, shortReworded, Path::inPlace, "basil", "basil"},
        {"in place, shorter: selection", shortReworded, shortNote, Path::inPlace, "Zoë’s", "basil"},
        {"read afresh, longer: caret", megabyte, reworded, Path::readAfresh, "basil", "basil"},
        {"read afresh, shorter: selection backwards", reworded, megabyte, Path::readAfresh, "basil", "Zoë’s"},
        {"read ahead, longer: from the reworded start", megabyte, reworded, Path::readAhead, "The", "basil"},
        {"read ahead, shorter: caret", reworded, megabyte, Path::readAhead, "basil", "basil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(NoteTextView::readsAfresh(c.mine, c.theirs), c.path != Path::inPlace);
        view.load(std::string_view(c.mine));
        const auto paragraph = [&] { return view.document()->find(QStringLiteral("section 100.")).block(); };
        const auto before = [&](const char* word) {
            return paragraph().position() + static_cast<int>(paragraph().text().indexOf(QString::fromUtf8(word)));
        };
        QTextCursor cursor(view.document());
        cursor.setPosition(before(c.anchor));
        cursor.setPosition(before(c.caret), QTextCursor::KeepAnchor);
        view.setTextCursor(cursor);

        reloadWhole(c.theirs, c.path == Path::readAhead);
        ASSERT_EQ(markdown(), c.theirs);
        EXPECT_EQ(view.textCursor().anchor(), before(c.anchor));
        EXPECT_EQ(view.textCursor().position(), before(c.caret));
        const QString text = paragraph().text();
        const int start = view.textCursor().selectionStart() - paragraph().position();
        const int end = view.textCursor().selectionEnd() - paragraph().position();
        type(QStringLiteral("@@"));
        EXPECT_EQ(paragraph().text().toStdString(), (text.left(start) + "@@" + text.mid(end)).toStdString());
    }
}

// A document kept for undo holds no layout (for a long note several times the size of its
// text), and idle time lays out only the one shown. Undo lays the kept one out again from the
// view's place in it, and the document it replaces lets go of its own.
TEST_F(NoteTextViewTest, ADocumentKeptForUndoHoldsNoLayout) {
    const auto note = [](const std::string& word) {
        std::string text;
        for (int i = 0; text.size() < 100'000; ++i) text += word + " " + std::to_string(i) + "\n";
        return text;
    };
    // The paragraphs that hold lines.
    const auto laidOut = [](const QTextDocument& document) {
        int count = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) count += block.layout()->lineCount() > 0;
        return count;
    };
    const auto idle = [&] {
        for (int slice = 0; slice < 10'000 && view.blockLayout().hasPendingLayout(); ++slice) QCoreApplication::processEvents();
        ASSERT_FALSE(view.blockLayout().hasPendingLayout());
    };
    for (const bool pasted : {false, true}) {
        SCOPED_TRACE(pasted ? "pasted" : "reloaded");
        view.load(std::string_view(note("first")));
        idle();
        const QPointer<QTextDocument> first = view.document();
        ASSERT_EQ(laidOut(*first), first->blockCount());
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        const int place = view.verticalScrollBar()->value();
        if (pasted) {
            view.selectAll();
            QMimeData data;
            data.setData(QString::fromLatin1(Pasteboard::markdownType), QByteArray::fromStdString(note("second")));
            ASSERT_TRUE(Pasteboard::insert(view, data));
        } else {
            view.reload(note("second"));
        }
        const QPointer<QTextDocument> second = view.document();
        idle();
        EXPECT_EQ(laidOut(*second), second->blockCount());
        EXPECT_EQ(laidOut(*first), 0);

        view.undoStack().undo();
        ASSERT_EQ(view.document(), first.data());
        EXPECT_EQ(markdown(), note("first"));
        EXPECT_EQ(view.verticalScrollBar()->value(), place);
        idle();
        EXPECT_EQ(laidOut(*first), first->blockCount());
        EXPECT_EQ(laidOut(*second), 0);
        // Shown again before its layout went: it keeps the one it is shown with.
        view.undoStack().redo();
        view.undoStack().undo();
        idle();
        EXPECT_EQ(view.document(), first.data());
        EXPECT_EQ(laidOut(*first), first->blockCount());
        view.undoStack().redo();
        EXPECT_EQ(view.document(), second.data());
        EXPECT_EQ(markdown(), note("second"));
        idle();
        EXPECT_EQ(laidOut(*first), 0);
    }
}

// Whole-text changes round after round (received, or pasted over all of a long note) keep one
// replaced document in the undo history, not one a round: undo takes back the last change,
// bringing back the selection it found, then the typing since the change before, and stops
// there; redo brings it all again. The documents before are gone.
TEST_F(NoteTextViewTest, TheUndoHistoryKeepsOnlyTheDocumentTheLastWholeTextChangeReplaced) {
    const auto note = [](const std::string& word) {
        std::string text;
        for (int i = 0; text.size() < 100'000; ++i) text += word + " " + std::to_string(i) + "\n";
        return text;
    };
    const auto typeAtStart = [&](const char* text) {
        view.setSelectedRange({0, 0});
        type(QString::fromLatin1(text));
        return markdown();
    };
    enum class Way { readHere, readAhead, pasted };
    for (const Way way : {Way::readHere, Way::readAhead, Way::pasted}) {
        SCOPED_TRACE(way == Way::readHere ? "read here" : way == Way::readAhead ? "read ahead" : "pasted");
        const auto replaceWhole = [&](const std::string& markdown) {
            if (way != Way::pasted) return reloadWhole(markdown, way == Way::readAhead);
            view.selectAll();
            QMimeData data;
            data.setData(QString::fromLatin1(Pasteboard::markdownType), QByteArray::fromStdString(markdown));
            ASSERT_TRUE(Pasteboard::insert(view, data));
        };
        view.load(std::string_view(note("first")));
        const QPointer<QTextDocument> first = view.document();
        typeAtStart("x");
        replaceWhole(note("second"));
        const QPointer<QTextDocument> second = view.document();
        const std::string typedInSecond = typeAtStart("y");
        const TextRange found = view.selectedRange();
        replaceWhole(note("third"));
        const std::string typedInThird = typeAtStart("z");
        const TextRange left = view.selectedRange();
        EXPECT_TRUE(first.isNull()) << "the first document is still kept";
        EXPECT_FALSE(second.isNull());

        view.undoStack().undo();
        EXPECT_EQ(markdown(), note("third"));
        view.undoStack().undo();
        EXPECT_EQ(markdown(), typedInSecond);
        EXPECT_EQ(view.document(), second.data());
        EXPECT_EQ(view.selectedRange(), (way == Way::pasted ? TextRange{0, view.textStorage().length()} : found));
        view.undoStack().undo();
        EXPECT_EQ(markdown(), note("second"));
        EXPECT_FALSE(view.undoStack().canUndo());
        while (view.undoStack().canRedo()) view.undoStack().redo();
        EXPECT_EQ(markdown(), typedInThird);
        EXPECT_EQ(view.selectedRange(), left);
        // A fourth round lets the second document go.
        replaceWhole(note("fourth"));
        EXPECT_TRUE(second.isNull()) << "the second document is still kept";
        view.undoStack().undo();
        EXPECT_EQ(markdown(), typedInThird);
    }
}
