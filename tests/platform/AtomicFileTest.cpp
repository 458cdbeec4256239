/*
 * Checks that replacing a file leaves either the old bytes or the new ones, never a mixture, and
 * leaves no temporary file behind. The tests work in a folder named after the process id, write
 * through AtomicFile, and read back through the real file system, so injected faults cannot
 * disturb the checks. Failures come from FaultyFileSystem, which is handed to the write as its
 * file system. Single writes come first, then writeMany, and last prepareMany, whose caller does
 * the renames itself.
 */
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Utf.h"
#include "tests/platform/FaultyFileSystem.h"

using namespace inkslate;
using inkslate::testing::FaultyFileSystem;

namespace {

// The limit of 1 << 20 bytes is far above the largest content written here, which is 100001 bytes.
Result<std::string> readBack(const std::filesystem::path& path) { return FileSystem::posix().readWhole(path, 1 << 20); }

// Counts hidden names too, so a leftover temporary file, whose name starts with a dot, shows up as
// one entry too many.
std::size_t entryCount(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

}  // namespace

TEST(AtomicFile, ReplacesWholeAndReportsFailure) {
    auto folder = std::filesystem::temp_directory_path() / ("atomic-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto path = folder / "note.md";
    ASSERT_TRUE(AtomicFile::write(path, "first").has_value());
    ASSERT_TRUE(AtomicFile::write(path, "second").has_value());
    EXPECT_EQ(readBack(path).value(), "second");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);  // no leftovers
    // The parent folder does not exist and is not created by the write; the error has to name the
    // path so that the cause can be found.
    auto failed = AtomicFile::write(folder / "missing" / "x.md", "x");
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("missing"), std::string::npos);
    EXPECT_FALSE(readBack(folder / "absent").has_value());
    std::filesystem::remove_all(folder);
}

// Forces a clash of temporary names. The fork copies the state the names are drawn from, so the
// child's failed write reveals the name the parent will try next; the test then occupies that name
// and writes.
TEST(AtomicFile, ATakenTemporaryNameIsNoFailure) {
    auto folder = std::filesystem::temp_directory_path() / ("atomic-taken-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Must come before the fork: if no name had been drawn yet, parent and child could each start
    // a sequence of their own and the names would not match.
    ASSERT_TRUE(AtomicFile::write(folder / "warm.md", "x").has_value());  // names drawn from here on

    // A forked child draws the name this process draws next; its failed write names it.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The missing folder makes the create fail, and its error text carries the temporary name.
        // The child then leaves through _exit, which skips the exit handlers and buffered output
        // it inherited from the test process.
        auto failed = AtomicFile::write(folder / "missing" / "note.md", "x");
        std::string message = failed ? std::string() : failed.error().describe();
        ssize_t written = ::write(ends[1], message.data(), message.size());
        ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string message;
    char buffer[512];
    // The read reports the end only when no write end is open, which is why the parent closed its
    // own copy first. Draining the pipe before waiting also means that the child cannot block on a
    // full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto start = message.find(".note.md.tmp-");
    ASSERT_NE(start, std::string::npos) << message;
    // The name runs from its leading dot up to the colon that comes before the system's reason.
    std::string leftoverName = message.substr(start, message.find(':', start) - start);

    // As if a killed writer had left that name behind.
    std::ofstream(folder / leftoverName) << "left over";
    // The first name drawn is now taken. The write has to go on with another one, and must not
    // reuse or delete the file it found.
    auto written = AtomicFile::write(folder / "note.md", "saved");
    ASSERT_TRUE(written.has_value()) << written.error().describe();
    EXPECT_EQ(readBack(folder / "note.md").value(), "saved");
    EXPECT_EQ(readBack(folder / leftoverName).value(), "left over");
    std::filesystem::remove_all(folder);
}

// Every step of an atomic write failing in turn: the old bytes stay whole (or, when only the
// folder's sync failed, the new bytes are whole in place), the error carries the system's
// reason, no temporary file is left, and the same write succeeds once the fault clears.
TEST(AtomicFile, AFaultAtAnyStepKeepsTheOldBytesWholeAndReportsWhy) {
    using Op = FaultyFileSystem::Operation;
    struct Case {
        const char* name;
        // Faults are tried in this order. In the short write case the first one has times 1: it
        // halves one write and is then used up, so the next write falls through to the second and
        // fails with ENOSPC.
        std::vector<FaultyFileSystem::Fault> faults;  // the last one fails the write
        // False only for the folder's sync, which runs after the rename, when the new bytes are
        // already in place.
        bool failsBeforeReplacing;
    };
    const Case cases[] = {
        {"no space on write", {{Op::Write, ENOSPC}}, true},
        {"no space after a short write", {{Op::Write, 0, "", 0, 1}, {Op::Write, ENOSPC}}, true},
        {"create refused", {{Op::Create, EACCES}}, true},
        {"fsync of the file", {{Op::SyncFile, EIO}}, true},
        {"close", {{Op::Close, EIO}}, true},
        {"rename", {{Op::Rename, EIO}}, true},
        {"fsync of the folder", {{Op::SyncFolder, EIO}}, false},
    };
    auto folder = std::filesystem::temp_directory_path() / ("atomic-faults-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto path = folder / "note.md";
    const std::string old = "old text\n";
    const std::string fresh = std::string(100000, 'n') + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from the old bytes, written through the real file system, because the
        // previous round ended with the new ones.
        ASSERT_TRUE(AtomicFile::write(path, old));
        FaultyFileSystem faulty;
        for (const auto& fault : c.faults) faulty.inject(fault);
        auto written = AtomicFile::write(path, fresh, faulty);
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().describe().find(std::strerror(c.faults.back().error)), std::string::npos)
            << written.error().describe();
        EXPECT_EQ(readBack(path).value(), c.failsBeforeReplacing ? old : fresh);
        EXPECT_EQ(entryCount(folder), 1u);
        // The same file system object is used again, so the retry shows that the failed write left
        // nothing behind that blocks the next one.
        faulty.clear();
        ASSERT_TRUE(AtomicFile::write(path, fresh, faulty));
        EXPECT_EQ(readBack(path).value(), fresh);
    }
    std::filesystem::remove_all(folder);
}

