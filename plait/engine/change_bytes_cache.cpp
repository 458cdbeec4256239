#include "plait/engine/change_bytes_cache.h"

#include <algorithm>

#include "plait/engine/change.h"
#include "plait/engine/storage/chunk_header.h"

namespace plait {

namespace {

// Under malloc's threshold for a mapping of its own, so the blocks of a document that goes are
// taken again by the next without fresh pages.
constexpr std::size_t kBlockBytes = 64 << 10;

}  // namespace

// Room for the newest few hundred thousand one-op changes (each ~100 bytes): what sync sends
// between peers that meet now and then. Older ones are rebuilt from the op set.
ChangeBytesCache::ChangeBytesCache() : ChangeBytesCache(32u << 20) {}

ChangeBytesCache::ChangeBytesCache(std::size_t budget)
    : budget_(budget), block_(std::max<std::size_t>(1, std::min(kBlockBytes, budget))) {}

std::size_t ChangeBytesCache::held() const {
  return (ends_.empty() ? 0 : ends_.back() - start_) + ends_.size() * sizeof(std::uint32_t);
}

std::size_t ChangeBytesCache::next_place() const {
  return blocks_.empty() ? 0 : (blocks_.size() - 1) * block_ + blocks_.back().size();
}

void ChangeBytesCache::add(std::uint32_t node, std::span<const std::uint8_t> chunk) {
  if (ends_.empty() || node != first_ + ends_.size()) {
    ends_.clear();
    blocks_.clear();
    start_ = 0;
    first_ = node;
  }
  // A kept chunk is at most half the budget, so it fits in a block of its own.
  const bool keep = chunk.size() <= change::Change::kCompressAbove &&
                    chunk.size() + sizeof(std::uint32_t) <= budget_ / 2;
  const std::size_t len = keep ? chunk.size() : 0;
  while (!ends_.empty() && held() + len + sizeof(std::uint32_t) > budget_) drop_oldest_half();
  if (ends_.empty()) {
    blocks_.clear();
    start_ = 0;
    first_ = node;
  }
  if (len > 0) {
    if (blocks_.empty() || blocks_.back().size() + len > block_) {
      blocks_.emplace_back().reserve(block_);
      // Dropped nodes may leave nothing kept before the new block: the run begins there.
      if (ends_.empty()) start_ = static_cast<std::uint32_t>(next_place());
    }
    blocks_.back().insert(blocks_.back().end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(len));
  }
  // Grown by doubling as usual, but never past the budget: the slack of a doubling would cost
  // as much again as what is kept.
  if (ends_.size() + 1 > ends_.capacity())
    ends_.reserve(std::min(budget_ / sizeof(std::uint32_t), std::max(2 * ends_.capacity(), ends_.size() + 1)));
  ends_.push_back(static_cast<std::uint32_t>(next_place()));
}

void ChangeBytesCache::drop_oldest_half() {
  const std::size_t k = std::max<std::size_t>(1, ends_.size() / 2);
  start_ = ends_[k - 1];
  ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(k));
  first_ += static_cast<std::uint32_t>(k);
  // The blocks wholly before the first kept byte go; places move down by what they held.
  const std::size_t gone = std::min<std::size_t>(start_ / block_, blocks_.size());
  if (gone == 0) return;
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(gone));
  const auto shift = static_cast<std::uint32_t>(gone * block_);
  start_ -= shift;
  for (std::uint32_t& e : ends_) e -= shift;
}

std::optional<std::span<const std::uint8_t>> ChangeBytesCache::find(std::uint32_t node,
                                                                    const ChangeHash& hash) const {
  if (node < first_ || node - first_ >= ends_.size()) return std::nullopt;
  const std::size_t i = node - first_;
  const std::size_t end = ends_[i];
  std::size_t start = i == 0 ? start_ : ends_[i - 1];
  if (start == end) return std::nullopt;
  // A chunk that did not fit behind the one before it began its block.
  const std::size_t block = (end - 1) / block_;
  start = std::max(start, block * block_);
  const std::span<const std::uint8_t> chunk(blocks_[block].data() + (start - block * block_), end - start);
  const auto header = storage::parse_chunk_header(parse::Input(chunk));
  if (!header || header->value.hash != hash.bytes) return std::nullopt;
  return chunk;
}

}  // namespace plait
