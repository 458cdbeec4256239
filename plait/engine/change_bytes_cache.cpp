#include "plait/engine/change_bytes_cache.h"

#include <algorithm>

#include "plait/engine/change.h"
#include "plait/engine/storage/chunk_header.h"

namespace plait {

// Room for the newest few hundred thousand one-op changes (each ~100 bytes): what sync sends
// between peers that meet now and then. Older ones are rebuilt from the op set.
ChangeBytesCache::ChangeBytesCache() : budget_(32u << 20) {}

std::size_t ChangeBytesCache::held() const { return arena_.size() + ends_.size() * sizeof(std::uint32_t); }

void ChangeBytesCache::add(std::uint32_t node, std::span<const std::uint8_t> chunk) {
  if (ends_.empty() || node != first_ + ends_.size()) {
    ends_.clear();
    arena_.clear();
    first_ = node;
  }
  const bool keep = chunk.size() <= change::Change::kCompressAbove && chunk.size() + sizeof(std::uint32_t) <= budget_ / 2;
  const std::size_t len = keep ? chunk.size() : 0;
  while (!ends_.empty() && held() + len + sizeof(std::uint32_t) > budget_) drop_oldest_half();
  if (ends_.empty()) first_ = node;
  // Grown by doubling as usual, but never past the budget: the slack of a doubling would cost
  // as much again as what is kept.
  auto grow = [&](auto& v, std::size_t add, std::size_t most) {
    if (v.size() + add > v.capacity()) v.reserve(std::min(most, std::max(2 * v.capacity(), v.size() + add)));
  };
  grow(arena_, len, budget_);
  grow(ends_, 1, budget_ / sizeof(std::uint32_t));
  arena_.insert(arena_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(len));
  ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
}

void ChangeBytesCache::drop_oldest_half() {
  const std::size_t k = std::max<std::size_t>(1, ends_.size() / 2);
  const std::uint32_t cut = ends_[k - 1];
  arena_.erase(arena_.begin(), arena_.begin() + cut);
  ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(k));
  for (std::uint32_t& e : ends_) e -= cut;
  first_ += static_cast<std::uint32_t>(k);
}

std::optional<std::span<const std::uint8_t>> ChangeBytesCache::find(std::uint32_t node,
                                                                    const ChangeHash& hash) const {
  if (node < first_ || node - first_ >= ends_.size()) return std::nullopt;
  const std::size_t i = node - first_;
  const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
  if (start == ends_[i]) return std::nullopt;
  const std::span<const std::uint8_t> chunk(arena_.data() + start, ends_[i] - start);
  const auto header = storage::parse_chunk_header(parse::Input(chunk));
  if (!header || header->value.hash != hash.bytes) return std::nullopt;
  return chunk;
}

}  // namespace plait
