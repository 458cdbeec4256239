// A sync folder written by an earlier build (fixtures/sync-folder, as that build wrote it) loads
// as it was written, and a pass over it with the notes it belongs to changes nothing.
#include <gtest/gtest.h>

#include "core/notes/NoteStore.h"
#include "platform/AtomicFile.h"
#include "platform/VirtualScheduler.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/SyncDocuments.h"
#include "sync/engine/SyncEngine.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/support/QtTestApp.h"
#include "tests/sync/engine/MemoryService.h"
#include "tests/sync/engine/RunPasses.h"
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
    inkslate::test::qtTestApp();
    inkslate::testing::TemporaryDirectory data;
    std::filesystem::copy(fixture(), data.path() / "sync", std::filesystem::copy_options::recursive);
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
        EXPECT_EQ(documents.state.docs.at(noteID.string()).baseHeads, storedHeads(note->doc().heads()));
        EXPECT_EQ(documents.state.docs.at("workspace").pushedHeads, storedHeads(documents.workspace().doc().heads()));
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
    for (const char* name : {"state.json", "workspace.plait"}) {
        EXPECT_EQ(fileBytes(data.path() / "sync" / name), fileBytes(fixture() / name)) << name;
    }
    const std::string noteFile = "notes/" + noteID.string() + ".plait";
    EXPECT_EQ(fileBytes(data.path() / "sync" / noteFile), fileBytes(fixture() / noteFile));
}

}  // namespace
