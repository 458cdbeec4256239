#include "plait/engine/change_bytes_cache.h"

#include <algorithm>

namespace plait {

// Enough for the one-op changes of a 10^5-change history, each ~90 bytes plus its entry.
ChangeBytesCache::ChangeBytesCache() : budget_(32u << 20) {}

std::size_t ChangeBytesCache::held() const { return arena_.size() + entries_.size() * sizeof(Entry); }

void ChangeBytesCache::add(std::uint32_t node, const ChangeHash& hash, std::span<const std::uint8_t> bytes) {
  if (bytes.size() + sizeof(Entry) > budget_ / 2) {
    // Too large to keep beside others: the run of nodes breaks here.
    entries_.clear();
    arena_.clear();
    return;
  }
  if (entries_.empty() || node != first_ + entries_.size()) {
    entries_.clear();
    arena_.clear();
    first_ = node;
  }
  entries_.push_back(Entry{hash, arena_.size(), bytes.size()});
  arena_.insert(arena_.end(), bytes.begin(), bytes.end());
  if (held() > budget_) drop_oldest_half();
}

void ChangeBytesCache::drop_oldest_half() {
  const std::size_t k = entries_.size() / 2;
  if (k == 0) return;
  const std::uint64_t cut = entries_[k].offset;
  arena_.erase(arena_.begin(), arena_.begin() + static_cast<std::ptrdiff_t>(cut));
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(k));
  for (Entry& e : entries_) e.offset -= cut;
  first_ += static_cast<std::uint32_t>(k);
}

std::optional<std::span<const std::uint8_t>> ChangeBytesCache::find(std::uint32_t node,
                                                                    const ChangeHash& hash) const {
  if (node < first_ || node - first_ >= entries_.size()) return std::nullopt;
  const Entry& e = entries_[node - first_];
  if (e.hash != hash) return std::nullopt;
  return std::span<const std::uint8_t>(arena_.data() + e.offset, e.len);
}

}  // namespace plait
