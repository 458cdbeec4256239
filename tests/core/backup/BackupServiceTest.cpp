#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "tests/core/FileHelpers.h"
#include "tests/core/TemporaryDirectory.h"
#include "tests/core/LogCapture.h"
#include "tests/platform/FaultyFileSystem.h"
#include "core/backup/BackupService.h"

namespace inkslate {
namespace {

using testing::entries;
using testing::FaultyFileSystem;
using testing::LogCapture;
using testing::readFile;
using testing::writeFile;

// 2025-03-05 at the given UTC hour and minute.
BackupService::Time utc(int hour, int minute, int day = 5) {
    using namespace std::chrono;
    return sys_days{year{2025} / March / day} + hours{hour} + minutes{minute};
}

using Snapshot = std::map<std::string, std::string>;

// Every file under folder by its relative path, with its bytes; links are reported as such.
Snapshot snapshot(const std::filesystem::path& folder) {
    Snapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = std::filesystem::relative(entry.path(), folder).string();
        if (entry.is_symlink()) files[name] = "link";
        else if (entry.is_regular_file()) files[name] = readFile(entry.path());
        else if (!entry.is_directory()) files[name] = "other";
    }
    return files;
}

class BackupServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(notes / "A.md", "alpha\n");
        writeFile(notes / "assets" / "p.png", "png");
    }
    testing::TemporaryDirectory dir;
    std::filesystem::path notes = dir / "notes";
    std::filesystem::path backups = dir / "deep" / "Backups";
};

TEST(BackupFolderNameTest, LocalDateAndHour) {
    EXPECT_EQ(BackupService::folderName(utc(9, 41), "UTC"), "2025-03-05-09");
    EXPECT_EQ(BackupService::folderName(utc(0, 10), "UTC"), "2025-03-05-00");
    EXPECT_EQ(BackupService::folderName(utc(23, 59), "UTC"), "2025-03-05-23");
    // One instant, two zones whose offsets differ by whole hours.
    EXPECT_EQ(BackupService::folderName(utc(23, 30), "Europe/Berlin"), "2025-03-06-00");
    EXPECT_EQ(BackupService::folderName(utc(23, 30), "America/New_York"), "2025-03-05-18");
}

TEST_F(BackupServiceTest, CopiesNotesIntoTheHoursFolderAndReplacesItWithinTheHour) {
    BackupService service(notes, backups, 48, "UTC");
    auto first = service.backUp(utc(9, 10));
    ASSERT_TRUE(first) << first.error().describe();
    EXPECT_EQ(*first, backups / "2025-03-05-09");
    EXPECT_EQ(readFile(*first / "A.md"), "alpha\n");
    EXPECT_EQ(readFile(*first / "assets" / "p.png"), "png");

    std::filesystem::remove(notes / "A.md");
    writeFile(notes / "B.md", "beta\n");
    auto second = service.backUp(utc(9, 50));
    ASSERT_TRUE(second);
    EXPECT_EQ(entries(*second), (std::set<std::string>{"B.md", "assets"}));
    EXPECT_EQ(entries(backups), std::set<std::string>{"2025-03-05-09"});

    ASSERT_TRUE(service.backUp(utc(10, 0)));
    EXPECT_EQ(entries(backups), (std::set<std::string>{"2025-03-05-09", "2025-03-05-10"}));
}

TEST_F(BackupServiceTest, PruningTouchesOnlyBackupFoldersAndStaleStaging) {
    BackupService service(notes, backups, 2, "UTC");
    ASSERT_TRUE(service.backUp(utc(7, 0)));
    ASSERT_TRUE(service.backUp(utc(8, 0)));
    writeFile(backups / ".DS_Store", "x");
    writeFile(backups / "notes.txt", "mine");
    std::filesystem::create_directories(backups / "zzz-folder");
    std::filesystem::create_directories(backups / ".staging-LEFTOVER" / "half");
    // A staging folder that a backup in progress holds locked stays.
    std::filesystem::create_directories(backups / ".staging-BUSY");
    int busy = ::open((backups / ".staging-BUSY").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    ASSERT_TRUE(service.backUp(utc(9, 0)));
    ::close(busy);
    EXPECT_EQ(entries(backups), (std::set<std::string>{".DS_Store", ".staging-BUSY", "2025-03-05-08", "2025-03-05-09",
                                                       "notes.txt", "zzz-folder"}));
}

TEST_F(BackupServiceTest, KeepZeroStillKeepsTheBackupJustMade) {
    BackupService service(notes, backups, 0, "UTC");
    ASSERT_TRUE(service.backUp(utc(7, 0)));
    auto made = service.backUp(utc(8, 0));
    ASSERT_TRUE(made);
    EXPECT_EQ(entries(backups), std::set<std::string>{"2025-03-05-08"});
    // A backup for an earlier hour than those present is the one just made: it stays too.
    BackupService one(notes, backups, 1, "UTC");
    ASSERT_TRUE(one.backUp(utc(6, 0)));
    EXPECT_EQ(entries(backups), (std::set<std::string>{"2025-03-05-06", "2025-03-05-08"}));
}

TEST_F(BackupServiceTest, MissingNotesFolderFailsLogsWhyAndLeavesNoStaging) {
    LogCapture log;
    BackupService service(dir / "absent", backups, 48, "UTC");
    auto result = service.backUp(utc(9, 0));
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::filesystem::is_directory(backups));
    EXPECT_TRUE(entries(backups).empty());
    EXPECT_TRUE(log.hasError("Failed to back up notes: ", "No such file or directory")) << log.all();
}

