// Pushing and compaction against a scripted service: which chunks a pass sends, and what it
// records once the service took them.
#include <gtest/gtest.h>

#include "core/notes/NoteStore.h"
#include "platform/VirtualScheduler.h"
#include "sync/engine/NoteDoc.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/SyncDocuments.h"
#include "sync/engine/SyncEngine.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/support/QtTestApp.h"
#include "tests/sync/engine/RunPasses.h"
#include "tests/sync/engine/ScriptedService.h"

using namespace inkslate;

namespace {

// Checks what a pass sends by reading the batches the scripted service recorded, then compares the
// engine's live sync state with the note's document. The constructor runs a first pass with the
// note already holding "first", so each test starts from a note already synced and an empty push
// record. Tests then edit the note or alter the state by hand, call pass(), and index the record
// as batch, then chunk.
class SyncPushTest : public ::testing::Test {
protected:
    SyncPushTest() {
        test::qtTestApp();
        store.update(store.notes().front().id, "first");
        engine.start(service, "account");
        test::runPasses(engine, clock);
        id = store.notes().front().id;
        service->pushed.clear();
    }
    void pass() {
        engine.syncNow();
        test::runPasses(engine, clock);
    }
    // A reference into the running engine, so what a test writes here is what the next pass works
    // from.
    SyncState& state() { return engine.documents().state; }
    inkslate::plait::Document& noteDocument() { return engine.documents().existingNote(id)->doc(); }

    // Declaration order matters: the store is built from folder and clock, the engine from all
    // three, and destruction runs in reverse.
    inkslate::testing::TemporaryDirectory folder;
    VirtualScheduler clock;
    NoteStore store{folder.path(), clock};
    SyncEngine engine{store, folder.path() / "sync", clock};
    std::shared_ptr<test::ScriptedService> service = std::make_shared<test::ScriptedService>();
    Uuid id;
};

TEST_F(SyncPushTest, AnIdlePassPushesNothingAndAnEditOneChunk) {
    pass();
    EXPECT_TRUE(service->pushed.empty());
    EXPECT_EQ(engine.lastError(), std::nullopt);

    store.update(id, "first, edited");
    pass();
    ASSERT_EQ(service->pushed.size(), 1u);
    ASSERT_EQ(service->pushed[0].size(), 1u);
    const OutgoingChunk& chunk = service->pushed[0][0];
    EXPECT_EQ(chunk.docID, id.string());
    EXPECT_EQ(chunk.docType, DocType::note);
    EXPECT_FALSE(chunk.isSnapshot);
    EXPECT_EQ(chunk.supersedesUpTo, std::nullopt);
    // Compared decoded, as sets of heads: the record has caught up with the document, edit
    // included.
    EXPECT_EQ(decodedHeads(state().docs[id.string()].pushedHeads), noteDocument().heads());
}

TEST_F(SyncPushTest, PushedHeadsThatDoNotDecodeSendEverythingAfterTheSeed) {
    // The note itself is unchanged, so whatever this pass pushes comes from the unreadable heads
    // alone.
    state().docs[id.string()].pushedHeads = std::string(33, 'x');
    pass();
    ASSERT_EQ(service->pushed.size(), 1u);
    // A document holding only the seed reaches the same heads only if the chunk carries every
    // later change.
    auto fresh = seedDocument(DocType::note);
    const QByteArray& data = service->pushed[0][0].data;
    ASSERT_TRUE(fresh->applyEncodedChanges(std::span(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                     static_cast<std::size_t>(data.size())))
                    .has_value());
    EXPECT_EQ(fresh->heads(), noteDocument().heads());
}

TEST_F(SyncPushTest, FiftyOneChunksCompactFiftyDoNot) {
    // Set by hand so the snapshot's supersedesUpTo can be traced to it: 77 here, 77 there.
    state().cursor = 77;
    state().docs[id.string()].chunkCount = 50;
    pass();
    EXPECT_TRUE(service->pushed.empty());
    EXPECT_EQ(state().docs[id.string()].chunkCount, 50);

    // One past the limit: 50 left the count alone and sent nothing, 51 sends a single snapshot and
    // resets the count to 0.
    state().docs[id.string()].chunkCount = 51;
    pass();
    ASSERT_EQ(service->pushed.size(), 1u);
    ASSERT_EQ(service->pushed[0].size(), 1u);
    const OutgoingChunk& snapshot = service->pushed[0][0];
    EXPECT_TRUE(snapshot.isSnapshot);
    EXPECT_EQ(snapshot.supersedesUpTo, 77);
    const auto saved = noteDocument().save();
    EXPECT_EQ(snapshot.data, QByteArray(reinterpret_cast<const char*>(saved.data()), static_cast<qsizetype>(saved.size())));
    EXPECT_EQ(state().docs[id.string()].chunkCount, 0);
    EXPECT_EQ(decodedHeads(state().docs[id.string()].pushedHeads), noteDocument().heads());
    EXPECT_EQ(state().cursor, 77);
}

}  // namespace
