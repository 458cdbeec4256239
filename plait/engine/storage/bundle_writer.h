#pragma once
// Writes verified changes as one bundle chunk.

#include <cstdint>
#include <span>
#include <vector>

#include "plait/engine/storage/change.h"

namespace plait::storage {

// The changes in the given order; a dependency must come before the change naming it or lie
// outside the bundle.
std::vector<std::uint8_t> write_bundle(std::span<const Change> changes);

}  // namespace plait::storage
