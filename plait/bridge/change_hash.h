#pragma once
// Change hashes and heads across the bridge. A heads set goes to the engine in its own iteration
// order; heads coming back collapse into a set.

#include <span>
#include <vector>

#include "plait/change_hash.h"
#include "plait/engine/change_hash.h"
#include "plait/heads.h"

namespace inkslate::plait::bridge {

inline ChangeHash from_engine(const ::plait::ChangeHash& h) { return ChangeHash(h.bytes); }
inline ::plait::ChangeHash to_engine(const ChangeHash& h) { return ::plait::ChangeHash{h.bytes()}; }

Heads heads_from_engine(std::span<const ::plait::ChangeHash> hashes);
std::vector<::plait::ChangeHash> heads_to_engine(const Heads& heads);

}  // namespace inkslate::plait::bridge
