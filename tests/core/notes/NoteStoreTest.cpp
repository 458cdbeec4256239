#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <thread>

#include "tests/core/FileHelpers.h"
#include "tests/core/LogCapture.h"
#include "tests/core/TemporaryDirectory.h"
#include "core/notes/NoteIndex.h"
#include "core/notes/NoteStore.h"
#include "platform/Log.h"
#include "platform/VirtualScheduler.h"

namespace inkslate {
namespace {

using testing::entries;
using testing::readFile;
using testing::writeFile;

// The file's creation time as the store reads it (birth time, else modification time).
std::pair<std::int64_t, std::uint32_t> creationTime(const std::filesystem::path& path) {
    struct statx info {};
    ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info);
    if (info.stx_mask & STATX_BTIME) return {info.stx_btime.tv_sec, info.stx_btime.tv_nsec};
    return {info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
}

// Creates files one after another so that each has a strictly later creation time than the
// one before: file systems stamp times from a coarse clock, so a file is made again until
// its stamp has moved on.
void createInOrder(const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
    std::pair<std::int64_t, std::uint32_t> previous{INT64_MIN, 0};
    for (const auto& [path, bytes] : files) {
        do {
            std::filesystem::remove(path);
            writeFile(path, bytes);
        } while (creationTime(path) <= previous);
        previous = creationTime(path);
    }
}

Uuid idFrom(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

class NoteStoreTest : public ::testing::Test {
protected:
    std::filesystem::path notesFolder() const { return dir.path() / "notes"; }
    std::filesystem::path noteFile(const Uuid& id) const { return notesFolder() / (id.string() + ".md"); }
    void writeIndex(const NoteIndex& index) { writeFile(dir / "index.json", index.encode()); }
    // Note files of these texts, ids from 1 on, listed in the index in that order.
    void writeNotes(const std::vector<std::string>& texts) {
        NoteIndex index;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            writeFile(noteFile(idFrom(static_cast<int>(i + 1))), texts[i]);
            index.order.push_back(idFrom(static_cast<int>(i + 1)));
        }
        writeIndex(index);
    }
    std::unique_ptr<NoteStore> open() {
        auto store = std::make_unique<NoteStore>(dir.path(), scheduler);
        store->onLocalChange = [this] { ++localChanges; };
        return store;
    }
    std::vector<std::string> titles(const NoteStore& store) const {
        std::vector<std::string> out;
        for (const Note& note : store.notes()) out.push_back(note.title);
        return out;
    }
    std::vector<Uuid> ids(const NoteStore& store) const {
        std::vector<Uuid> out;
        for (const Note& note : store.notes()) out.push_back(note.id);
        return out;
    }

    testing::TemporaryDirectory dir;
    VirtualScheduler scheduler;
    int localChanges = 0;
};

TEST_F(NoteStoreTest, NewDataDirectoryGetsOneSavedEmptyNote) {
    std::filesystem::path data = dir / "a" / "b";
    NoteStore store(data, scheduler);
    ASSERT_EQ(store.notes().size(), 1u);
    const Note& note = store.notes().front();
    EXPECT_EQ(note.markdown, "");
    EXPECT_EQ(note.title, "Untitled 1");
    EXPECT_EQ(store.currentID(), note.id);
    EXPECT_EQ(entries(data), (std::set<std::string>{"index.json", "notes"}));
    EXPECT_EQ(entries(data / "notes"), std::set<std::string>{note.id.string() + ".md"});
    EXPECT_EQ(readFile(store.fileURL(note.id)), "");
    NoteIndex expected{{note.id}, note.id, {{note.id.string(), "Untitled 1"}}};
    EXPECT_EQ(NoteIndex::decode(readFile(data / "index.json")), expected);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(NoteStoreTest, PathsOfTheDataDirectory) {
    auto store = open();
    Uuid id = *Uuid::parse("0a1b2c3d-4e5f-4789-abcd-ef0123456789");
    EXPECT_EQ(store->fileURL(id), dir.path() / "notes" / "0A1B2C3D-4E5F-4789-ABCD-EF0123456789.md");
    EXPECT_EQ(store->assetsDirectory(), dir.path() / "notes" / "assets");
    EXPECT_EQ(store->trashDirectory(), dir.path() / "Trash");
}

TEST_F(NoteStoreTest, LoadsIndexOrderThenUnlistedFilesByCreationDate) {
    // Created in this order: 3, 1, 4, 2. The index lists 2 and a note without a file.
    createInOrder({{noteFile(idFrom(3)), "three\n"},
                   {noteFile(idFrom(1)), "one\n"},
                   {noteFile(idFrom(4)), "four\n"},
                   {noteFile(idFrom(2)), "two\n"}});
    writeIndex({{idFrom(2), idFrom(9)}, idFrom(9), {{idFrom(2).string(), "Second"}, {idFrom(4).string(), "Four"}}});

    auto store = open();
    EXPECT_EQ(ids(*store), (std::vector<Uuid>{idFrom(2), idFrom(3), idFrom(1), idFrom(4)}));
    std::vector<std::string> fallbacks;
    for (const Note& note : store->notes()) fallbacks.push_back(note.fallbackTitle);
    // Positions count in the whole order; no uniqueness check against other titles.
    EXPECT_EQ(fallbacks, (std::vector<std::string>{"Second", "Untitled 2", "Untitled 3", "Four"}));
    EXPECT_EQ(titles(*store), (std::vector<std::string>{"two", "three", "one", "four"}));
    // currentTab names no loaded note: the first is selected.
    EXPECT_EQ(store->currentID(), idFrom(2));
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(NoteStoreTest, OnlyUuidNamedMdFilesAreNotes) {
    writeFile(notesFolder() / "readme.md", "x");
    writeFile(notesFolder() / (idFrom(1).string() + ".MD"), "x");
    writeFile(notesFolder() / (idFrom(2).string() + ".md.txt"), "x");
    writeFile(notesFolder() / "assets" / (idFrom(3).string() + ".md"), "x");
    std::filesystem::create_directories(notesFolder() / (idFrom(5).string() + ".md"));
    writeFile(noteFile(idFrom(4)), "real\n");
    writeIndex({{idFrom(4), idFrom(4)}, idFrom(4), {}});  // an id twice counts once

    auto store = open();
    EXPECT_EQ(ids(*store), std::vector<Uuid>{idFrom(4)});
    store->update(idFrom(4), "changed\n");
    store->flush();
    EXPECT_EQ(readFile(notesFolder() / "readme.md"), "x");
    EXPECT_EQ(readFile(notesFolder() / (idFrom(1).string() + ".MD")), "x");
}

TEST_F(NoteStoreTest, CorruptIndexLeavesFileUntilNextIndexSave) {
    createInOrder({{noteFile(idFrom(2)), "b\n"}, {noteFile(idFrom(1)), "a\n"}});
    writeFile(dir / "index.json", "{\"order\": [");
    auto store = open();
    EXPECT_EQ(ids(*store), (std::vector<Uuid>{idFrom(2), idFrom(1)}));
    EXPECT_EQ(store->currentID(), idFrom(2));
    store->update(idFrom(1), "a2\n");
    store->flush();
    EXPECT_EQ(readFile(dir / "index.json"), "{\"order\": [");
    store->select(idFrom(1));
    store->flush();
    EXPECT_EQ(NoteIndex::decode(readFile(dir / "index.json"))->currentTab, idFrom(1));
}

TEST_F(NoteStoreTest, LowerCaseFileIsRewrittenUnderCanonicalNameOnly) {
    std::string lower = "0a1b2c3d-4e5f-4789-abcd-ef0123456789";
    Uuid id = *Uuid::parse(lower);
    writeFile(notesFolder() / (lower + ".md"), "old\n");
    {
        auto store = open();
        ASSERT_EQ(ids(*store), std::vector<Uuid>{id});
        EXPECT_EQ(store->notes()[0].markdown, "old\n");
        store->update(id, "new\n");
        store->flush();
    }
    EXPECT_EQ(entries(notesFolder()), std::set<std::string>{id.string() + ".md"});
    auto reopened = open();
    ASSERT_EQ(reopened->notes().size(), 1u);
    EXPECT_EQ(reopened->notes()[0].markdown, "new\n");
}

TEST_F(NoteStoreTest, BothSpellingsOfOneIdLoadOnceAndNothingIsDeleted) {
    std::string lower = "0a1b2c3d-4e5f-4789-abcd-ef0123456789";
    Uuid id = *Uuid::parse(lower);
    writeFile(notesFolder() / (lower + ".md"), "lower\n");
    writeFile(noteFile(id), "upper\n");
    auto store = open();
    ASSERT_EQ(store->notes().size(), 1u);
    EXPECT_EQ(store->notes()[0].markdown, "upper\n");
    store->update(id, "edited\n");
    store->flush();
    EXPECT_EQ(readFile(notesFolder() / (lower + ".md")), "lower\n");
}

TEST_F(NoteStoreTest, InvalidUtf8FileIsKeptBeforeAnythingReplacesIt) {
    const std::string latin1 = "caf\xe9 au lait\n";
    writeFile(noteFile(idFrom(1)), latin1);
    writeFile(noteFile(idFrom(2)), "other \xff\n");
    writeIndex({{idFrom(1), idFrom(2)}, idFrom(1), {}});
    auto store = open();
    EXPECT_EQ(store->notes()[0].markdown, "");
    EXPECT_TRUE(store->isUnreadable(idFrom(1)));
    EXPECT_EQ(readFile(noteFile(idFrom(1))), latin1);  // load rewrites nothing
    // Only replacing the file ends it: a text handed to the note does not.
    store->update(idFrom(1), "first typed\n");
    EXPECT_TRUE(store->isUnreadable(idFrom(1)));

    store->update(idFrom(1), "typed over\n");
    store->close(idFrom(2));
    store->flush();
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "typed over\n");
    EXPECT_EQ(readFile(dir / "Trash" / (idFrom(1).string() + ".md.original")), latin1);
    EXPECT_EQ(readFile(dir / "Trash" / (idFrom(2).string() + ".md.original")), "other \xff\n");
    EXPECT_FALSE(std::filesystem::exists(noteFile(idFrom(2))));
}

// A file left zero-filled (as a power cut may leave it) or holding a NUL byte anywhere is no
// text, though NUL is valid UTF-8: the note loads empty and the bytes go to the trash.
TEST_F(NoteStoreTest, FileHoldingANulByteIsKeptLikeAnUnreadableOne) {
    const std::vector<std::string> files = {std::string(300, '\0'), std::string("first\n\0second\n", 14),
                                            std::string("last\n\0", 6)};
    writeNotes(files);
    auto store = open();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Uuid id = idFrom(static_cast<int>(i + 1));
        EXPECT_EQ(store->note(id)->markdown, "") << i;
        EXPECT_TRUE(store->isUnreadable(id)) << i;
        store->update(id, "typed\n");
    }
    store->flush();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Uuid id = idFrom(static_cast<int>(i + 1));
        EXPECT_EQ(readFile(noteFile(id)), "typed\n") << i;
        EXPECT_EQ(readFile(dir / "Trash" / (id.string() + ".md.original")), files[i]) << i;
    }
}

// The load checks ASCII a word at a time and the rest in full: a sequence is judged the same
// wherever it falls in a word, also cut off by the end of the text.
TEST_F(NoteStoreTest, TextIsCheckedAsUtf8WhereverASequenceFalls) {
    const std::vector<std::pair<std::string, bool>> sequences = {
        {"\xc3\xa9", true}, {"\xe2\x82\xac", true}, {"\xf0\x9f\x98\x80", true}, {"\xc3\xa9\xe2\x82\xac", true},
        {"\xff", false}, {"\x80", false}, {"\xc3", false}, {"\xc0\xaf", false}, {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false}, {"\xe2\x82", false}, {"\xc3\xa9\x80", false}};
    std::vector<std::string> texts;
    std::vector<bool> valid;
    for (const auto& [sequence, isValid] : sequences) {
        for (std::size_t before = 0; before < 10; ++before) {
            for (const std::string after : {"", "x", "tail of some length\n"}) {
                texts.push_back(std::string(before, 'a') + sequence + after);
                valid.push_back(isValid);
            }
        }
    }
    writeNotes(texts);
    auto store = open();
    ASSERT_EQ(store->notes().size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(store->notes()[i].markdown, valid[i] ? texts[i] : "") << i;
    }
}

TEST_F(NoteStoreTest, UnreadableFileIsKeptBeforeItIsReplaced) {
    // A note file that cannot be opened (here a link to nowhere; root reads past permissions).
    std::filesystem::create_directories(notesFolder());
    std::filesystem::create_symlink(dir / "elsewhere.md", noteFile(idFrom(1)));
    auto store = open();
    ASSERT_EQ(store->notes().size(), 1u);
    EXPECT_EQ(store->notes()[0].markdown, "");
    store->update(idFrom(1), "new text\n");
    store->flush();
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "new text\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "Trash" / (idFrom(1).string() + ".md.original")));
}

// Note files that are not regular files of a sane size, and an index that is a FIFO, neither
// hang nor exhaust memory: such notes load empty and their files go to the trash before
// anything replaces them.
TEST_F(NoteStoreTest, HostileNoteFilesLoadAsUnreadableAndAreKept) {
    std::filesystem::create_directories(notesFolder());
    ASSERT_EQ(::mkfifo(noteFile(idFrom(1)).c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", noteFile(idFrom(2)));
    std::ofstream(noteFile(idFrom(3))).close();
    std::filesystem::resize_file(noteFile(idFrom(3)), NoteStore::maxNoteBytes + 1);  // sparse
    writeFile(noteFile(idFrom(4)), "fine\n");
    ASSERT_EQ(::mkfifo((dir / "index.json").c_str(), 0644), 0);

    auto store = open();
    ASSERT_EQ(store->notes().size(), 4u);
    for (const Note& note : store->notes()) {
        EXPECT_EQ(note.markdown, note.id == idFrom(4) ? "fine\n" : "") << note.id.string();
        EXPECT_EQ(store->isUnreadable(note.id), note.id != idFrom(4)) << note.id.string();
    }
    for (int n : {1, 2, 3}) store->update(idFrom(n), "new " + std::to_string(n) + "\n");
    std::filesystem::remove(dir / "index.json");
    store->flush();
    for (int n : {1, 2, 3}) {
        EXPECT_FALSE(store->isUnreadable(idFrom(n)));
        EXPECT_EQ(readFile(noteFile(idFrom(n))), "new " + std::to_string(n) + "\n");
        EXPECT_TRUE(std::filesystem::exists(
            std::filesystem::symlink_status(dir / "Trash" / (idFrom(n).string() + ".md.original"))));
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "Trash" / (idFrom(3).string() + ".md.original")),
              NoteStore::maxNoteBytes + 1);
}

// The index names a new note only once its file is written.
TEST_F(NoteStoreTest, IndexNamesANewNoteOnlyOnceItsFileIsWritten) {
    auto store = open();
    Uuid first = store->notes()[0].id;
    Uuid added = store->createNote().id;
    std::filesystem::create_directory(noteFile(added));  // its file cannot be written
    store->flush();
    auto index = NoteIndex::decode(readFile(dir / "index.json"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->order, std::vector<Uuid>{first});
    EXPECT_FALSE(index->fallbackTitles.contains(added.string()));
    EXPECT_EQ(index->currentTab, std::nullopt);  // the selected note is the unwritten one

    std::filesystem::remove(noteFile(added));
    store->flush();
    index = NoteIndex::decode(readFile(dir / "index.json"));
    EXPECT_EQ(index->order, (std::vector<Uuid>{first, added}));
    EXPECT_EQ(index->currentTab, added);
}

TEST_F(NoteStoreTest, DebouncedSaveWritesOnlyWhatChanged) {
    writeFile(noteFile(idFrom(1)), "a\n");
    auto store = open();
    std::filesystem::remove(dir / "index.json");

    store->update(idFrom(1), "b\n");
    scheduler.advance(0.3);
    store->update(idFrom(1), "c\n");
    scheduler.advance(0.49);
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "a\n");
    scheduler.advance(0.01);
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "c\n");
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    // A text change does not write the index.
    EXPECT_FALSE(std::filesystem::exists(dir / "index.json"));
    EXPECT_EQ(localChanges, 2);
}

TEST_F(NoteStoreTest, SameTextSchedulesNothingAndFlushWritesAtOnce) {
    writeFile(noteFile(idFrom(1)), "caf\u00e9\n");
    auto store = open();
    int notifications = 0;
    Subscription subscription = store->notesChanged.connect([&] { ++notifications; });
    const std::uint64_t revision = store->notes()[0].revision;
    store->update(idFrom(1), "cafe\u0301\n");
    store->update(idFrom(2), "no such note\n");
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_EQ(localChanges, 0);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(store->notes()[0].revision, revision);

    // A new text comes with a new revision, which tells readers that kept what they read of
    // the old one to read again.
    store->update(idFrom(1), "# Heading\n");
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(store->notes()[0].title, "Heading");
    EXPECT_NE(store->notes()[0].revision, revision);
    store->flush();
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "# Heading\n");
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(NoteStoreTest, CreateNoteTakesFirstFreeUntitledNumber) {
    writeFile(noteFile(idFrom(1)), "x\n");
    writeFile(noteFile(idFrom(2)), "y\n");
    writeIndex({{idFrom(1), idFrom(2)}, idFrom(1), {{idFrom(1).string(), "Untitled 2"}, {idFrom(2).string(), "Untitled 3"}}});
    auto store = open();
    Note created = store->createNote();
    EXPECT_EQ(created.fallbackTitle, "Untitled 4");
    EXPECT_EQ(created.title, "Untitled 4");
    EXPECT_EQ(store->currentID(), created.id);
    EXPECT_EQ(store->notes().back().id, created.id);
    EXPECT_EQ(localChanges, 1);
    scheduler.advance(0.5);
    EXPECT_EQ(readFile(noteFile(created.id)), "");
    EXPECT_EQ(NoteIndex::decode(readFile(dir / "index.json"))->order.back(), created.id);
}

TEST_F(NoteStoreTest, AppendNoteKeepsSelection) {
    writeFile(noteFile(idFrom(1)), "x\n");
    auto store = open();
    Note appended = store->appendNote("# Remote\n");
    EXPECT_EQ(store->currentID(), idFrom(1));
    EXPECT_EQ(store->notes().back().id, appended.id);
    EXPECT_EQ(appended.markdown, "# Remote\n");
    EXPECT_EQ(appended.title, "Remote");
    EXPECT_EQ(localChanges, 2);
    scheduler.advance(0.5);
    EXPECT_EQ(readFile(noteFile(appended.id)), "# Remote\n");
    EXPECT_EQ(NoteIndex::decode(readFile(dir / "index.json"))->order,
              (std::vector<Uuid>{idFrom(1), appended.id}));
}

TEST_F(NoteStoreTest, ClosingTheOnlyNoteLeavesANewEmptyOne) {
    writeFile(noteFile(idFrom(1)), "keep me\n");
    auto store = open();
    store->close(idFrom(1));
    ASSERT_EQ(store->notes().size(), 1u);
    EXPECT_EQ(store->notes()[0].fallbackTitle, "Untitled 1");
    EXPECT_EQ(store->currentID(), store->notes()[0].id);
    EXPECT_EQ(localChanges, 2);
    EXPECT_EQ(readFile(dir / "Trash" / (idFrom(1).string() + ".md")), "keep me\n");
    EXPECT_FALSE(std::filesystem::exists(noteFile(idFrom(1))));
}

TEST_F(NoteStoreTest, ClosingKeepsAValidSelection) {
    for (int i = 1; i <= 4; ++i) writeFile(noteFile(idFrom(i)), std::to_string(i) + "\n");
    writeIndex({{idFrom(1), idFrom(2), idFrom(3), idFrom(4)}, idFrom(2), {}});
    auto store = open();
    store->close(idFrom(2));  // selected in the middle: the next one
    EXPECT_EQ(store->currentID(), idFrom(3));
    store->close(idFrom(1));  // not selected: selection stays
    EXPECT_EQ(store->currentID(), idFrom(3));
    store->select(idFrom(4));
    store->close(idFrom(4));  // selected last: the new last one
    EXPECT_EQ(store->currentID(), idFrom(3));
    EXPECT_EQ(ids(*store), std::vector<Uuid>{idFrom(3)});
}

TEST_F(NoteStoreTest, TrashKeepsOnlyTextThatExisted) {
    writeFile(noteFile(idFrom(1)), "");
    auto store = open();
    store->close(idFrom(1));  // empty: file removed, nothing in the trash
    EXPECT_FALSE(std::filesystem::exists(noteFile(idFrom(1))));
    EXPECT_TRUE(entries(dir / "Trash").empty());

    Note fresh = store->createNote();
    store->update(fresh.id, "never saved\n");
    store->close(fresh.id);
    store->flush();
    EXPECT_EQ(readFile(dir / "Trash" / (fresh.id.string() + ".md")), "never saved\n");
    EXPECT_FALSE(std::filesystem::exists(noteFile(fresh.id)));
}

TEST_F(NoteStoreTest, SelectionAndMoves) {
    for (int i = 1; i <= 3; ++i) writeFile(noteFile(idFrom(i)), std::to_string(i) + "\n");
    writeIndex({{idFrom(1), idFrom(2), idFrom(3)}, idFrom(1), {}});
    auto store = open();
    int selections = 0;
    Subscription subscription = store->currentIDChanged.connect([&] { ++selections; });

    store->selectAdjacent(-1);
    EXPECT_EQ(store->currentID(), idFrom(3));
    store->selectAdjacent(1);
    EXPECT_EQ(store->currentID(), idFrom(1));
    store->selectAdjacent(9);
    EXPECT_EQ(store->currentID(), idFrom(1));
    store->select(std::ptrdiff_t{3});
    store->select(std::ptrdiff_t{-1});
    store->select(idFrom(7));
    EXPECT_EQ(store->currentID(), idFrom(1));
    EXPECT_EQ(selections, 2);
    EXPECT_EQ(localChanges, 0);

    store->move(idFrom(3), -5);
    EXPECT_EQ(ids(*store), (std::vector<Uuid>{idFrom(3), idFrom(1), idFrom(2)}));
    store->move(idFrom(3), 1000);
    EXPECT_EQ(ids(*store), (std::vector<Uuid>{idFrom(1), idFrom(2), idFrom(3)}));
    EXPECT_EQ(store->currentID(), idFrom(1));
    scheduler.runUntilIdle();

    std::filesystem::remove(dir / "index.json");
    store->move(idFrom(2), 1);  // its own position: still saves the index and raises
    EXPECT_EQ(localChanges, 3);
    scheduler.runUntilIdle();
    EXPECT_EQ(NoteIndex::decode(readFile(dir / "index.json"))->order,
              (std::vector<Uuid>{idFrom(1), idFrom(2), idFrom(3)}));
}

TEST_F(NoteStoreTest, OneUnwritableNoteDoesNotBlockTheOthers) {
    auto sink = std::make_shared<CapturingLogSink>();
    auto previous = Log::setSink(sink);
    writeFile(noteFile(idFrom(1)), "a\n");
    writeFile(noteFile(idFrom(2)), "b\n");
    writeIndex({{idFrom(1), idFrom(2)}, idFrom(1), {}});
    auto store = open();
    // A folder where the note file belongs makes its write fail, even for root.
    std::filesystem::remove(noteFile(idFrom(1)));
    std::filesystem::create_directory(noteFile(idFrom(1)));
    store->update(idFrom(1), "a2\n");
    store->update(idFrom(2), "b2\n");
    store->select(idFrom(2));
    scheduler.advance(0.5);
    Log::setSink(previous);

    EXPECT_EQ(readFile(noteFile(idFrom(2))), "b2\n");
    EXPECT_EQ(NoteIndex::decode(readFile(dir / "index.json"))->currentTab, idFrom(2));
    auto records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].category, "NoteStore");
    EXPECT_TRUE(records[0].message.starts_with("Failed to save notes: ")) << records[0].message;

    // Once the way is clear, the next save writes it.
    std::filesystem::remove(noteFile(idFrom(1)));
    store->flush();
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "a2\n");
}

