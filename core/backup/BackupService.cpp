/*
 * Copies a notes folder into a backups folder, under a name made from the local date and hour, and
 * keeps a limited number of such copies. The copy is built in a locked staging folder, flushed to
 * disk, and only then swapped to its final name, so an unfinished copy does not carry a backup's
 * name. After the swap, staging folders left by other runs are removed and then the oldest backups
 * beyond the limit. Failures travel back as results through each step, and the outermost call logs
 * them.
 */
#include "core/backup/BackupService.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "platform/Log.h"
#include "platform/Uuid.h"

namespace inkslate {

namespace {

constexpr std::string_view stagingPrefix = ".staging-";

// Only names of this shape are ever pruned, so other folders kept beside the backups stay. It must
// accept whatever folderName produces.
bool isBackupName(const std::string& name) {
    // year-MM-DD-HH: one or more digits, then three groups of two.
    if (name.size() < 10) return false;
    // The fixed tail "-MM-DD-HH" is 9 characters, and the rest is the year. For "2024-03-07-15"
    // (13 characters) yearLength is 4 and the dashes must stand at 4, 7 and 10.
    std::size_t yearLength = name.size() - 9;
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool dash = i == yearLength || i == yearLength + 3 || i == yearLength + 6;
        if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
    }
    return true;
}

// The largest file a backup copies; the copy is made in memory.
constexpr std::uint64_t maxFileBytes = std::uint64_t{1} << 30;

const Log& backupLog() {
    static const Log log("org.corvendal.inkslate", "BackupService");
    return log;
}

}  // namespace

BackupService::BackupService(std::filesystem::path notesDirectory, std::filesystem::path backupsDirectory, int keep,
                             std::string timeZone, FileSystem& fileSystem)
    : notesDirectory_(std::move(notesDirectory)),
      backupsDirectory_(std::move(backupsDirectory)),
      keep_(std::max(keep, 0)),
      timeZone_(std::move(timeZone)),
      files_(&fileSystem) {}

// Two times within the same local hour give the same name, so the later backup replaces the
// earlier one. An empty timeZone means the host's zone. The zero-padded month, day and hour make
// names of equal year length sort by time, which prune relies on.
std::string BackupService::folderName(Time time, const std::string& timeZone) {
    std::unique_ptr<icu::TimeZone> zone(
        timeZone.empty() ? icu::TimeZone::detectHostTimeZone()
                         : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone, hence release().
    icu::GregorianCalendar calendar(zone.release(), status);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    calendar.setTime(static_cast<UDate>(millis), status);
    int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    // ICU counts months from 0, so January needs the 1 added to become "01".
    int month = calendar.get(UCAL_MONTH, status) + 1;
    int day = calendar.get(UCAL_DATE, status);
    int hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    char name[48];
    std::snprintf(name, sizeof name, "%d-%02d-%02d-%02d", year, month, day, hour);
    return name;
}

Result<std::filesystem::path> BackupService::backUp(Time t) const {
    auto made = makeBackup(t);
    if (!made) backupLog().error("Failed to back up notes: " + made.error().describe());
    return made;
}

// The order matters: staging is filled and synced before the swap, and old backups go only after
// the new one is in place. An error from pruning is returned as a failure even though the new
// backup already stands at its destination.
Result<std::filesystem::path> BackupService::makeBackup(Time t) const {
    if (auto created = files_->createFolders(backupsDirectory_); !created) return failure(created.error());
    // A link to the notes folder is followed: the backup copies what it points to.
    auto source = files_->status(notesDirectory_, true);
    if (!source) return failure(source.error());
    if (source->kind != FileSystem::Kind::Folder) {
        return failure(Error::fromErrno("cannot back up " + notesDirectory_.string(), ENOTDIR));
    }

    // Declared at this level so that the lock lasts until the function returns, through copying,
    // swap and clean-up.
    std::unique_ptr<FileSystem::FolderLock> lock;
    auto staging = makeStaging(lock);
    if (!staging) return failure(staging.error());
    // Serves failures before the swap only; moveIntoPlace removes the staging folder itself when
    // it fails.
    auto abandon = [&](const Error& error) {
        (void)files_->removeAll(*staging);
        return failure(error);
    };
    if (auto copied = copyFolder(notesDirectory_, *staging); !copied) return abandon(copied.error());
    // Durable before it takes the place of an older backup.
    if (auto synced = files_->syncFileSystem(*staging); !synced) return abandon(synced.error());

    std::filesystem::path destination = backupsDirectory_ / folderName(t, timeZone_);
    if (auto placed = moveIntoPlace(*staging, destination); !placed) return failure(placed.error());
    removeStaleStaging();
    if (auto pruned = prune(destination); !pruned) return failure(pruned.error());
    return destination;
}

// A new staging folder that this backup holds locked, so that no other backup's clean-up
// removes it.
Result<std::filesystem::path> BackupService::makeStaging(std::unique_ptr<FileSystem::FolderLock>& lock) const {
    // Creating and locking are two steps, and another backup's clean-up can come between them.
    // Only that case leads to a new attempt, up to 16; other errors return at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path staging = backupsDirectory_ / (std::string(stagingPrefix) + Uuid::random().string());
        if (auto made = files_->createFolder(staging); !made) return failure(made.error());
        auto locked = files_->lockFolder(staging, true);
        if (locked) {
            lock = std::move(*locked);
            return staging;
        }
        // Another backup's clean-up took it before our lock did: draw another name.
        if (locked.error().code != std::error_code(ESTALE, std::generic_category()) &&
            locked.error().code != std::errc::no_such_file_or_directory) {
            (void)files_->removeAll(staging);
            return failure(locked.error());
        }
    }
    return failure(Error::because("cannot hold a staging folder in " + backupsDirectory_.string()));
}

