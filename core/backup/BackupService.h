#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Error.h"
#include "platform/FileSystem.h"

namespace inkslate {

// Hourly copies of the notes folder: each backup is a complete copy in a folder of the
// backups folder named by local year, month, day and hour ("2025-03-05-09"); a second backup
// in the same hour replaces that hour's folder, and only the newest `keep` backup folders
// survive. A copy is built in a hidden ".staging-<UUID>" folder, made durable and moved into
// place whole, so a backup folder is never half-written, also when backups run at once. A
// notes folder that is a symbolic link is copied from where it points. Failures are logged as
// well as answered. A value without shared state: usable from any thread.
class BackupService {
public:
    using Time = std::chrono::system_clock::time_point;

    // keep below 0 counts as 0. timeZone is an IANA zone id for the folder names; empty means
    // the system's zone at the time of each backup. fileSystem must outlive the service.
    BackupService(std::filesystem::path notesDirectory, std::filesystem::path backupsDirectory, int keep,
                  std::string timeZone = {}, FileSystem& fileSystem = FileSystem::posix());

    const std::filesystem::path& notesDirectory() const { return notesDirectory_; }
    const std::filesystem::path& backupsDirectory() const { return backupsDirectory_; }
    int keep() const { return keep_; }

    // The folder name of a point in time in the Gregorian calendar, ASCII digits:
    // year-MM-DD-HH, the hour on the 24-hour clock.
    static std::string folderName(Time time, const std::string& timeZone = {});

    // Copies the notes folder into the backup folder of time t (creating the backups folder
    // and its parents), replacing an existing folder of that hour in one step, then prunes:
    // only backup folders are counted and removed (other entries stay), the backup just made
    // is never removed, and staging folders left by interrupted backups are cleaned up (never
    // one that a running backup holds). Inside the notes folder, links to files are copied as
    // files; links to folders, FIFOs, sockets and devices are left out. Answers the backup
    // folder, or the file system's error (a backup already in place stays when only pruning
    // failed).
    Result<std::filesystem::path> backUp(Time t) const;

private:
    Result<std::filesystem::path> makeBackup(Time t) const;
    Result<std::filesystem::path> makeStaging(std::unique_ptr<FileSystem::FolderLock>& lock) const;
    Result<void> copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) const;
    Result<void> moveIntoPlace(const std::filesystem::path& staging, const std::filesystem::path& destination) const;
    Result<void> prune(const std::filesystem::path& made) const;
    void removeStaleStaging() const;

    std::filesystem::path notesDirectory_;
    std::filesystem::path backupsDirectory_;
    int keep_;
    std::string timeZone_;
    FileSystem* files_;
};

}  // namespace inkslate
