#pragma once
// SHA-256 of two byte ranges one after the other (a chunk's type and length, then its data).
// Every change is named by such a hash and a load hashes every change of a document, so small
// inputs are hashed with the processor's SHA instructions where it has them; elsewhere the
// work goes to the crypto library.

#include <array>
#include <cstdint>
#include <span>

namespace plait::storage {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

// The same through the crypto library alone, whatever the processor offers.
std::array<std::uint8_t, 32> sha256_library(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

}  // namespace plait::storage
