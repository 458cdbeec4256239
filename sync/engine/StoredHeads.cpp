/*
 * Converts heads to a byte string and back, leaving the layout to plait::raw and plait::fromRaw.
 */
#include "sync/engine/StoredHeads.h"

#include <cstdint>
#include <span>
#include <vector>

namespace inkslate {

std::string storedHeads(const plait::Heads& heads) {
    const std::vector<std::uint8_t> bytes = plait::raw(heads);
    return std::string(bytes.begin(), bytes.end());
}

std::optional<plait::Heads> decodedHeads(const std::optional<std::string>& bytes) {
    // Only an absent value stops here; an empty string still goes to fromRaw.
    if (!bytes) return std::nullopt;
    return plait::fromRaw(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace inkslate
