#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <random>
#include <sstream>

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

}  // namespace

Result<void> write(const std::filesystem::path& path, std::string_view bytes, FileSystem& fileSystem) {
    std::filesystem::path folder = path.parent_path();
    std::filesystem::path temporary;
    Result<std::unique_ptr<FileSystem::WritableFile>> file = failure(Error::because("no attempt"));
    // A process killed while writing leaves its temporary file behind, and a forked process
    // draws the same names as its parent: a name already taken only means trying another.
    for (int attempt = 0; attempt < 64; ++attempt) {
        temporary = folder / temporaryName(path);
        file = fileSystem.create(temporary);
        if (file || file.error().code != std::errc::file_exists) break;
    }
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

}  // namespace inkslate::AtomicFile
