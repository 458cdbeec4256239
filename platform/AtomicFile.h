#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Error.h"
#include "platform/FileSystem.h"

namespace inkslate {

// Writes files whole: a temporary file beside the target, written and fsync'd, then renamed
// over the target, then the folder fsync'd. A reader sees the old bytes or the new ones, never
// a mix, even when the process dies part way.
namespace AtomicFile {

// On failure the error names the path and keeps the system's reason. A failure before the
// rename leaves the target untouched and no temporary file behind; a failure to sync the folder
// after it means the new bytes are in place but not yet known to be durable.
Result<void> write(const std::filesystem::path& path, std::string_view bytes,
                   FileSystem& fileSystem = FileSystem::posix());

// Writes several files (each path with its bytes) with the same promise for each as write,
// syncing once for all of them rather than twice for each: every temporary file is written,
// then the file system is synced, then each is renamed over its target, then each folder is
// synced. Stops at the first failure: no temporary file is left behind, and only targets
// renamed before it hold their new bytes (not yet known durable when syncing a folder failed).
Result<void> writeMany(std::span<const std::pair<std::filesystem::path, std::string_view>> files,
                       FileSystem& fileSystem = FileSystem::posix());

// The first half of writeMany, for a caller that must record something between the new bytes
// being durable and their replacing the targets: writes every temporary file and makes it
// durable (a single file is synced alone, several with one sync of the file system), and
// answers their paths in the order of files. On failure no temporary file is left behind. The
// caller then renames each over its target and syncs the folders, or removes it.
Result<std::vector<std::filesystem::path>> prepareMany(
    std::span<const std::pair<std::filesystem::path, std::string_view>> files,
    FileSystem& fileSystem = FileSystem::posix());

}  // namespace AtomicFile

}  // namespace inkslate
