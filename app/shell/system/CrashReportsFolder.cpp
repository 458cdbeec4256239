/*
 * Keeps crash reports in a private directory that is held open as a descriptor. open() checks that
 * descriptor, and reading, writing, listing and removing then work relative to it, so they stay in
 * the checked directory even if its path is later renamed or replaced. Reports are written under a
 * temporary name that storedReports() does not list, and get their final name only when complete.
 */
#include "app/shell/system/CrashReportsFolder.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace inkslate {

namespace fs = std::filesystem;

std::shared_ptr<CrashReportsFolder> CrashReportsFolder::open(const fs::path& directory, bool create) {
    // Results are not checked: mkdir fails when the folder already exists, and the open below
    // decides either way.
    if (create) {
        std::error_code ignored;
        fs::create_directories(directory.parent_path(), ignored);
        ::mkdir(directory.c_str(), 0700);
    }
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Takes over the descriptor at once, so the early returns below close it through the
    // destructor.
    auto folder = std::make_shared<CrashReportsFolder>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return nullptr;
    // Removes access for group and others: 0755 & 077 is 055, so the mode is set to 0700, while
    // 0700 & 077 is 0 and needs no change.
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) return nullptr;
    return folder;
}

CrashReportsFolder::~CrashReportsFolder() { ::close(fd_); }

bool CrashReportsFolder::writeWhole(const std::string& name, const std::string& bytes) const {
    const std::string temporary = name + ".tmp";
    int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    // write() may take only part of the bytes or be interrupted by a signal, so it continues from
    // what is done.
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    // Synced before the rename, so the final name does not appear ahead of its data.
    bool ok = done == bytes.size() && ::fsync(fd) == 0;
    // close() stands first so that it runs even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) == 0;
    if (!ok) ::unlinkat(fd_, temporary.c_str(), 0);
    return ok;
}

std::optional<std::string> CrashReportsFolder::readSmallFile(const std::string& name, std::uintmax_t limit) const {
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the S_ISREG test
    // then rejects it.
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= limit) {
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        ssize_t got = ::read(fd, bytes.data(), bytes.size());
        if (got == info.st_size) content = std::move(bytes);
    }
    ::close(fd);
    return content;
}

void CrashReportsFolder::remove(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }

std::vector<std::string> CrashReportsFolder::storedReports() const {
    std::vector<std::pair<std::int64_t, std::string>> found;
    // closedir() closes its descriptor, so it gets a duplicate and fd_ stays open. Duplicates
    // share one read position, hence the rewind before listing.
    int listing = ::dup(fd_);
    if (listing < 0) return {};
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return {};
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        struct stat info {};
        if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Links are listed too, although readSmallFile() will not open them: the sender then
        // removes the link itself, not its target.
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
        found.emplace_back(std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, name);
    }
    ::closedir(dir);
    // Oldest first by modification time in nanoseconds, with equal times ordered by name.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& [time, name] : found) names.push_back(std::move(name));
    return names;
}

}  // namespace inkslate