// Copies the entries of from into the existing folder to. Links to files are copied as the
// files; links to folders (which may loop), FIFOs, sockets and devices are left out.
Result<void> BackupService::copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) const {
    // Recursion follows real folders only. The first error ends the whole copy and leaves a
    // partial target, which makeBackup then removes.
    auto entries = files_->list(from);
    if (!entries) return failure(entries.error());
    for (const FileSystem::Entry& entry : *entries) {
        std::filesystem::path source = from / entry.name;
        std::filesystem::path target = to / entry.name;
        FileSystem::Kind kind = entry.kind;
        if (kind == FileSystem::Kind::SymbolicLink) {
            auto pointee = files_->status(source, true);
            // A link whose target cannot be read, such as a dangling one, becomes Other and is
            // skipped without failing the backup.
            bool file = pointee && pointee->kind == FileSystem::Kind::Regular;
            kind = file ? FileSystem::Kind::Regular : FileSystem::Kind::Other;
        }
        if (kind == FileSystem::Kind::Folder) {
            if (auto made = files_->createFolder(target); !made) return made;
            if (auto copied = copyFolder(source, target); !copied) return copied;
        } else if (kind == FileSystem::Kind::Regular) {
            auto bytes = files_->readWhole(source, maxFileBytes);
            if (!bytes) return failure(bytes.error());
            auto file = files_->create(target);
            if (!file) return failure(file.error());
            if (auto written = FileSystem::writeAll(**file, *bytes, target); !written) return written;
            // Closing is checked too, since a write error may surface only then.
            if (auto closed = (*file)->close(); !closed) return closed;
        }
    }
    return {};
}

// Puts the staging folder at destination in one step, replacing a backup of the same hour.
Result<void> BackupService::moveIntoPlace(const std::filesystem::path& staging,
                                          const std::filesystem::path& destination) const {
    std::filesystem::path retired;
    // The exchange needs both folders to exist. A missing destination, the usual case for the
    // first backup of an hour, therefore shows up as no_such_file_or_directory and a plain rename
    // is enough.
    auto exchanged = files_->exchange(staging, destination);
    if (exchanged) {
        retired = staging;  // the old folder now has the staging name
    } else if (exchanged.error().code == std::errc::no_such_file_or_directory) {
        if (auto moved = files_->renameNoReplace(staging, destination); !moved) {
            (void)files_->removeAll(staging);
            return moved;
        }
    } else if (exchanged.error().code == std::errc::invalid_argument) {
        // A file system without exchange: move the old folder aside, then the new one in.
        retired = backupsDirectory_ / (std::string(stagingPrefix) + Uuid::random().string());
        auto aside = files_->renameNoReplace(destination, retired);
        // A missing destination is no error here: there was just nothing to move aside.
        if (!aside && aside.error().code != std::errc::no_such_file_or_directory) {
            (void)files_->removeAll(staging);
            return aside;
        }
        if (auto moved = files_->renameNoReplace(staging, destination); !moved) {
            if (aside) (void)files_->renameNoReplace(retired, destination);  // put the old one back
            (void)files_->removeAll(staging);
            return moved;
        }
    } else {
        (void)files_->removeAll(staging);
        return failure(exchanged.error());
    }
    // The sync result is held back until the old folder is deleted, so a failed sync does not
    // leave it lying around. If both fail, the sync error is the one returned.
    auto synced = files_->syncFolder(backupsDirectory_);
    auto removed = retired.empty() ? Result<void>{} : files_->removeAll(retired);
    if (!synced) return synced;
    return removed;
}

// Best effort: errors are ignored, because what is left can be removed by the next backup.
void BackupService::removeStaleStaging() const {
    auto entries = files_->list(backupsDirectory_);
    if (!entries) return;
    for (const FileSystem::Entry& entry : *entries) {
        if (!entry.name.starts_with(stagingPrefix) || entry.kind != FileSystem::Kind::Folder) continue;
        // A staging folder whose lock can be taken belongs to no backup in progress.
        std::filesystem::path path = backupsDirectory_ / entry.name;
        // The lock is asked for with false, where makeStaging passes true for its own folder. It
        // stays held while the folder is deleted.
        if (auto lock = files_->lockFolder(path, false)) (void)files_->removeAll(path);
    }
}

Result<void> BackupService::prune(const std::filesystem::path& made) const {
    auto entries = files_->list(backupsDirectory_);
    if (!entries) return failure(entries.error());
    std::vector<std::string> backups;
    for (const FileSystem::Entry& entry : *entries) {
        if (isBackupName(entry.name) && entry.kind == FileSystem::Kind::Folder) backups.push_back(entry.name);
    }
    // Newest first, so everything from index keep_ on is surplus. With keep_ 2 and hours 15, 14
    // and 13 of one day, only 13 is removed.
    std::sort(backups.begin(), backups.end(), std::greater<>());
    std::string madeName = made.filename().string();
    for (std::size_t i = static_cast<std::size_t>(keep_); i < backups.size(); ++i) {
        // The backup just made survives even when keep_ is 0 or when later-dated folders push it
        // past the limit, as after the clock was set back. One more than keep_ may then remain.
        if (backups[i] == madeName) continue;
        if (auto removed = files_->removeAll(backupsDirectory_ / backups[i]); !removed) return removed;
    }
    return {};
}

}  // namespace inkslate
