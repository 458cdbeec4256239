#include "core/backup/BackupService.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "platform/Uuid.h"

namespace inkslate {

namespace {

constexpr std::string_view stagingPrefix = ".staging-";

std::error_code lastError() { return {errno, std::generic_category()}; }

bool isBackupName(const std::string& name) {
    // year-MM-DD-HH: one or more digits, then three groups of two.
    if (name.size() < 10) return false;
    std::size_t yearLength = name.size() - 9;
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool dash = i == yearLength || i == yearLength + 3 || i == yearLength + 6;
        if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
    }
    return true;
}

// An open folder holding an exclusive advisory lock; the lock goes with the process, so a
// staging folder whose lock can be taken belongs to no backup in progress.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder, bool wait) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

BackupService::BackupService(std::filesystem::path notesDirectory, std::filesystem::path backupsDirectory, int keep,
                             std::string timeZone)
    : notesDirectory_(std::move(notesDirectory)),
      backupsDirectory_(std::move(backupsDirectory)),
      keep_(std::max(keep, 0)),
      timeZone_(std::move(timeZone)) {}

std::string BackupService::folderName(Time time, const std::string& timeZone) {
    std::unique_ptr<icu::TimeZone> zone(
        timeZone.empty() ? icu::TimeZone::detectHostTimeZone()
                         : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(zone.release(), status);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    calendar.setTime(static_cast<UDate>(millis), status);
    int year = calendar.get(UCAL_EXTENDED_YEAR, status);
    int month = calendar.get(UCAL_MONTH, status) + 1;
    int day = calendar.get(UCAL_DATE, status);
    int hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    char name[48];
    std::snprintf(name, sizeof name, "%d-%02d-%02d-%02d", year, month, day, hour);
    return name;
}

Result<std::filesystem::path> BackupService::backUp(Time t) const {
    auto fail = [&](std::error_code code) {
        return failure(Error::fromSystem("cannot back up " + notesDirectory_.string(), code));
    };
    std::error_code code;
    std::filesystem::create_directories(backupsDirectory_, code);
    if (code) return fail(code);

    std::filesystem::path destination = backupsDirectory_ / folderName(t, timeZone_);
    std::filesystem::path staging = backupsDirectory_ / (std::string(stagingPrefix) + Uuid::random().string());
    if (!std::filesystem::create_directory(staging, code)) {
        return fail(code ? code : std::make_error_code(std::errc::file_exists));
    }
    FolderLock lock(staging, true);
    auto abandon = [&](std::error_code error) {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        return fail(error);
    };

    if (!std::filesystem::is_directory(notesDirectory_, code)) {
        return abandon(code ? code : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::filesystem::copy(notesDirectory_, staging,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                          code);
    if (code) return abandon(code);

    // Swap the fresh copy in as one step; the old folder ends up under the staging name.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
        std::filesystem::remove_all(staging, code);
        if (code) return fail(code);
    } else if (errno == EINVAL) {
        // A file system without exchange: move the old folder aside, then the new one in.
        std::filesystem::path aside = backupsDirectory_ / (std::string(stagingPrefix) + Uuid::random().string());
        if (::rename(destination.c_str(), aside.c_str()) != 0 && errno != ENOENT) return abandon(lastError());
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
            return abandon(lastError());
        }
        std::filesystem::remove_all(aside, code);
        if (code) return fail(code);
    } else if (errno == ENOENT) {
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
            return abandon(lastError());
        }
    } else {
        return abandon(lastError());
    }

    removeStaleStaging();
    if (std::error_code pruneError = prune(destination)) return fail(pruneError);
    return destination;
}

void BackupService::removeStaleStaging() const {
    std::error_code code;
    for (std::filesystem::directory_iterator it(backupsDirectory_, code), end; !code && it != end; it.increment(code)) {
        std::string name = it->path().filename().string();
        std::error_code typeCode;
        if (!name.starts_with(stagingPrefix) || !it->is_directory(typeCode) || it->is_symlink(typeCode)) continue;
        FolderLock lock(it->path(), false);
        std::error_code ignored;
        if (lock.held()) std::filesystem::remove_all(it->path(), ignored);
    }
}

std::error_code BackupService::prune(const std::filesystem::path& made) const {
    std::error_code code;
    std::vector<std::string> backups;
    for (std::filesystem::directory_iterator it(backupsDirectory_, code), end; !code && it != end; it.increment(code)) {
        std::string name = it->path().filename().string();
        std::error_code typeCode;
        if (isBackupName(name) && it->is_directory(typeCode) && !it->is_symlink(typeCode)) backups.push_back(name);
    }
    if (code) return code;
    std::sort(backups.begin(), backups.end(), std::greater<>());
    std::string madeName = made.filename().string();
    for (std::size_t i = static_cast<std::size_t>(keep_); i < backups.size(); ++i) {
        if (backups[i] == madeName) continue;
        std::filesystem::remove_all(backupsDirectory_ / backups[i], code);
        if (code) return code;
    }
    return {};
}

}  // namespace inkslate