// Many changed notes go in batches, each synced to disk once, and can be written a slice at a
// time; a note that cannot be written fails only itself, also inside a batch.
TEST_F(NoteStoreTest, ManyChangedNotesAreWrittenInSlicesAndOneUnwritableBlocksNone) {
    auto sink = std::make_shared<CapturingLogSink>();
    auto previous = Log::setSink(sink);
    std::vector<Uuid> order;
    for (int n = 1; n <= 40; ++n) {
        writeFile(noteFile(idFrom(n)), "old\n");
        order.push_back(idFrom(n));
    }
    writeIndex({order, idFrom(1), {}});
    auto store = open();
    std::filesystem::remove(noteFile(idFrom(7)));
    std::filesystem::create_directory(noteFile(idFrom(7)));
    for (const Uuid& id : order) store->update(id, "new " + id.string() + "\n");

    EXPECT_TRUE(store->saveNotesFor(std::chrono::milliseconds(0)));  // one batch, then a turn
    int written = 0;
    for (const Uuid& id : order) written += readFile(noteFile(id)) != "old\n" ? 1 : 0;
    EXPECT_GE(written, 24);
    EXPECT_LT(written, 40);
    EXPECT_FALSE(store->saveNotesFor(std::chrono::milliseconds(0)));
    Log::setSink(previous);

    for (const Uuid& id : order) {
        if (id == idFrom(7)) continue;
        EXPECT_EQ(readFile(noteFile(id)), "new " + id.string() + "\n");
    }
    EXPECT_EQ(sink->records().size(), 1u);
    EXPECT_FALSE(store->flush());  // note 7 still waits
    std::filesystem::remove(noteFile(idFrom(7)));
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(readFile(noteFile(idFrom(7))), "new " + idFrom(7).string() + "\n");
}

