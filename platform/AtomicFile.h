#pragma once

#include <filesystem>
#include <string_view>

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

}  // namespace AtomicFile

}  // namespace inkslate
