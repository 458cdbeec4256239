#include "platform/AtomicFile.h"

#include <cerrno>
#include <random>
#include <sstream>

namespace inkslate::AtomicFile {

namespace {

std::string temporaryName(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::ostringstream name;
    name << "." << path.filename().string() << ".tmp-" << std::hex << random();
    return name.str();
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