// A held delayed save waits until the hold is let go; flush writes at once all the same.
TEST_F(NoteStoreTest, AHeldDelayedSaveRunsOnceLetGo) {
    writeFile(noteFile(idFrom(1)), "a\n");
    auto store = open();
    auto hold = store->holdDelayedSave();
    store->update(idFrom(1), "b\n");
    scheduler.advance(5);
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "a\n");
    hold.reset();
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "b\n");

    hold = store->holdDelayedSave();
    store->update(idFrom(1), "c\n");
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "c\n");
    store.reset();
    hold.reset();  // outliving its store does nothing
}

// Another program's edit of a note file survives the store's next save or close: that version
// goes to the trash under a name of its own, and every later one under a new name.
TEST_F(NoteStoreTest, AnOutsideChangeIsKeptInTheTrashBeforeTheStoreWritesOverIt) {
    writeFile(noteFile(idFrom(1)), "a\n");
    writeFile(noteFile(idFrom(2)), "to close\n");
    writeIndex({{idFrom(1), idFrom(2)}, idFrom(1), {}});
    auto store = open();
    const std::filesystem::path trash = dir / "Trash";
    const std::string kept = idFrom(1).string() + ".md.outside-change";
    testing::LogCapture log;

    writeFile(noteFile(idFrom(1)), "edited elsewhere\n");
    store->update(idFrom(1), "typed here\n");
    store->flush();
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "typed here\n");
    EXPECT_EQ(readFile(trash / kept), "edited elsewhere\n");
    EXPECT_NE(log.all().find("Kept an outside change to " + noteFile(idFrom(1)).string() + " in Trash"),
              std::string::npos);

    // The store's own write is no outside change; a second outside edit gets a name of its own.
    store->update(idFrom(1), "typed again\n");
    store->flush();
    EXPECT_EQ(entries(trash), std::set<std::string>{kept});
    writeFile(noteFile(idFrom(1)), "edited elsewhere again\n");
    store->update(idFrom(1), "typed a third time\n");
    store->flush();
    EXPECT_EQ(readFile(trash / kept), "edited elsewhere\n");
    EXPECT_EQ(readFile(trash / (kept + "-2")), "edited elsewhere again\n");

    // Closing a note removes its file: an outside edit of it is kept all the same.
    writeFile(noteFile(idFrom(2)), "closed elsewhere\n");
    store->close(idFrom(2));
    EXPECT_EQ(readFile(trash / (idFrom(2).string() + ".md")), "to close\n");
    EXPECT_EQ(readFile(trash / (idFrom(2).string() + ".md.outside-change")), "closed elsewhere\n");
}

