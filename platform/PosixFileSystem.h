/*
 * Declares the kernel-backed implementation of the FileSystem interface, whose operations report
 * failure through Result and hand out open files and folder locks as owned objects.
 */
#pragma once

#include "platform/FileSystem.h"

namespace inkslate {

// The file system as the kernel offers it (open, fsync, renameat2, statx, flock...).
class PosixFileSystem : public FileSystem {
public:
    Result<std::unique_ptr<WritableFile>> create(const std::filesystem::path& path) override;
    // Content longer than limit bytes is a failure, never a shortened result.
    Result<std::string> readWhole(const std::filesystem::path& path, std::uint64_t limit,
                                  Status* status = nullptr) override;
    Result<void> syncFolder(const std::filesystem::path& folder) override;
    Result<void> syncFileSystem(const std::filesystem::path& path) override;
    Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
    Result<void> remove(const std::filesystem::path& path) override;
    // Makes one level only: the parent must exist, and a folder already there is a failure.
    Result<void> createFolder(const std::filesystem::path& path) override;
    Result<std::vector<Entry>> list(const std::filesystem::path& folder) override;
    Result<Status> status(const std::filesystem::path& path, bool followLinks) override;
    // The lock lasts as long as the returned object, so keep it for the whole guarded work.
    Result<std::unique_ptr<FolderLock>> lockFolder(const std::filesystem::path& path, bool wait) override;
};

}  // namespace inkslate
