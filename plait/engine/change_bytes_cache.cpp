#include "plait/engine/change_bytes_cache.h"

namespace plait {

// Enough for the one-op changes of a 10^5-change history, each ~90 bytes plus bookkeeping.
ChangeBytesCache::ChangeBytesCache() : budget_(32u << 20) {}

void ChangeBytesCache::add(const ChangeHash& hash, std::span<const std::uint8_t> bytes) {
  const std::size_t cost = bytes.size() + kEntryCost;
  if (cost > budget_) return;
  auto [it, added] = bytes_.try_emplace(hash);
  if (!added) return;
  it->second.assign(bytes.begin(), bytes.end());
  order_.push_back(hash);
  held_ += cost;
  while (held_ > budget_) {
    auto oldest = bytes_.find(order_.front());
    held_ -= oldest->second.size() + kEntryCost;
    bytes_.erase(oldest);
    order_.pop_front();
  }
}

const std::vector<std::uint8_t>* ChangeBytesCache::find(const ChangeHash& hash) const {
  auto it = bytes_.find(hash);
  return it == bytes_.end() ? nullptr : &it->second;
}

}  // namespace plait
