#pragma once
// Heads: the set of change hashes a document's state is named by, and the byte form in which
// the application stores it (the hashes concatenated).

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "plait/change_hash.h"

namespace inkslate::plait {

using Heads = std::unordered_set<ChangeHash>;

// The hashes concatenated, in descending order of their decimal array text ("[9, 255, ...]"
// compared character by character), so equal sets always give the same bytes. Stored heads were
// written in this order; keep it.
std::vector<std::uint8_t> raw(const Heads& heads);

// The 32-byte pieces of bytes as a set (a repeated piece counts once); absent when the length is
// not a multiple of 32. The order of the pieces does not matter.
std::optional<Heads> fromRaw(std::span<const std::uint8_t> bytes);

}  // namespace inkslate::plait
