#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace inkslate {

// Writes files whole: a temporary file beside the target, written and fsync'd, then renamed
// over the target, then the folder fsync'd. A reader sees the old bytes or the new ones, never
// a mix, even when the process dies part way.
namespace AtomicFile {

// On failure the error names the path and keeps the system's reason; the target is then
// untouched and no temporary file is left behind.
Result<void> write(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file.
Result<std::string> read(const std::filesystem::path& path);

}  // namespace AtomicFile

}  // namespace inkslate