// A notes folder reached through a link is backed up from where the link points; inside it, a
// link to a file is copied as that file, and links to folders and FIFOs are left out.
TEST_F(BackupServiceTest, ANotesFolderThatIsALinkIsCopiedFromItsTarget) {
    std::filesystem::create_directory_symlink(notes, dir / "linked");
    writeFile(dir / "outside.md", "outside\n");
    std::filesystem::create_symlink(dir / "outside.md", notes / "L.md");
    std::filesystem::create_directory_symlink(dir.path(), notes / "loop");
    ASSERT_EQ(::mkfifo((notes / "F.md").c_str(), 0644), 0);
    BackupService service(dir / "linked", backups, 48, "UTC");
    auto made = service.backUp(utc(9, 0));
    ASSERT_TRUE(made) << made.error().describe();
    EXPECT_EQ(snapshot(*made), (Snapshot{{"A.md", "alpha\n"}, {"L.md", "outside\n"}, {"assets/p.png", "png"}}));
    EXPECT_EQ(std::filesystem::symlink_status(*made / "L.md").type(), std::filesystem::file_type::regular);
}

// Backups of different hours at once: each succeeds with the whole notes folder, and no
// backup's clean-up removes the staging folder of another.
TEST_F(BackupServiceTest, BackupsRunningAtOnceAreEachComplete) {
    Snapshot expected{{"assets/p.png", "png"}};
    for (int i = 0; i < 30; ++i) {
        std::string name = "N" + std::to_string(i) + ".md";
        writeFile(notes / name, name);
        expected[name] = name;
    }
    std::filesystem::remove(notes / "A.md");
    BackupService service(notes, backups, 48, "UTC");
    constexpr int threads = 6, rounds = 4;
    std::vector<std::string> failures(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                auto made = service.backUp(utc(t, round));
                if (!made) failures[t] += made.error().describe() + "\n";
            }
        });
    }
    for (std::thread& thread : running) thread.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "") << "hour " << t;
        EXPECT_EQ(snapshot(backups / BackupService::folderName(utc(t, 0), "UTC")), expected) << "hour " << t;
    }
    EXPECT_EQ(entries(backups).size(), static_cast<std::size_t>(threads));  // no staging left
}

// Every step of a backup failing in turn: the hour's earlier backup stays whole (or the new
// one is whole in its place), the failure is logged with its reason, nothing is left behind,
// and the next backup succeeds.
TEST_F(BackupServiceTest, AFaultAtAnyStepNeverLeavesAHalfWrittenBackup) {
    using Op = FaultyFileSystem::Operation;
    struct Case {
        const char* name;
        FaultyFileSystem::Fault fault;
        int hour;       // 9 replaces an earlier backup, 10 makes a new folder
        bool replaced;  // the new copy is in place although the call failed
    };
    const Case cases[] = {
        {"EIO reading a note", {Op::Read, EIO, "/notes/B.md"}, 9, false},
        {"no space writing the copy", {Op::Write, ENOSPC, "/Backups/"}, 9, false},
        {"short writes", {Op::Write, 0, "/Backups/"}, 9, true},
        {"failed sync of the copy", {Op::SyncFileSystem, EIO}, 9, false},
        {"failed exchange", {Op::Exchange, EIO}, 9, false},
        {"failed rename", {Op::Rename, EIO}, 10, false},
        {"failed fsync of the folder", {Op::SyncFolder, EIO, "/Backups$"}, 9, true},
    };
    const Snapshot before{{"A.md", "alpha\n"}, {"assets/p.png", "png"}};
    const Snapshot after{{"A.md", "alpha 2\n"}, {"B.md", std::string(100000, 'b')}, {"assets/p.png", "png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(backups);
        writeFile(notes / "A.md", "alpha\n");
        std::filesystem::remove(notes / "B.md");
        FaultyFileSystem files;
        BackupService service(notes, backups, 48, "UTC", files);
        ASSERT_TRUE(service.backUp(utc(9, 0)));
        writeFile(notes / "A.md", "alpha 2\n");
        writeFile(notes / "B.md", std::string(100000, 'b'));
        std::filesystem::path target = backups / BackupService::folderName(utc(c.hour, 0), "UTC");

        LogCapture log;
        files.inject(c.fault);
        auto made = service.backUp(utc(c.hour, 30));
        files.clear();
        if (c.fault.error == 0) {
            ASSERT_TRUE(made);
        } else {
            ASSERT_FALSE(made);
            EXPECT_TRUE(log.hasError("Failed to back up notes: ", std::strerror(c.fault.error))) << log.all();
        }
        EXPECT_EQ(snapshot(backups / "2025-03-05-09"), c.hour == 9 && c.replaced ? after : before);
        std::set<std::string> left{"2025-03-05-09"};
        if (c.hour == 10 && c.replaced) left.insert("2025-03-05-10");
        EXPECT_EQ(entries(backups), left);

        ASSERT_TRUE(service.backUp(utc(c.hour, 40)));
        EXPECT_EQ(snapshot(target), after);
    }
}

}  // namespace
}  // namespace inkslate
