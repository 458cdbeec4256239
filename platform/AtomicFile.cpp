#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace inkslate::AtomicFile {

namespace {

// Every file system takes names this long; the temporary name stays within it, or within the
// target's own length when that is longer, so it fits wherever the target's name fits.
constexpr std::size_t shortNameBytes = 64;

std::string temporaryName(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::ostringstream suffix;
    suffix << ".tmp-" << std::hex << std::setw(16) << std::setfill('0') << random();
    const std::string target = path.filename().string();
    const std::size_t budget = std::max(target.size(), shortNameBytes);
    std::size_t keep = std::min(target.size(), budget - 1 - suffix.str().size());
    // Cut on a character boundary, so a UTF-8 name leaves a UTF-8 prefix.
    while (keep > 0 && keep < target.size() && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
    return "." + target.substr(0, keep) + suffix.str();
}

// A new temporary file beside path, open for writing.
Result<std::unique_ptr<FileSystem::WritableFile>> createTemporary(const std::filesystem::path& path,
                                                                 std::filesystem::path& temporary,
                                                                 FileSystem& fileSystem) {
    Result<std::unique_ptr<FileSystem::WritableFile>> file = failure(Error::because("no attempt"));
    // A process killed while writing leaves its temporary file behind, and a forked process
    // draws the same names as its parent: a name already taken only means trying another.
    for (int attempt = 0; attempt < 64; ++attempt) {
        temporary = path.parent_path() / temporaryName(path);
        file = fileSystem.create(temporary);
        if (file || file.error().code != std::errc::file_exists) break;
    }
    return file;
}

}  // namespace

Result<void> write(const std::filesystem::path& path, std::string_view bytes, FileSystem& fileSystem) {
    std::filesystem::path folder = path.parent_path();
    std::filesystem::path temporary;
    auto file = createTemporary(path, temporary, fileSystem);
    if (!file) return failure(file.error());
    auto abandon = [&](const Error& error) {
        (*file).reset();
        (void)fileSystem.remove(temporary);
        return failure(error);
    };
    if (auto written = FileSystem::writeAll(**file, bytes, temporary); !written) return abandon(written.error());
    if (auto synced = (*file)->sync(); !synced) return abandon(synced.error());
    if (auto closed = (*file)->close(); !closed) return abandon(closed.error());
    if (auto renamed = fileSystem.rename(temporary, path); !renamed) return abandon(renamed.error());
    return fileSystem.syncFolder(folder);
}

namespace {

// Writes every temporary file, each synced alone or all with one sync of the file system.
Result<std::vector<std::filesystem::path>> writeTemporaries(
    std::span<const std::pair<std::filesystem::path, std::string_view>> files, bool syncEach, FileSystem& fileSystem) {
    std::vector<std::filesystem::path> temporaries;
    auto abandon = [&](const Error& error) {
        for (const auto& temporary : temporaries) (void)fileSystem.remove(temporary);
        return failure(error);
    };
    for (const auto& [path, bytes] : files) {
        std::filesystem::path temporary;
        auto file = createTemporary(path, temporary, fileSystem);
        if (!file) return abandon(file.error());
        temporaries.push_back(temporary);
        if (auto written = FileSystem::writeAll(**file, bytes, temporary); !written) return abandon(written.error());
        if (syncEach) {
            if (auto synced = (*file)->sync(); !synced) return abandon(synced.error());
        }
        if (auto closed = (*file)->close(); !closed) return abandon(closed.error());
    }
    // One sync makes every temporary file's bytes durable before any of them replaces its target.
    if (!syncEach && !temporaries.empty()) {
        if (auto synced = fileSystem.syncFileSystem(temporaries.front()); !synced) return abandon(synced.error());
    }
    return temporaries;
}

}  // namespace

Result<void> writeMany(std::span<const std::pair<std::filesystem::path, std::string_view>> files,
                       FileSystem& fileSystem) {
    if (files.empty()) return {};
    auto temporaries = writeTemporaries(files, false, fileSystem);
    if (!temporaries) return failure(temporaries.error());
    std::set<std::filesystem::path> folders;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto renamed = fileSystem.rename((*temporaries)[i], files[i].first); !renamed) {
            for (std::size_t left = i; left < temporaries->size(); ++left) (void)fileSystem.remove((*temporaries)[left]);
            return renamed;
        }
        folders.insert(files[i].first.parent_path());
    }
    for (const auto& folder : folders) {
        if (auto synced = fileSystem.syncFolder(folder); !synced) return synced;
    }
    return {};
}

Result<std::vector<std::filesystem::path>> prepareMany(
    std::span<const std::pair<std::filesystem::path, std::string_view>> files, FileSystem& fileSystem) {
    return writeTemporaries(files, files.size() == 1, fileSystem);
}

}  // namespace inkslate::AtomicFile
