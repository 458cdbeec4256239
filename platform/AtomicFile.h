#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace inkslate {

// Writes files whole: a temporary file beside the target, written and fsync'd, then renamed
// over the target, then the folder fsync'd. A reader sees the old bytes or the new ones, never
// a mix, even when the process dies part way.
namespace AtomicFile {

// Answers an error text naming the path and the system's reason on failure; the target is then
// untouched and no temporary file is left behind.
std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file; an error text on failure.
std::expected<std::string, std::string> read(const std::filesystem::path& path);

}  // namespace AtomicFile

}  // namespace inkslate
