/*
 * Converts whole collections of hashes by applying the single-hash conversions to each element, so
 * neither direction can reject a hash.
 */
#include "plait/bridge/change_hash.h"

namespace inkslate::plait::bridge {

Heads heads_from_engine(std::span<const ::plait::ChangeHash> hashes) {
  Heads heads;
  for (const auto& h : hashes) heads.insert(from_engine(h));
  return heads;
}

std::vector<::plait::ChangeHash> heads_to_engine(const Heads& heads) {
  std::vector<::plait::ChangeHash> out;
  out.reserve(heads.size());
  for (const auto& h : heads) out.push_back(to_engine(h));
  return out;
}

}  // namespace inkslate::plait::bridge
