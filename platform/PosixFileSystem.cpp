/*
 * Carries out file operations as direct system calls and turns a failing call's errno into an
 * Error that names the action and the path. What must last between calls lives in the returned
 * handles, a writable file or a folder lock, each owning one descriptor. To replace a file
 * durably, a caller goes through create, write until the bytes are used up, sync, close and
 * rename, then syncFolder for the directory entry. Both readWhole and status build their answer
 * with the same conversion from statx.
 */
#include "platform/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace inkslate {

namespace {

// The default for error reads errno at the call, so call this straight after the system call that
// failed. Pass error explicitly when errno was saved earlier or the failure is one found here,
// such as EFBIG.
std::unexpected<Error> failed(const std::string& what, const std::filesystem::path& path, int error = errno) {
    return failure(Error::fromErrno(what + " " + path.string(), error));
}

// Closes fd on every way out of a scope.
class Descriptor {
public:
    // A negative fd is accepted, so the result of open can be wrapped first and checked
    // afterwards.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to a new owner; the -1 left behind keeps the destructor from closing it
    // a second time.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

class PosixWritableFile : public FileSystem::WritableFile {
public:
    PosixWritableFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    // Covers a file dropped without close(), where an error from closing goes unreported. After
    // close() fd_ is -1 and nothing happens here.
    ~PosixWritableFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // Answers how many bytes were taken, which can be fewer than given; the caller goes on with
    // the rest. Only a call interrupted before it wrote anything is repeated.
    Result<std::size_t> write(std::string_view bytes) override {
        for (;;) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return failed("cannot write", path_);
        }
    }
    Result<void> sync() override {
        if (::fsync(fd_) != 0) return failed("cannot sync", path_);
        return {};
    }
    Result<void> close() override {
        // The descriptor is gone after close whatever it answers; retrying could close another.
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && errno != EINTR) return failed("cannot close", path_);
        return {};
    }

private:
    int fd_;
    std::filesystem::path path_;
};

class PosixFolderLock : public FileSystem::FolderLock {
public:
    explicit PosixFolderLock(int fd) : fd_(fd) {}
    // The flock belongs to the open file description, so closing its descriptor gives up the lock.
    ~PosixFolderLock() override { ::close(fd_); }

private:
    int fd_;
};

FileSystem::Kind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileSystem::Kind::Regular;
    if (S_ISDIR(mode)) return FileSystem::Kind::Folder;
    if (S_ISLNK(mode)) return FileSystem::Kind::SymbolicLink;
    return FileSystem::Kind::Other;
}

constexpr unsigned statusMask = STATX_TYPE | STATX_SIZE | STATX_INO | STATX_BTIME | STATX_MTIME;

FileSystem::Status statusOf(const struct statx& info) {
    FileSystem::Status status;
    status.kind = kindOf(info.stx_mode);
    status.size = info.stx_size;
    // Packs both halves of the device number into one value: major 8, minor 1 becomes 8 * 2^32 + 1
    // = 34359738369.
    status.device = (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
    status.inode = info.stx_ino;
    status.modifiedSeconds = info.stx_mtime.tv_sec;
    status.modifiedNanoseconds = info.stx_mtime.tv_nsec;
    // stx_mask tells which fields were really filled in; not every file system records a birth
    // time.
    if (info.stx_mask & STATX_BTIME) {
        status.createdSeconds = info.stx_btime.tv_sec;
        status.createdNanoseconds = info.stx_btime.tv_nsec;
        status.hasCreationTime = true;
    } else if (info.stx_mask & STATX_MTIME) {
        status.createdSeconds = info.stx_mtime.tv_sec;
        status.createdNanoseconds = info.stx_mtime.tv_nsec;
        status.hasCreationTime = true;
    }
    return status;
}

}  // namespace

Result<std::unique_ptr<FileSystem::WritableFile>> PosixFileSystem::create(const std::filesystem::path& path) {
    // O_EXCL makes an existing name fail with EEXIST, even a dangling symbolic link, so no present
    // file is ever opened or truncated here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return failed("cannot create", path);
    return std::make_unique<PosixWritableFile>(fd, path);
}

