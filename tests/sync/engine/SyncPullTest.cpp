// The pull loop against a scripted service: which cursor each page is asked for, and how pages
// that cannot move the stream forward end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/notes/NoteStore.h"
#include "platform/VirtualScheduler.h"
#include "sync/engine/NoteDoc.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/SyncDocuments.h"
#include "sync/engine/SyncEngine.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/support/QtTestApp.h"
#include "tests/sync/engine/RunPasses.h"
#include "tests/sync/engine/ScriptedService.h"

using namespace inkslate;

namespace {

IncomingChunk chunk(std::int64_t seq, std::string docID, DocType type, QByteArray data = {}) {
    return IncomingChunk{.seq = seq, .docID = std::move(docID), .docType = type, .isSnapshot = false, .data = std::move(data)};
}

class SyncPullTest : public ::testing::Test {
protected:
    SyncPullTest() { inkslate::test::qtTestApp(); }

    // Starts the engine; the scripted service answers at once, so the pass ends inside.
    void pass() {
        if (!engine.isRunning()) engine.start(service, "account");
        else engine.syncNow();
        test::runPasses(engine, clock);
    }

    inkslate::testing::TemporaryDirectory folder;
    VirtualScheduler clock;
    NoteStore store{folder.path(), clock};
    SyncEngine engine{store, folder.path() / "sync", clock};
    std::shared_ptr<test::ScriptedService> service = std::make_shared<test::ScriptedService>();
};

TEST_F(SyncPullTest, EachPageIsAskedForAfterTheLastSeqOfThePageBefore) {
    service->pages = {
        PullPage{{chunk(3, "ignored", DocType::workspace), chunk(5, "not-a-uuid", DocType::note)}, 9, true},
        PullPage{{chunk(7, "also ignored", DocType::workspace)}, 9, true},
        PullPage{{chunk(9, "x", DocType::note)}, 9, false},
    };
    pass();
    EXPECT_EQ(service->asked, (std::vector<std::int64_t>{0, 5, 7}));
    EXPECT_EQ(engine.documents().state.cursor, 9);
    EXPECT_EQ(engine.lastError(), std::nullopt);
}

TEST_F(SyncPullTest, APageThatDoesNotMoveTheCursorEndsThePullWithAnError) {
    service->pages = {
        PullPage{{chunk(4, "ignored", DocType::workspace)}, 4, true},
        PullPage{{chunk(2, "stale", DocType::workspace), chunk(4, "stale", DocType::workspace)}, 4, true},
        PullPage{{chunk(2, "again", DocType::workspace)}, 4, true},
    };
    pass();
    EXPECT_EQ(service->asked, (std::vector<std::int64_t>{0, 4}));
    EXPECT_TRUE(engine.lastError().has_value());
    EXPECT_EQ(engine.documents().state.cursor, 4);
    EXPECT_TRUE(service->pushed.empty());
}

TEST_F(SyncPullTest, AnEmptyPageEndsThePullAndThePassGoesOn) {
    service->pages = {PullPage{{}, 0, true}};
    pass();
    EXPECT_EQ(service->asked, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(engine.lastError(), std::nullopt);
    EXPECT_FALSE(service->pushed.empty());  // the first pass places this computer's note
}

TEST_F(SyncPullTest, ARejectedChunkIsSkippedAndTheNextChunkStillApplies) {
    pass();
    const Uuid id = store.notes().front().id;
    auto other = seedDocument(DocType::note);
    auto text = requireObject(*other, "text", inkslate::plait::ObjType::Text);
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(other->updateText(*text, "from elsewhere").has_value());
    auto encoded = other->encodeChangesSince(noteSeedHeads());
    ASSERT_TRUE(encoded.has_value());
    service->pages = {PullPage{{chunk(11, id.string(), DocType::note, QByteArray("garbage")),
                                chunk(12, id.string(), DocType::note,
                                      QByteArray(reinterpret_cast<const char*>(encoded->data()),
                                                 static_cast<qsizetype>(encoded->size())))},
                               12, false}};
    pass();
    EXPECT_EQ(engine.lastError(), std::nullopt);
    EXPECT_EQ(engine.documents().state.cursor, 12);
    EXPECT_EQ(store.notes().front().markdown, "from elsewhere");
}

// A note's changes as a pulled chunk would carry them.
QByteArray noteChanges(const std::string& markdown) {
    auto other = seedDocument(DocType::note);
    auto text = requireObject(*other, "text", inkslate::plait::ObjType::Text).value();
    (void)other->updateText(text, markdown);
    auto encoded = other->encodeChangesSince(noteSeedHeads()).value();
    return QByteArray(reinterpret_cast<const char*>(encoded.data()), static_cast<qsizetype>(encoded.size()));
}

// Applying a page runs on the pass's worker thread; stopping the engine, or destroying it,
// meanwhile waits for that work, keeps what it applied and leaves the abandoned pass nothing
// to touch when it resumes.
TEST_F(SyncPullTest, StoppingOrDestroyingTheEngineWhileAPageIsAppliedKeepsWhatItApplied) {
    std::string markdown;
    for (int i = 0; markdown.size() < 60000; ++i) markdown += "line " + std::to_string(i) + " of a long note\n";
    const QByteArray changes = noteChanges(markdown);
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "stopped");
        inkslate::testing::TemporaryDirectory data;
        NoteStore notes{data.path(), clock};
        auto scripted = std::make_shared<test::ScriptedService>();
        const Uuid id = Uuid::random();
        scripted->pages = {PullPage{{chunk(4, id.string(), DocType::note, changes)}, 4, false}};
        auto running = std::make_unique<SyncEngine>(notes, data.path() / "sync", clock);
        running->start(scripted, "account");
        clock.advance(0);
        // Once the page is asked for, the pass hands it to its worker at once.
        while (scripted->asked.empty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (destroy) running.reset();
        else running->stop();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();  // the abandoned pass resumes
        if (running) {
            EXPECT_EQ(running->lastError(), std::nullopt);
        }

        EXPECT_EQ(SyncState::read(data.path() / "sync" / "state.json").cursor, 4);
        SyncDocuments stored(data.path() / "sync");
        NoteDoc* note = stored.existingNote(id);
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->currentText(), markdown);
    }
}

