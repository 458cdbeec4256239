#pragma once
// Hashes a change hash for unordered containers: its first bytes are already uniform.

#include <cstddef>

#include "plait/engine/change_hash.h"

namespace plait::op_set2 {

struct ChangeHashHasher {
  std::size_t operator()(const ChangeHash& h) const {
    std::size_t out = 0;
    for (std::size_t i = 0; i < sizeof(out); ++i) out = (out << 8) | h.bytes[i];
    return out;
  }
};

}  // namespace plait::op_set2
