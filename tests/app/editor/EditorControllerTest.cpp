// The store's signal type must be read before Qt's keyword macros.
#include "core/notes/NoteStore.h"

#include "app/editor/EditorController.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include "core/markdown/MarkdownCodec.h"
#include "platform/VirtualScheduler.h"
#include "tests/support/MegabyteMarkdown.h"

using namespace inkslate;

namespace {

class EditorControllerTest : public ::testing::Test {
protected:
    EditorControllerTest()
        : store(std::filesystem::path(folder.path().toStdString()), scheduler), controller(store, scheduler) {
        store.onLocalChange = [this] { ++localChanges; };
        first = store.notes().front().id;
        second = store.appendNote("second\n").id;
        localChanges = 0;
        controller.openUrl = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
    }

    NoteTextView& view(const Uuid& id) { return *controller.editor(id).textView; }
    void type(const Uuid& id, const char* text) { QTest::keyClicks(&view(id), QString::fromUtf8(text)); }
    std::string stored(const Uuid& id) { return store.note(id)->markdown; }
    static double commitDelay() { return EditorController::commitDelay + 0.01; }

    QTemporaryDir folder;
    VirtualScheduler scheduler;
    NoteStore store;
    EditorController controller;
    Uuid first;
    Uuid second;
    int localChanges = 0;
    std::vector<std::string> opened;
};

}  // namespace

TEST_F(EditorControllerTest, AnEditReachesTheStoreAQuarterSecondAfterTheLastKeystroke) {
    type(first, "a");
    scheduler.advance(0.1);
    type(first, "b");
    scheduler.advance(0.1);
    type(first, "c");
    scheduler.advance(0.24);
    EXPECT_EQ(localChanges, 0);
    scheduler.advance(0.02);
    EXPECT_EQ(localChanges, 1);
    EXPECT_EQ(stored(first), "abc\n");
    EXPECT_FALSE(controller.hasPendingCommit(first));

    // Each note has its own delay.
    type(first, "d");
    type(second, "x");
    scheduler.advance(0.3);
    EXPECT_EQ(localChanges, 3);
    EXPECT_EQ(stored(second), "xsecond\n");
}

