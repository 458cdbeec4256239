#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "tests/core/FileHelpers.h"
#include "tests/core/TemporaryDirectory.h"
#include "core/backup/BackupService.h"

namespace inkslate {
namespace {

using testing::entries;
using testing::readFile;
using testing::writeFile;

// 2025-03-05 at the given UTC hour and minute.
BackupService::Time utc(int hour, int minute, int day = 5) {
    using namespace std::chrono;
    return sys_days{year{2025} / March / day} + hours{hour} + minutes{minute};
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

TEST_F(BackupServiceTest, MissingNotesFolderFailsAndLeavesNoStaging) {
    BackupService service(dir / "absent", backups, 48, "UTC");
    auto result = service.backUp(utc(9, 0));
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::filesystem::is_directory(backups));
    EXPECT_TRUE(entries(backups).empty());
}

}  // namespace
}  // namespace inkslate
