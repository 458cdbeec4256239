/*
 * Exercises the POSIX file system on a real temporary folder, with links, FIFOs, a device and a
 * sparse file made beside it through the standard library and system calls. The fixture gives each
 * test a fresh folder and removes it afterwards. Failures come back as values, so the tests
 * compare error().code with a std::errc value. Together the expectations fix where a link is
 * followed (reading, creating folders, status on request) and where it is not (listing, removing,
 * locking).
 */
#include "platform/PosixFileSystem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace inkslate;

namespace {

class PosixFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test binaries that run at the same time, and tests within
        // one binary, out of each other's folders.
        folder = std::filesystem::temp_directory_path() /
                 ("posix-fs-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so remains of a run that ended before TearDown are cleared
        // first.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    FileSystem& files = FileSystem::posix();
    std::filesystem::path folder;
};

// Only regular files are read, and only up to the limit: a FIFO would block forever, a device
// never ends, and a huge file would exhaust memory.
TEST_F(PosixFileSystemTest, ReadsOnlyRegularFilesWithinTheLimit) {
    std::ofstream(folder / "note.md") << "hello";
    std::filesystem::create_symlink(folder / "note.md", folder / "link.md");
    ASSERT_EQ(::mkfifo((folder / "fifo.md").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero.md");
    // The left side of the comma creates the file, the right side names it for resize_file, which
    // stretches it to 2^40 bytes. The stream is still open then but has written nothing, so
    // closing it leaves the size alone.
    std::filesystem::resize_file((std::ofstream(folder / "huge.md"), folder / "huge.md"), 1ull << 40);  // sparse

    // The limit is inclusive: five bytes pass with a limit of 5 and fail with 4 below.
    EXPECT_EQ(files.readWhole(folder / "note.md", 5).value(), "hello");
    EXPECT_EQ(files.readWhole(folder / "link.md", 100).value(), "hello");
    EXPECT_EQ(files.readWhole(folder / "note.md", 4).error().code, std::errc::file_too_large);
    EXPECT_EQ(files.readWhole(folder / "huge.md", 1 << 20).error().code, std::errc::file_too_large);
    for (const char* name : {"fifo.md", "zero.md"}) {
        // zero.md is a link, so the refusal has to judge what the link leads to, not the link
        // itself.
        auto refused = files.readWhole(folder / name, 1 << 20);
        ASSERT_FALSE(refused) << name;
        EXPECT_NE(refused.error().describe().find("not a regular file"), std::string::npos);
    }
    EXPECT_FALSE(files.readWhole(folder, 1 << 20));
    EXPECT_EQ(files.readWhole(folder / "absent.md", 10).error().code, std::errc::no_such_file_or_directory);
}

TEST_F(PosixFileSystemTest, ListsEntriesWithTheirOwnKind) {
    std::ofstream(folder / "a.md") << "a";
    std::filesystem::create_directory(folder / "assets");
    std::filesystem::create_symlink(folder / "assets", folder / "link");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    std::map<std::string, FileSystem::Kind> kinds;
    auto listed = files.list(folder);
    ASSERT_TRUE(listed);
    // A map makes the comparison independent of the order in which the system lists entries.
    for (const auto& entry : *listed) kinds[entry.name] = entry.kind;
    using K = FileSystem::Kind;
    EXPECT_EQ(kinds, (std::map<std::string, K>{
                         {"a.md", K::Regular}, {"assets", K::Folder}, {"link", K::SymbolicLink}, {"fifo", K::Other}}));
    // The flag decides whether the link is followed: true reports the folder behind it, false the
    // link.
    EXPECT_EQ(files.status(folder / "link", true).value().kind, K::Folder);
    EXPECT_EQ(files.status(folder / "link", false).value().kind, K::SymbolicLink);
}

// Removing a tree removes links, never what they point to; creating folders goes through a
// link to a folder.
TEST_F(PosixFileSystemTest, RemoveAllDoesNotFollowLinksAndCreateFoldersDoes) {
    std::filesystem::create_directories(folder / "outside");
    std::ofstream(folder / "outside" / "keep.md") << "keep";
    std::filesystem::create_directories(folder / "tree" / "deep");
    std::ofstream(folder / "tree" / "deep" / "x.md") << "x";
    std::filesystem::create_directory_symlink(folder / "outside", folder / "tree" / "link");
    ASSERT_TRUE(files.removeAll(folder / "tree"));
    EXPECT_FALSE(std::filesystem::exists(folder / "tree"));
    EXPECT_TRUE(std::filesystem::exists(folder / "outside" / "keep.md"));
    EXPECT_TRUE(files.removeAll(folder / "tree"));  // already gone

    std::filesystem::create_directory_symlink(folder / "outside", folder / "alias");
    ASSERT_TRUE(files.createFolders(folder / "alias" / "a" / "b"));
    // The new folders appear under the link's target, which shows that alias was passed through
    // and not replaced.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "outside" / "a" / "b"));
    std::ofstream(folder / "file") << "";
    // An existing path is not enough for success: it has to be a folder.
    EXPECT_EQ(files.createFolders(folder / "file").error().code, std::errc::not_a_directory);
}

TEST_F(PosixFileSystemTest, AFolderLockExcludesOthersUntilReleased) {
    auto held = files.lockFolder(folder, false);
    ASSERT_TRUE(held);
    // Both calls come from one process, so the lock has to exclude a second holder inside the
    // process too.
    EXPECT_EQ(files.lockFolder(folder, false).error().code, std::errc::operation_would_block);
    held->reset();
    EXPECT_TRUE(files.lockFolder(folder, false));
    // This link lies beside the folder, where TearDown does not reach, so the test removes it
    // itself. The check in between is an EXPECT, so the removal runs even when it fails.
    std::filesystem::create_directory_symlink(folder, folder.string() + "-link");
    EXPECT_FALSE(files.lockFolder(folder.string() + "-link", false));  // a link is not locked through
    std::filesystem::remove(folder.string() + "-link");
}

}  // namespace