// At quit, a page whose applying runs long is left unsaved rather than waited for: the state
// keeps its cursor, so the next launch pulls the page again. Once the work has returned, a
// stop at quit saves what it applied.
TEST_F(SyncPullTest, QuittingWhileAPageIsAppliedForLongLeavesItUnsaved) {
    const QByteArray changes = noteChanges("a note from a peer\n");
    inkslate::testing::TemporaryDirectory data;
    NoteStore notes{data.path(), clock};
    auto scripted = std::make_shared<test::ScriptedService>();
    const Uuid id = Uuid::random();
    scripted->pages = {PullPage{{chunk(4, id.string(), DocType::note, changes)}, 4, false}};
    SyncEngine running(notes, data.path() / "sync", clock);
    std::atomic<bool> applying = false, release = false;
    running.beforeApplyingPage = [&] {
        applying = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    running.start(scripted, "account");
    clock.advance(0);
    while (!applying) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(running.stopAtQuit(std::chrono::milliseconds(50)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(SyncState::read(data.path() / "sync" / "state.json").cursor, 0);
    EXPECT_EQ(SyncDocuments(data.path() / "sync").existingNote(id), nullptr);

    release = true;
    EXPECT_TRUE(running.stopAtQuit(std::chrono::seconds(60)));
    EXPECT_EQ(SyncState::read(data.path() / "sync" / "state.json").cursor, 4);
    SyncDocuments stored(data.path() / "sync");
    ASSERT_NE(stored.existingNote(id), nullptr);
    EXPECT_EQ(stored.existingNote(id)->currentText(), "a note from a peer\n");
}

}  // namespace