TEST(AtomicFile, ShortWritesStillWriteEveryByte) {
    auto folder = std::filesystem::temp_directory_path() / ("atomic-short-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    FaultyFileSystem faulty;
    // Error 0 makes a write short, and times stays at -1, so it happens on every call. The text
    // has 23890 bytes; if each call offers all that remains, the rest shrinks to 11945, 5972 and
    // so on, and is gone after 15 calls, well above the 5 asked for below.
    faulty.inject({FaultyFileSystem::Operation::Write, 0});  // every write takes half
    std::string text;
    for (int i = 0; i < 5000; ++i) text += std::to_string(i) + ",";
    ASSERT_TRUE(AtomicFile::write(folder / "note.md", text, faulty));
    EXPECT_GT(faulty.injected(), 5);
    EXPECT_EQ(readBack(folder / "note.md").value(), text);
    std::filesystem::remove_all(folder);
}

// A name as long as the file system takes must not get a temporary name it refuses, and the
// temporary name is never longer than the name written (nor cut inside a character).
TEST(AtomicFile, TemporaryNamesFitWhereverTheNameFits) {
    auto folder = std::filesystem::temp_directory_path() / ("atomic-long-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // One single-byte letter and 120 two-byte ones make 241 bytes. The leading "a" puts the start
    // of each umlaut at an odd offset, so a cut at an even offset would split a character.
    std::string umlauts = "a";
    for (int i = 0; i < 120; ++i) umlauts += "\xc3\xbc";
    // The names are 244, 255, 245 and 7 bytes long; 255 is the usual limit for one name on Linux
    // file systems.
    for (const std::string& name : {std::string(240, 'n') + ".png", std::string(251, 'm') + ".png", umlauts + ".png",
                                    std::string("note.md")}) {
        SCOPED_TRACE(name.size());
        auto written = AtomicFile::write(folder / name, "bytes");
        ASSERT_TRUE(written.has_value()) << written.error().describe();
        EXPECT_EQ(readBack(folder / name).value(), "bytes");

        // The temporary name, as a refused create reports it.
        FaultyFileSystem faulty;
        faulty.inject({FaultyFileSystem::Operation::Create, EACCES});
        auto refused = AtomicFile::write(folder / name, "other", faulty);
        ASSERT_FALSE(refused.has_value());
        const std::string message = refused.error().describe();
        const std::size_t start = message.find(folder.string() + "/.");
        ASSERT_NE(start, std::string::npos) << message;
        const std::size_t nameStart = start + folder.string().size() + 1;
        // The 21 characters are the five of ".tmp-" and the sixteen that follow it.
        const std::string temporary = message.substr(nameStart, message.find(".tmp-", nameStart) + 21 - nameStart);
        // A short name such as note.md has no room for the added part, so up to 64 bytes are
        // accepted there; a longer name sets the limit itself.
        EXPECT_LE(temporary.size(), std::max<std::size_t>(name.size(), 64)) << temporary;
        EXPECT_TRUE(isValidUtf8(temporary)) << temporary;
    }
    EXPECT_EQ(entryCount(folder), 4u);
    std::filesystem::remove_all(folder);
}

// The counts show the order of the steps. A fault while writing, closing or syncing any file
// replaces none, so all files are prepared before the first rename. When the rename of b fails, a
// is already new and c is still old. A failed folder sync comes after all three renames, so the
// call reports an error although every file holds the new bytes.
TEST(AtomicFile, WritingManyKeepsEachFileWholeAndStopsAtTheFirstFault) {
    using Op = FaultyFileSystem::Operation;
    struct Case {
        const char* name;
        std::vector<FaultyFileSystem::Fault> faults;
        std::size_t replaced;  // files that hold the new bytes afterwards, from the first
    };
    const Case cases[] = {
        {"no fault", {}, 3},
        {"no space on the second write", {{Op::Write, ENOSPC, "b.plait"}}, 0},
        {"close", {{Op::Close, EIO, "c.plait"}}, 0},
        {"sync of the file system", {{Op::SyncFileSystem, EIO}}, 0},
        {"the second rename", {{Op::Rename, EIO, "b.plait"}}, 1},
        {"sync of the folder", {{Op::SyncFolder, EIO}}, 3},
    };
    auto folder = std::filesystem::temp_directory_path() / ("atomic-many-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::vector<std::filesystem::path> paths = {folder / "a.plait", folder / "b.plait", folder / "c.plait"};
    const std::string fresh = std::string(100000, 'n');
    std::vector<std::pair<std::filesystem::path, std::string_view>> files;
    // The list holds views, not copies, so fresh must live as long as it is used.
    for (const auto& path : paths) files.emplace_back(path, fresh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& path : paths) ASSERT_TRUE(AtomicFile::write(path, "old"));
        FaultyFileSystem faulty;
        for (const auto& fault : c.faults) faulty.inject(fault);
        auto written = AtomicFile::writeMany(files, faulty);
        EXPECT_EQ(written.has_value(), c.faults.empty());
        for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(readBack(paths[i]).value(), i < c.replaced ? fresh : "old");
        EXPECT_EQ(entryCount(folder), paths.size());  // no temporary file left behind
    }
    std::filesystem::remove_all(folder);
}

// The first half of writeMany: the temporary files hold the new bytes and the targets are
// untouched until the caller renames them; a fault leaves no temporary file. One file is synced
// alone, several with one sync of the file system.
TEST(AtomicFile, PreparingManyLeavesTheTargetsAndOnFailureNoTemporaryFile) {
    using Op = FaultyFileSystem::Operation;
    auto folder = std::filesystem::temp_directory_path() / ("atomic-prepare-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::vector<std::filesystem::path> paths = {folder / "a.md", folder / "b.md"};
    for (const auto& path : paths) ASSERT_TRUE(AtomicFile::write(path, "old"));
    const std::vector<std::string> bytes = {"new a", "new b"};
    std::vector<std::pair<std::filesystem::path, std::string_view>> files;
    for (std::size_t i = 0; i < paths.size(); ++i) files.emplace_back(paths[i], bytes[i]);

    auto prepared = AtomicFile::prepareMany(files);
    ASSERT_TRUE(prepared.has_value());
    ASSERT_EQ(prepared->size(), 2u);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(readBack(paths[i]).value(), "old");
        // The temporary file lies beside its target, so the rename stays within one file system.
        EXPECT_EQ((*prepared)[i].parent_path(), folder);
        EXPECT_EQ(readBack((*prepared)[i]).value(), bytes[i]);
        ASSERT_TRUE(FileSystem::posix().rename((*prepared)[i], paths[i]));
        EXPECT_EQ(readBack(paths[i]).value(), bytes[i]);
    }

    struct Case {
        const char* name;
        FaultyFileSystem::Fault fault;
        std::size_t files;
    };
    const Case cases[] = {
        {"no space on the second file", {Op::Write, ENOSPC, "b.md"}, 2},
        {"sync of the file system", {Op::SyncFileSystem, EIO}, 2},
        {"sync of the one file", {Op::SyncFile, EIO}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyFileSystem faulty;
        faulty.inject(c.fault);
        // Taking only the first file selects the path where that file is synced alone; there a
        // SyncFile fault must be what stops it. Both targets exist already, so two entries mean
        // that no temporary file stayed.
        EXPECT_FALSE(AtomicFile::prepareMany(std::span(files).first(c.files), faulty).has_value());
        EXPECT_EQ(entryCount(folder), paths.size());
    }
    std::filesystem::remove_all(folder);
}