TEST_F(EditorControllerTest, FlushingCommitsAtOnceAndTheCancelledDelayNeverCommitsAgain) {
    controller.flushAllEditors();  // nothing pending: nothing written
    EXPECT_EQ(localChanges, 0);
    // A palette change restyles without an edit.
    view(first);
    controller.restyleAll();
    EXPECT_FALSE(controller.hasPendingCommit(first));
    EXPECT_EQ(view(first).undoStack().count(), 0);
    type(first, "a");
    type(second, "b");
    controller.flushAllEditors();
    EXPECT_EQ(localChanges, 2);
    EXPECT_EQ(stored(first), "a\n");
    store.update(first, "changed elsewhere\n");
    scheduler.advance(1);
    EXPECT_EQ(stored(first), "changed elsewhere\n");
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(EditorControllerTest, UndoAndRedoAreCommittedLikeAnyEdit) {
    store.update(first, "# Kept\nbody\n");
    NoteTextView& note = view(first);
    QTest::keyClick(&note, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&note, Qt::Key_Delete);
    scheduler.advance(commitDelay());
    const std::string deleted = stored(first);
    ASSERT_NE(deleted, "# Kept\nbody\n");

    QTest::keyClick(&note, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(controller.hasPendingCommit(first));
    scheduler.advance(commitDelay());
    EXPECT_EQ(stored(first), "# Kept\nbody\n");
    EXPECT_EQ(store.note(first)->title, "Kept");  // the tab title follows

    note.undoStack().redo();
    scheduler.advance(commitDelay());
    EXPECT_EQ(stored(first), deleted);
}

// Select all and paste over a long note (the view then shows a document of its own), type
// after it, undo both and redo them: each state reaches the store and the note's file.
TEST_F(EditorControllerTest, APasteOverAWholeLongNoteIsSavedWithTheTypingAfterItAndItsUndo) {
    const auto note = [](const std::string& word) {
        std::string text;
        for (int i = 0; text.size() < 100'000; ++i) text += word + " " + std::to_string(i) + "\n";
        return text;
    };
    store.update(first, note("kept"));
    NoteTextView& shown = view(first);
    // The Markdown saved, when the store and the file hold what the view shows.
    const auto saved = [&] {
        scheduler.advance(commitDelay());
        EXPECT_TRUE(store.flush());
        std::ifstream file(store.fileURL(first), std::ios::binary);
        const std::string onDisk((std::istreambuf_iterator<char>(file)), {});
        const std::string markdown = MarkdownCodec::markdown(shown.textStorage().attributedString());
        EXPECT_EQ(stored(first), markdown);
        EXPECT_EQ(onDisk, markdown);
        return markdown;
    };
    QApplication::clipboard()->setText(QString::fromStdString(note("pasted")));
    QTest::keyClick(&shown, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&shown, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(controller.hasPendingCommit(first));
    type(first, "z");
    EXPECT_EQ(saved(), note("pasted") + "z\n");
    shown.undoStack().undo();
    const std::string pasted = saved();
    EXPECT_TRUE(pasted.starts_with("pasted 0\n"));
    EXPECT_EQ(pasted.find('z'), std::string::npos);
    shown.undoStack().undo();
    EXPECT_EQ(saved(), note("kept"));
    shown.undoStack().redo();
    EXPECT_EQ(saved(), pasted);
    shown.undoStack().redo();
    EXPECT_EQ(saved(), note("pasted") + "z\n");
}

// At quit every editor is written whose text changed since it was loaded or committed, pending
// commit or not; an editor only opened is not written back (an empty note would become "\n").
TEST_F(EditorControllerTest, FlushingWritesEveryChangedEditorAndOnlyThose) {
    const Uuid empty = store.appendNote("").id;
    view(empty);
    view(second);
    NoteTextView& note = view(first);
    note.blockSignals(true);  // a change whose announcement got lost
    QTest::keyClicks(&note, QStringLiteral("unannounced"));
    note.blockSignals(false);
    ASSERT_FALSE(controller.hasPendingCommit(first));
    localChanges = 0;
    controller.flushAllEditors();
    EXPECT_EQ(stored(first), "unannounced\n");
    EXPECT_EQ(stored(second), "second\n");
    EXPECT_EQ(stored(empty), "");
    EXPECT_EQ(localChanges, 1);
    controller.flushAllEditors();  // committed: nothing more to write
    EXPECT_EQ(localChanges, 1);
}

TEST_F(EditorControllerTest, PruningDropsClosedNotesWithoutCommitting) {
    type(second, "typed");
    controller.commit(second);
    type(second, "more");
    ASSERT_TRUE(controller.hasPendingCommit(second));
    store.close(second);
    controller.pruneEditors();
    EXPECT_FALSE(controller.hasEditor(second));
    EXPECT_FALSE(controller.hasPendingCommit(second));
    scheduler.advance(1);

    // An unknown note gets an empty editor and commits nothing.
    const Uuid unknown = Uuid::random();
    EXPECT_EQ(view(unknown).textStorage().length(), 0u);
    EXPECT_FALSE(controller.hasPendingCommit(unknown));
    controller.commit(unknown);
    EXPECT_EQ(store.note(unknown), nullptr);
}

// A remote change joins the undo history as a step of its own: the steps typed before it stay,
// and undoing it makes a local change that is committed like any other.
TEST_F(EditorControllerTest, ReloadingKeepsTheUndoHistory) {
    type(first, "mine");
    controller.commit(first);
    const int steps = view(first).undoStack().count();
    ASSERT_GT(steps, 0);
    EXPECT_EQ(controller.undoManagerForTextView(&view(first)), &view(first).undoStack());
    NoteTextView stranger(store.notesDirectory());
    EXPECT_EQ(controller.undoManagerForTextView(&stranger), nullptr);
    const std::string committed = stored(first);

    store.update(first, committed + "- theirs\n");
    const int changes = localChanges;
    controller.reloadNotes({first, Uuid::random()});
    EXPECT_EQ(MarkdownCodec::markdown(view(first).textStorage().attributedString()), committed + "- theirs\n");
    EXPECT_EQ(view(first).undoStack().count(), steps + 1);
    scheduler.advance(1);
    EXPECT_EQ(localChanges, changes);  // the reload itself commits nothing
    controller.flushAllEditors();
    EXPECT_EQ(localChanges, changes);

    view(first).undoStack().undo();
    scheduler.advance(commitDelay());
    EXPECT_EQ(stored(first), committed);
    view(first).undoStack().undo();
    controller.flushAllEditors();
    EXPECT_EQ(stored(first).find("mine"), std::string::npos);
}

// A pass's head start reads on its worker the coming text of a shown note that it replaces
// almost whole. The reload then shows what the store holds, whether or not that is what was
// read ahead, and stays one undo step.
TEST_F(EditorControllerTest, AReloadShowsTheStoredTextWhateverItsHeadStartRead) {
    std::string mine, theirs;
    for (int i = 0; mine.size() < 100'000; ++i) {
        mine += "mine " + std::to_string(i) + "\n";
        theirs += "theirs " + std::to_string(i) + "\n";
    }
    store.update(first, mine);
    EXPECT_FALSE(controller.reloadHeadStart());  // no editor shows a note yet
    view(first);
    struct Case {
        const char* name;
        std::string coming;
        std::string stored;
    };
    const Case cases[] = {
        {"the text read ahead", theirs, theirs},
        {"a text read ahead that the pass then changed", theirs, theirs + "more\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto headStart = controller.reloadHeadStart();
        ASSERT_TRUE(headStart);
        std::thread([&] {
            headStart([&](const Uuid& id) -> std::optional<std::string> {
                if (id == first) return c.coming;
                return std::nullopt;
            });
        }).join();
        store.update(first, c.stored);
        controller.reloadNotes({first});
        EXPECT_EQ(MarkdownCodec::markdown(view(first).textStorage().attributedString()), c.stored);
        view(first).undoStack().undo();
        controller.flushAllEditors();
        EXPECT_EQ(stored(first), mine);
    }
}

TEST_F(EditorControllerTest, RemoteChangesWaitForAnInputMethodToFinish) {
    EXPECT_TRUE(controller.canApplyRemoteChange(first));  // no editor yet
    QInputMethodEvent composing(QStringLiteral("ka"), {});
    QCoreApplication::sendEvent(&view(first), &composing);
    EXPECT_FALSE(controller.canApplyRemoteChange(first));
    EXPECT_TRUE(controller.canApplyRemoteChange(second));
    QInputMethodEvent done;
    done.setCommitString(QStringLiteral("か"));
    QCoreApplication::sendEvent(&view(first), &done);
    EXPECT_TRUE(controller.canApplyRemoteChange(first));
}

TEST_F(EditorControllerTest, CtrlClickOpensOnlyWebFtpAndMailAddresses) {
    for (const char* link : {"https://example.com/a", "http://example.com", "mailto:a@example.com", "ftp://host/f",
                             "file:///etc/passwd", "smb://server/share", "javascript:alert(1)", "not an address %%",
                             "HTTPS://EXAMPLE.COM"}) {
        EXPECT_TRUE(controller.clickedOnLink(QString::fromUtf8(link), Qt::ControlModifier));
        EXPECT_TRUE(controller.clickedOnLink(QString::fromUtf8(link), Qt::NoModifier));
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/a", "http://example.com", "mailto:a@example.com",
                                                "ftp://host/f", "https://example.com"}));

    // Through the view: a click without a drag on the link's text.
    opened.clear();
    store.update(first, "[link](https://example.com)\n");
    NoteTextView& note = view(first);
    note.resize(600, 400);
    note.show();
    const QPointF on = QRectF(note.cursorRect(QTextCursor(note.document()))).center() + QPointF(4, 0);
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        QMouseEvent press(QEvent::MouseButtonPress, on, note.viewport()->mapToGlobal(on), Qt::LeftButton, Qt::LeftButton, modifiers);
        QMouseEvent release(QEvent::MouseButtonRelease, on, note.viewport()->mapToGlobal(on), Qt::LeftButton, Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(note.viewport(), &press);
        QCoreApplication::sendEvent(note.viewport(), &release);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com"}));
}

TEST_F(EditorControllerTest, SelectionsDriveTheToolbarAndScrollingOrPruningHidesIt) {
    std::string note;
    for (int i = 0; i < 80; ++i) note += "line " + std::to_string(i) + "\n";
    store.update(first, note);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    NoteTextView& shown = view(first);
    layout->addWidget(&shown);
    window.resize(500, 300);
    window.show();
    QApplication::setActiveWindow(&window);
    controller.focus(first, &window);
    ASSERT_EQ(QApplication::focusWidget(), &shown);

    std::size_t from = 0;
    auto showToolbar = [&] {
        shown.verticalScrollBar()->setValue(0);
        shown.setSelectedRange({from++, 4});
        scheduler.advance(InlineToolbar::refreshDelay);
        return controller.toolbar().isShown();
    };
    ASSERT_TRUE(showToolbar());
    shown.verticalScrollBar()->setValue(40);
    EXPECT_FALSE(controller.toolbar().isShown());

    ASSERT_TRUE(showToolbar());
    controller.pruneEditors();
    EXPECT_FALSE(controller.toolbar().isShown());
    layout->removeWidget(&shown);
    shown.setParent(nullptr);
}

// A pass replaces the whole text of a shown megabyte note, scrolled to its middle; whatever
// the window does next (layout, a flush, a commit's delay) leaves the merged text in the store.
TEST_F(EditorControllerTest, ShownNoteReloadedByAPassKeepsTheMergedTextThroughAFlush) {
    const std::string before = test::megabyteMarkdown(0);
    std::string after = test::megabyteMarkdown(1);
    for (std::size_t at = after.find("bed"); at != std::string::npos; at = after.find("bed", at)) after.replace(at, 3, "row");
    store.update(first, before);
    NoteTextView& shown = view(first);
    shown.resize(800, 900);
    shown.show();
    const std::size_t middle = shown.textStorage().length() / 2;
    shown.setSelectedRange({middle, 0});
    shown.ensureCursorVisible();
    QCoreApplication::processEvents();
    controller.flushAllEditors();
    EXPECT_EQ(stored(first), before);

    store.update(first, after);
    controller.reloadNotes({first});
    QCoreApplication::processEvents();
    scheduler.advance(commitDelay());
    controller.flushAllEditors();
    EXPECT_EQ(stored(first), after);
    EXPECT_EQ(MarkdownCodec::markdown(shown.textStorage().attributedString()), after);
}
