#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace inkslate {

// The file operations the notes core needs, behind one interface so that tests can make any
// of them fail (no space, failed fsync or rename, EIO) while production uses POSIX. Paths are
// used as given; every failure keeps the system's error code and names the path.
// Implementations are safe to use from several threads at once.
class FileSystem {
public:
    enum class Kind { Regular, Folder, SymbolicLink, Other };

    struct Status {
        Kind kind = Kind::Other;
        std::uint64_t size = 0;
        // Birth time where the file system records it, else the modification time.
        std::int64_t createdSeconds = 0;
        std::uint32_t createdNanoseconds = 0;
        bool hasCreationTime = false;
        std::int64_t modifiedSeconds = 0;
        std::uint32_t modifiedNanoseconds = 0;
        // Identity: equal device and inode name the same file.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };

    struct Entry {
        std::string name;
        Kind kind = Kind::Other;  // of the entry itself: a link is SymbolicLink
    };

    // A new file open for writing. Closed (without sync) when destroyed while still open.
    class WritableFile {
    public:
        virtual ~WritableFile() = default;
        // Writes a prefix of bytes and answers its length, which may be shorter than bytes.
        virtual Result<std::size_t> write(std::string_view bytes) = 0;
        virtual Result<void> sync() = 0;
        virtual Result<void> close() = 0;
    };

    // An exclusive advisory lock on a folder, held until this object is destroyed (or the
    // process ends).
    class FolderLock {
    public:
        virtual ~FolderLock() = default;
    };

    virtual ~FileSystem() = default;

    // The process's POSIX file system.
    static FileSystem& posix();

    // Creates a file that must not exist yet (mode 0644) and opens it for writing.
    virtual Result<std::unique_ptr<WritableFile>> create(const std::filesystem::path& path) = 0;
    // Reads a regular file whole, following links. Anything else (a folder, FIFO or device)
    // and a file of more than limit bytes fail without reading; opening never blocks. When
    // status is given it receives the status of the file read.
    virtual Result<std::string> readWhole(const std::filesystem::path& path, std::uint64_t limit,
                                          Status* status = nullptr) = 0;
    // Makes the folder's entries durable (fsync of the folder).
    virtual Result<void> syncFolder(const std::filesystem::path& folder) = 0;
    // Makes everything written to the file system holding path durable (syncfs).
    virtual Result<void> syncFileSystem(const std::filesystem::path& path) = 0;
    // Renames, replacing a file at to.
    virtual Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Renames; fails with EEXIST when to exists.
    virtual Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Swaps two existing entries in one step; EINVAL where the file system cannot.
    virtual Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
    // Removes a file, a link (not its target) or an empty folder.
    virtual Result<void> remove(const std::filesystem::path& path) = 0;
    // Creates one folder (mode 0755); EEXIST when something is there.
    virtual Result<void> createFolder(const std::filesystem::path& path) = 0;
    // The entries of a folder, "." and ".." left out, in no particular order.
    virtual Result<std::vector<Entry>> list(const std::filesystem::path& folder) = 0;
    // The entry at path, or what a link there points to when followLinks.
    virtual Result<Status> status(const std::filesystem::path& path, bool followLinks) = 0;
    // Locks the folder at path (not following a link). Without wait a held lock fails at once
    // (EWOULDBLOCK). Fails with ESTALE when the name stopped naming the locked folder while
    // the lock was being taken (it was removed or replaced).
    virtual Result<std::unique_ptr<FolderLock>> lockFolder(const std::filesystem::path& path, bool wait) = 0;

    // Creates path and any missing parents; a folder already there (or a link to one) is fine.
    Result<void> createFolders(const std::filesystem::path& path);
    // Removes path and, for a real folder, everything in it; links are removed, never
    // followed. What is already gone (also removed meanwhile by someone else) is no failure.
    Result<void> removeAll(const std::filesystem::path& path);
    // Writes all of bytes to file, however short the single writes come out.
    static Result<void> writeAll(WritableFile& file, std::string_view bytes, const std::filesystem::path& path);
};

}  // namespace inkslate