// A note file touched but not changed, after the store read it or after it wrote it, is no
// outside change, whether the store then writes or removes it.
TEST_F(NoteStoreTest, ATouchedButUnchangedNoteFileIsNoOutsideChange) {
    writeFile(noteFile(idFrom(1)), "a\n");
    writeFile(noteFile(idFrom(2)), "kept\n");
    auto store = open();
    auto touch = [&](int n) {
        std::filesystem::last_write_time(noteFile(idFrom(n)),
                                         std::filesystem::last_write_time(noteFile(idFrom(n))) + std::chrono::hours(1));
    };
    touch(1);
    store->update(idFrom(1), "b\n");
    store->flush();
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "b\n");
    touch(1);
    store->update(idFrom(1), "c\n");
    store->flush();
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "c\n");
    touch(1);
    touch(2);
    store->close(idFrom(1));
    store->close(idFrom(2));
    EXPECT_EQ(entries(dir / "Trash"), (std::set<std::string>{idFrom(1).string() + ".md", idFrom(2).string() + ".md"}));
}

// What another program puts where a note file was is moved aside, never opened: a FIFO does
// not block the save, a link is kept as a link (its target untouched), a folder stays where it
// is (the write fails and is tried again).
TEST_F(NoteStoreTest, LinksAndFifosPutWhereANoteFileWasAreKeptUnopened) {
    for (int n = 1; n <= 4; ++n) writeFile(noteFile(idFrom(n)), "note " + std::to_string(n) + "\n");
    writeIndex({{idFrom(1), idFrom(2), idFrom(3), idFrom(4)}, idFrom(1), {}});
    auto store = open();
    writeFile(dir / "elsewhere.md", "someone else's file\n");
    std::filesystem::remove(noteFile(idFrom(1)));
    ASSERT_EQ(::mkfifo(noteFile(idFrom(1)).c_str(), 0644), 0);
    std::filesystem::remove(noteFile(idFrom(2)));
    std::filesystem::create_symlink(dir / "elsewhere.md", noteFile(idFrom(2)));
    std::filesystem::remove(noteFile(idFrom(3)));
    std::filesystem::create_symlink("/dev/zero", noteFile(idFrom(3)));
    std::filesystem::remove(noteFile(idFrom(4)));
    std::filesystem::create_directory(noteFile(idFrom(4)));

    for (int n = 1; n <= 4; ++n) store->update(idFrom(n), "new " + std::to_string(n) + "\n");
    store->flush();
    auto keptAs = [&](int n) { return dir / "Trash" / (idFrom(n).string() + ".md.outside-change"); };
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(readFile(noteFile(idFrom(n))), "new " + std::to_string(n) + "\n");
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(keptAs(1))));
    EXPECT_EQ(std::filesystem::read_symlink(keptAs(2)), dir / "elsewhere.md");
    EXPECT_EQ(readFile(dir / "elsewhere.md"), "someone else's file\n");
    EXPECT_EQ(std::filesystem::read_symlink(keptAs(3)), "/dev/zero");
    EXPECT_TRUE(std::filesystem::is_directory(noteFile(idFrom(4))));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(keptAs(4))));

    std::filesystem::remove(noteFile(idFrom(4)));
    store->flush();
    EXPECT_EQ(readFile(noteFile(idFrom(4))), "new 4\n");
}

TEST_F(NoteStoreTest, PendingSaveOfADestroyedStoreDoesNothing) {
    writeFile(noteFile(idFrom(1)), "a\n");
    {
        auto store = open();
        store->update(idFrom(1), "b\n");
    }
    scheduler.runUntilIdle();
    EXPECT_EQ(readFile(noteFile(idFrom(1))), "a\n");
}

}  // namespace
}  // namespace inkslate

namespace inkslate {
namespace {

TEST(NoteStoreDeathTest, UseFromAnotherThreadStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TemporaryDirectory dir;
    VirtualScheduler scheduler;
    NoteStore store(dir.path(), scheduler);
    EXPECT_DEATH(std::thread([&] { store.createNote(); }).join(),
                 "invariant broken: NoteStore used from a thread other than the one that created it");
}

}  // namespace
}  // namespace inkslate
