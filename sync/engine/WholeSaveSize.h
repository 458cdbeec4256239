#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace inkslate {

// The size of the first stored chunk of a document file's bytes: all of them when the file is
// one whole save, fewer when changes were appended after it. Nothing when the bytes do not begin
// with a chunk's frame (four magic bytes, a four-byte checksum, the type, the LEB128 length).
// Reads the frame only.
std::optional<std::uint64_t> wholeSaveSize(std::string_view bytes);

}  // namespace inkslate
