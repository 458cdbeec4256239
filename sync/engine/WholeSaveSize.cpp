/*
 * Finds where the first chunk ends by decoding its length field, without verifying the checksum or
 * the type.
 */
#include "sync/engine/WholeSaveSize.h"

namespace inkslate {

std::optional<std::uint64_t> wholeSaveSize(std::string_view bytes) {
    constexpr std::string_view magic("\x85\x6F\x4A\x83", 4);
    // Magic bytes, checksum and type come before the length.
    constexpr std::size_t lengthAt = 9;
    if (!bytes.starts_with(magic) || bytes.size() <= lengthAt) return std::nullopt;
    std::uint64_t length = 0;
    std::size_t at = lengthAt;
    for (int shift = 0;; shift += 7) {
        if (at == bytes.size() || shift > 63) return std::nullopt;
        const auto byte = static_cast<std::uint8_t>(bytes[at++]);
        // Seven bits per byte, lowest first: 0x90 0x03 gives 16 + 3 * 128 = 400.
        length |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    // Compared by subtraction, because at + length could wrap for a huge length.
    if (length > bytes.size() - at) return std::nullopt;
    return at + length;
}

}  // namespace inkslate
