/*
 * A note store runs on a file system that can be told to fail, and the files left on disk are
 * compared with what had been saved before. The tests on saving, on the index and on the trash go
 * through the same steps for each kind of fault: save a known state, change it, inject the fault,
 * flush, clear the fault and inspect the files. A second flush without further edits must then
 * finish the work. The last test makes a read fail while the store is loading.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/core/FileHelpers.h"
#include "tests/core/LogCapture.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/platform/FaultyFileSystem.h"
#include "core/notes/NoteIndex.h"
#include "core/notes/NoteStore.h"
#include "platform/VirtualScheduler.h"

namespace inkslate {
namespace {

using testing::entries;
using testing::FaultyFileSystem;
using testing::LogCapture;
using testing::readFile;
using Op = FaultyFileSystem::Operation;

// One kind of file-system failure; error 0 is a write that comes out short (no failure).
struct FaultKind {
    const char* name;
    Op operation;
    int error;
};

// The last row has error 0, so the tests use "error == 0" as the expected result of flush and skip
// the recovery checks for it.
const FaultKind faultKinds[] = {
    {"no space on write", Op::Write, ENOSPC},
    {"failed fsync of the file", Op::SyncFile, EIO},
    {"failed fsync of the folder", Op::SyncFolder, EIO},
    {"failed rename", Op::Rename, EIO},
    {"short write", Op::Write, 0},
};

// The fault aimed at the files of one step (paths containing fileMarker) or, for a folder
// sync, at the folder those files live in (a path ending in folderMarker).
FaultyFileSystem::Fault aimed(const FaultKind& kind, const std::string& fileMarker, const std::string& folderMarker) {
    // The added "$" ties the marker to the end of the path. Without it the data folder's path
    // would also match the notes folder inside it, and the fault could strike a different step.
    return {kind.operation, kind.error, kind.operation == Op::SyncFolder ? folderMarker + "$" : fileMarker};
}

// The scheduler and the faulty file system are shared by the stores a test opens, so a fault has
// to be cleared before the next round. The looping tests make a new data folder per fault; the
// shared one serves the test that opens a single store.
class NoteStoreFaultTest : public ::testing::Test {
protected:
    std::filesystem::path noteFile(const Uuid& id) const { return dir.path() / "notes" / (id.string() + ".md"); }
    std::vector<Uuid> indexOrder() const {
        auto index = NoteIndex::decode(readFile(dir / "index.json"));
        EXPECT_TRUE(index) << "index.json is not whole";
        return index ? index->order : std::vector<Uuid>{};
    }

    testing::TemporaryDirectory dir;
    VirtualScheduler scheduler;
    FaultyFileSystem files;
};

TEST_F(NoteStoreFaultTest, SavingNotesKeepsWhatIsStoredAndFinishesOnceTheFaultClears) {
    // Long enough that a partly written file could not be mistaken for the old or the new text.
    const std::string fresh = std::string(200000, 'n') + "\n";
    for (const FaultKind& kind : faultKinds) {
        SCOPED_TRACE(kind.name);
        testing::TemporaryDirectory data;
        NoteStore store(data.path(), scheduler, files);
        Uuid old = store.notes()[0].id;
        store.update(old, "old\n");
        store.flush();
        Uuid added = store.createNote().id;  // its file has never been written
        store.update(old, fresh);
        store.update(added, "added\n");

        LogCapture log;
        // Aimed at the note files and their folder, so the index is not written while its new
        // entry points to a file that may be missing.
        files.inject(aimed(kind, ".md", "/notes"));
        EXPECT_EQ(store.flush(), kind.error == 0);  // whether it is all on disk
        files.clear();
        std::string stored = readFile(data / "notes" / (old.string() + ".md"));
        auto index = NoteIndex::decode(readFile(data / "index.json"));
        ASSERT_TRUE(index);
        if (kind.error == 0) {
            EXPECT_EQ(stored, fresh);
            EXPECT_EQ(index->order, (std::vector<Uuid>{old, added}));
            continue;
        }
        // The old text or the whole new one, never less; the index never names the note
        // whose file is not known to be written.
        EXPECT_EQ(stored, kind.operation == Op::SyncFolder ? fresh : "old\n");
        EXPECT_EQ(index->order, std::vector<Uuid>{old});
        EXPECT_TRUE(log.hasError("Failed to save notes: ", std::strerror(kind.error))) << log.all();
        // After a failed folder sync the file of the added note may already be there, so the exact
        // listing is checked for the other faults only.
        if (kind.operation != Op::SyncFolder) {
            EXPECT_EQ(entries(data / "notes"), std::set<std::string>{old.string() + ".md"});  // no temporary left
        }

        // Nothing was edited since the failure, so this passes only if the store still counts the
        // failed notes as unsaved.
        EXPECT_TRUE(store.flush());
        EXPECT_EQ(readFile(data / "notes" / (old.string() + ".md")), fresh);
        EXPECT_EQ(readFile(data / "notes" / (added.string() + ".md")), "added\n");
        EXPECT_EQ(NoteIndex::decode(readFile(data / "index.json"))->order, (std::vector<Uuid>{old, added}));
    }
}

TEST_F(NoteStoreFaultTest, WritingTheIndexKeepsTheOldOneWholeUntilTheFaultClears) {
    for (const FaultKind& kind : faultKinds) {
        SCOPED_TRACE(kind.name);
        testing::TemporaryDirectory data;
        NoteStore store(data.path(), scheduler, files);
        Uuid first = store.notes()[0].id;
        Uuid second = store.createNote().id;
        store.flush();
        // Changes the order and no text, which leaves the index as the file to be written.
        store.move(second, 0);

        LogCapture log;
        files.inject(aimed(kind, "index.json", data.path().string()));
        EXPECT_EQ(store.flush(), kind.error == 0);
        files.clear();
        auto index = NoteIndex::decode(readFile(data / "index.json"));
        ASSERT_TRUE(index);
        // The new index is visible after a short write that was completed, and after a failed
        // folder sync, which comes later than the rename. Otherwise the old order must still be
        // readable.
        bool replaced = kind.error == 0 || kind.operation == Op::SyncFolder;
        std::vector<Uuid> expected = replaced ? std::vector<Uuid>{second, first} : std::vector<Uuid>{first, second};
        EXPECT_EQ(index->order, expected);
        if (kind.error == 0) continue;
        EXPECT_TRUE(log.hasError("Failed to save notes: ", std::strerror(kind.error))) << log.all();
        EXPECT_EQ(entries(data.path()), (std::set<std::string>{"index.json", "notes"}));

        EXPECT_TRUE(store.flush());
        EXPECT_EQ(NoteIndex::decode(readFile(data / "index.json"))->order, (std::vector<Uuid>{second, first}));
    }
}

TEST_F(NoteStoreFaultTest, TrashingKeepsTheNoteFileUntilItsTextIsSafeInTheTrash) {
    std::vector<FaultKind> kinds(std::begin(faultKinds), std::end(faultKinds));
    // Removal is the last step of trashing, so this fault strikes when the text is already in the
    // trash and both files exist.
    kinds.push_back({"failed removal of the note file", Op::Remove, EIO});
    for (const FaultKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        testing::TemporaryDirectory data;
        NoteStore store(data.path(), scheduler, files);
        Uuid closed = store.notes()[0].id;
        store.createNote();
        store.update(closed, "saved\n");
        store.flush();
        store.update(closed, "latest\n");  // not saved yet: only the trash will hold it

        LogCapture log;
        std::filesystem::path noteFile = data / "notes" / (closed.string() + ".md");
        std::filesystem::path trashFile = data / "Trash" / (closed.string() + ".md");
        if (kind.operation == Op::Remove) {
            // Names the note file itself, since the "/Trash/" marker used for the other faults
            // would not match its path.
            files.inject({Op::Remove, EIO, noteFile.string()});
        } else {
            files.inject(aimed(kind, "/Trash/", "/Trash"));
        }
        store.close(closed);
        EXPECT_EQ(store.flush(), kind.error == 0);  // a note not yet trashed is not on disk as closed
        files.clear();
        if (kind.error == 0) {
            EXPECT_EQ(readFile(trashFile), "latest\n");
            EXPECT_FALSE(std::filesystem::exists(noteFile));
            continue;
        }
        EXPECT_TRUE(log.hasError("Failed to trash note: ", std::strerror(kind.error))) << log.all();
        // The file still holds the last saved text and not "latest", which shows that closing does
        // not write the note back to its old place.
        EXPECT_EQ(readFile(noteFile), "saved\n");
        // Whether the trash file exists depends on how far the step got, but if it does it must be
        // whole.
        if (std::filesystem::exists(trashFile)) {
            EXPECT_EQ(readFile(trashFile), "latest\n");
        }

        EXPECT_TRUE(store.flush());
        EXPECT_EQ(readFile(trashFile), "latest\n");
        EXPECT_FALSE(std::filesystem::exists(noteFile));
        // The retry ends with one file under the plain name, so a failed attempt leaves neither a
        // second copy nor a temporary file.
        EXPECT_EQ(entries(data / "Trash"), std::set<std::string>{closed.string() + ".md"});
    }
}

// A note file that fails to read loads empty; its bytes are kept in the trash before the new
// text replaces them, so an I/O error never turns into lost text.
TEST_F(NoteStoreFaultTest, ANoteThatFailsToReadIsKeptBeforeItIsReplaced) {
    Uuid id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    testing::writeFile(noteFile(id), "stored text\n");
    // Must come before the store is constructed, because the notes are read in its constructor.
    files.inject({Op::Read, EIO, id.string(), 0, 1});
    NoteStore store(dir.path(), scheduler, files);
    ASSERT_EQ(store.notes().size(), 1u);
    EXPECT_EQ(store.notes()[0].markdown, "");
    // Loading alone must not touch the file, even though the note appears empty in memory.
    EXPECT_EQ(readFile(noteFile(id)), "stored text\n");

    store.update(id, "typed\n");
    store.flush();
    EXPECT_EQ(readFile(noteFile(id)), "typed\n");
    // The suffix keeps these bytes apart from the name a closed note gets in the trash, so one
    // cannot overwrite the other.
    EXPECT_EQ(readFile(dir / "Trash" / (id.string() + ".md.original")), "stored text\n");
}

}  // namespace
}  // namespace inkslate