Result<std::string> PosixFileSystem::readWhole(const std::filesystem::path& path, std::uint64_t limit,
                                               Status* status) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return failed("cannot open", path);
    // Asking the open descriptor rather than the path ensures that the kind and size checked
    // belong to the very file read below.
    struct statx info {};
    if (::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, statusMask, &info) != 0) {
        return failed("cannot read", path);
    }
    if (!S_ISREG(info.stx_mode)) {
        return failure(Error::because("cannot read " + path.string() + ": not a regular file"));
    }
    if (info.stx_size > limit) return failed("cannot read", path, EFBIG);
    // Room for one byte more than the size, so that a file that grew since is still read whole
    // (within the limit). Reads go on until one answers nothing: some file systems (FUSE, NFS)
    // answer short before the end.
    std::string content(static_cast<std::size_t>(info.stx_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        // The buffer doubles but stops at limit + 1, the extra byte being what reveals a file that
        // is too long. With limit 10 and a size of 7 it starts at 8, then grows to 11 rather than
        // 16. A file of 10 bytes leaves one free and ends normally; an 11th byte fills the buffer
        // and gives EFBIG.
        if (filled == content.size()) {
            if (content.size() > limit) return failed("cannot read", path, EFBIG);
            std::uint64_t grown = std::uint64_t{content.size()} * 2;
            content.resize(static_cast<std::size_t>(grown > limit ? limit + 1 : grown));
        }
        ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed("cannot read", path);
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    // Taken before the reading, so its size can differ from the content's length when the file
    // changed meanwhile. Left untouched on failure.
    if (status) *status = statusOf(info);
    return content;
}

Result<void> PosixFileSystem::syncFolder(const std::filesystem::path& folder) {
    // The parent path of a bare file name is empty and stands for the current folder, which open
    // would not accept as "".
    std::filesystem::path name = folder.empty() ? "." : folder;
    Descriptor fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return failed("cannot open folder", name);
    if (::fsync(fd.get()) != 0) return failed("cannot sync folder", name);
    return {};
}

Result<void> PosixFileSystem::syncFileSystem(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return failed("cannot open", path);
    // Flushes the whole file system that holds path, not just this file, so it can take long when
    // others are writing.
    if (::syncfs(fd.get()) != 0) return failed("cannot sync the file system of", path);
    return {};
}

Result<void> PosixFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return failed("cannot replace", to);
    return {};
}

Result<void> PosixFileSystem::renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and moves in one step: an existing target gives EEXIST, with no gap in
    // which another process could create it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return failed("cannot move " + from.string() + " to", to);
    }
    return {};
}

Result<void> PosixFileSystem::exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Swaps the two names atomically; both must exist, and neither is missing at any moment.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
        return failed("cannot exchange " + a.string() + " and", b);
    }
    return {};
}

Result<void> PosixFileSystem::remove(const std::filesystem::path& path) {
    // Takes a file, a symbolic link itself or an empty folder; a folder with entries fails.
    if (::remove(path.c_str()) != 0) return failed("cannot remove", path);
    return {};
}

Result<void> PosixFileSystem::createFolder(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0755) != 0) return failed("cannot create folder", path);
    return {};
}

Result<std::vector<FileSystem::Entry>> PosixFileSystem::list(const std::filesystem::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return failed("cannot list", folder);
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return failed("cannot list", folder);
    // From here closedir closes the descriptor, so the guard must let go of it.
    fd.release();
    std::vector<Entry> entries;
    // readdir answers null both at the end and on an error, and only errno tells them apart. It is
    // cleared again after each entry because the work in the loop may set it.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        Kind kind = Kind::Other;
        switch (entry->d_type) {
        case DT_REG: kind = Kind::Regular; break;
        case DT_DIR: kind = Kind::Folder; break;
        case DT_LNK: kind = Kind::SymbolicLink; break;
        // Some file systems leave the type out, so it is looked up without following links. If
        // that fails, for instance because the entry has just vanished, it stays listed as Other.
        case DT_UNKNOWN: {
            struct stat info {};
            if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) kind = kindOf(info.st_mode);
            break;
        }
        default: break;
        }
        entries.push_back({std::string(name), kind});
        errno = 0;
    }
    // Saved before closedir, which may change errno. On an error the entries gathered so far are
    // dropped.
    int error = errno;
    ::closedir(dir);
    if (error != 0) return failed("cannot list", folder, error);
    return entries;
}

Result<FileSystem::Status> PosixFileSystem::status(const std::filesystem::path& path, bool followLinks) {
    struct statx info {};
    int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    if (::statx(AT_FDCWD, path.c_str(), flags, statusMask, &info) != 0) return failed("cannot read the status of", path);
    return statusOf(info);
}

Result<std::unique_ptr<FileSystem::FolderLock>> PosixFileSystem::lockFolder(const std::filesystem::path& path,
                                                                             bool wait) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return failed("cannot open folder", path);
    for (;;) {
        // Without wait, a lock held elsewhere fails at once with EWOULDBLOCK. A signal during the
        // wait just starts it again.
        if (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) break;
        if (errno != EINTR) return failed("cannot lock", path);
    }
    // While we waited the folder may have been removed or another put in its place.
    struct stat locked {}, named {};
    if (::fstat(fd.get(), &locked) != 0) return failed("cannot lock", path);
    // Device and inode together identify a folder, as inode numbers repeat across file systems. If
    // the path now names another one, the lock would guard a folder nobody finds by that name;
    // returning ESTALE closes the descriptor and so drops it.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != locked.st_dev || named.st_ino != locked.st_ino) {
        return failed("cannot lock", path, ESTALE);
    }
    return std::make_unique<PosixFolderLock>(fd.release());
}

}  // namespace inkslate
