/*
 * Provides the shared POSIX instance and the multi-step operations built on the interface's
 * virtual calls, so these work with any implementation. The folder operations are not atomic: they
 * stop at the first real failure and leave the steps already done in place.
 */
#include "platform/FileSystem.h"

#include <cerrno>

#include "platform/PosixFileSystem.h"

namespace inkslate {

FileSystem& FileSystem::posix() {
    static PosixFileSystem system;
    return system;
}

Result<void> FileSystem::createFolders(const std::filesystem::path& path) {
    if (auto existing = status(path, true); existing) {
        if (existing->kind == Kind::Folder) return {};
        return failure(Error::fromErrno("cannot create folder " + path.string(), ENOTDIR));
    }
    std::filesystem::path parent = path.parent_path();
    // Ends the recursion: a bare relative name has an empty parent, and the root is its own
    // parent.
    if (!parent.empty() && parent != path) {
        if (auto made = createFolders(parent); !made) return made;
    }
    auto made = createFolder(path);
    if (!made && made.error().code == std::errc::file_exists) {
        // Someone else made it meanwhile.
        if (auto now = status(path, true); now && now->kind == Kind::Folder) return {};
    }
    return made;
}

Result<void> FileSystem::removeAll(const std::filesystem::path& path) {
    auto gone = [](const Error& error) { return error.code == std::errc::no_such_file_or_directory; };
    // Links are not followed, so a link to a folder skips the listing and is itself removed.
    auto found = status(path, false);
    if (!found) return gone(found.error()) ? Result<void>{} : failure(found.error());
    if (found->kind == Kind::Folder) {
        auto entries = list(path);
        if (!entries && !gone(entries.error())) return failure(entries.error());
        if (entries) {
            for (const Entry& entry : *entries) {
                if (auto removed = removeAll(path / entry.name); !removed) return removed;
            }
        }
    }
    auto removed = remove(path);
    if (!removed && !gone(removed.error())) return removed;
    return {};
}

Result<void> FileSystem::writeAll(WritableFile& file, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        auto written = file.write(bytes);
        if (!written) return failure(written.error());
        // A write that reports success but takes no bytes would otherwise repeat this loop
        // forever.
        if (*written == 0) return failure(Error::fromErrno("cannot write " + path.string(), EIO));
        bytes.remove_prefix(*written);
    }
    return {};
}

}  // namespace inkslate
