// A sync folder written by an earlier build (fixtures/sync-folder, as that build wrote it) loads
// as it was written, and a pass over it with the notes it belongs to changes nothing but the
// record of note bases it adds and the record's generation its state names. With a record as the
// build before the generation wrote it, it changes nothing at all.
#include <gtest/gtest.h>

#include "core/notes/NoteStore.h"
#include "platform/AtomicFile.h"
#include "platform/VirtualScheduler.h"
#include "sync/engine/NoteBases.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/SyncDocuments.h"
#include "sync/engine/SyncEngine.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/support/QtTestApp.h"
#include "tests/sync/engine/MemoryService.h"
#include "tests/sync/engine/RunPasses.h"

using namespace inkslate;

namespace {

const Uuid noteID = *Uuid::parse("5C0E7A61-3F2B-4D8E-9A10-2B4C6D8E0F12");
const char* const noteText = "Written by an earlier build.\n";

std::filesystem::path fixture() { return std::filesystem::path(INKSLATE_SOURCE_DIR) / "tests/sync/engine/fixtures/sync-folder"; }

std::string fileBytes(const std::filesystem::path& path) {
    auto bytes = FileSystem::posix().readWhole(path, 1 << 20);
    return bytes ? *bytes : std::string("<missing>");
}

TEST(SyncFolderFixtureTest, ASyncFolderOfAnEarlierBuildLoadsAsWritten) {
    for (bool withRecord : {false, true}) {
        SCOPED_TRACE(withRecord ? "with a record without generation" : "without a record");
        inkslate::test::qtTestApp();
        inkslate::testing::TemporaryDirectory data;
        std::filesystem::copy(fixture(), data.path() / "sync", std::filesystem::copy_options::recursive);
        std::string heads;
        {
            SyncDocuments documents(data.path() / "sync");
            EXPECT_EQ(documents.state.encode(), fileBytes(fixture() / "state.json"));
            EXPECT_EQ(documents.state.accountID, "account");
            EXPECT_EQ(documents.state.cursor, 2);
            EXPECT_EQ(documents.state.appliedOrder, std::vector<Uuid>{noteID});
            EXPECT_EQ(documents.workspace().visibleOrder(), std::vector<Uuid>{noteID});
            NoteDoc* note = documents.existingNote(noteID);
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->currentText(), noteText);
            heads = storedHeads(note->doc().heads());
            EXPECT_EQ(documents.state.docs.at(noteID.string()).baseHeads, heads);
            EXPECT_EQ(documents.state.docs.at("workspace").pushedHeads, storedHeads(documents.workspace().doc().heads()));
        }
        if (withRecord) {
            NoteBases record;
            record.notes[noteID.string()].heads = heads;
            ASSERT_TRUE(AtomicFile::write(data.path() / "sync" / "bases.json", record.encode()).has_value());
        }

        // The notes it belongs to, as the store wrote them.
        std::filesystem::create_directories(data.path() / "notes");
        ASSERT_TRUE(AtomicFile::write(data.path() / "notes" / (noteID.string() + ".md"), noteText).has_value());
        VirtualScheduler clock;
        NoteStore store(data.path(), clock);
        auto service = std::make_shared<inkslate::test::MemoryService>();
        {
            SyncEngine engine(store, data.path() / "sync", clock);
            engine.start(service, "account");
            inkslate::test::runPasses(engine, clock);
            EXPECT_EQ(engine.lastError(), std::nullopt);
            engine.stop();
        }
        EXPECT_TRUE(service->content.chunks.empty());  // everything was pushed already
        ASSERT_EQ(store.notes().size(), 1u);
        EXPECT_EQ(store.notes()[0].markdown, noteText);
        const NoteBases record = NoteBases::read(data.path() / "sync" / "bases.json", FileSystem::posix());
        // A record that says all there is to say stays as it was written.
        EXPECT_EQ(record.generation.has_value(), !withRecord);
        EXPECT_EQ(record.notes.at(noteID.string()).heads, heads);
        SyncState state = SyncState::read(data.path() / "sync" / "state.json");
        EXPECT_EQ(state.basesGeneration, record.generation);
        state.basesGeneration.reset();
        EXPECT_EQ(state.encode(), fileBytes(fixture() / "state.json"));
        EXPECT_EQ(fileBytes(data.path() / "sync" / "workspace.plait"), fileBytes(fixture() / "workspace.plait"));
        const std::string noteFile = "notes/" + noteID.string() + ".plait";
        EXPECT_EQ(fileBytes(data.path() / "sync" / noteFile), fileBytes(fixture() / noteFile));
    }
}

}  // namespace
