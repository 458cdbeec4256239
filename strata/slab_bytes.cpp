#include "strata/slab_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "strata/check.h"

namespace strata {

namespace {

constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max();

// The bytes a grown block can hold for the memory malloc hands out anyway: its chunks come in
// steps of 16 bytes with 8 of them its own, so a block grown to exactly its size would be
// reallocated again at the next byte although its chunk has room.
std::size_t room_for(std::size_t n, std::size_t header) {
  const std::size_t chunk = (header + n + 8 + 15) & ~std::size_t{15};
  return std::min(chunk - 8 - header, kMaxBytes);
}

}  // namespace

SlabBytes::Block* SlabBytes::allocate(std::size_t n) {
  STRATA_CHECK(n <= kMaxBytes, "slab bytes within a block's size");
  void* mem = std::malloc(sizeof(Block) + n);
  if (!mem) throw std::bad_alloc();
  auto* b = static_cast<Block*>(mem);
  b->count = 1;
  b->size = static_cast<std::uint32_t>(n);
  b->capacity = static_cast<std::uint32_t>(n);
  return b;
}

void SlabBytes::release(Block* b) { std::free(b); }

SlabBytes::SlabBytes(Bytes bytes) {
  if (bytes.empty()) return;
  block_ = allocate(bytes.size());
  std::memcpy(bytes_of(block_), bytes.data(), bytes.size());
}

SlabBytes SlabBytes::unset(std::size_t n) {
  SlabBytes out;
  if (n > 0) out.block_ = allocate(n);
  return out;
}

void SlabBytes::Edit::reserve(std::size_t n) const {
  Block*& b = owner_->block_;
  if (n <= b->capacity) return;
  STRATA_CHECK(n <= kMaxBytes, "slab bytes within a block's size");
  const std::size_t room = room_for(n, sizeof(Block));
  void* mem = std::realloc(b, sizeof(Block) + room);
  if (!mem) throw std::bad_alloc();
  b = static_cast<Block*>(mem);
  b->capacity = static_cast<std::uint32_t>(room);
}

std::uint8_t* SlabBytes::Edit::splice_grown(std::size_t at, std::size_t removed, std::size_t inserted) const {
  const std::size_t old_size = size();
  const std::size_t new_size = old_size - removed + inserted;
  reserve(new_size);
  std::uint8_t* bytes = data();
  const std::size_t tail = old_size - at - removed;
  if (removed != inserted && tail > 0) std::memmove(bytes + at + inserted, bytes + at + removed, tail);
  owner_->block_->size = static_cast<std::uint32_t>(new_size);
  return bytes + at;
}

void SlabBytes::Edit::assign(Bytes bytes) const {
  reserve(bytes.size());
  if (!bytes.empty()) std::memcpy(data(), bytes.data(), bytes.size());
  owner_->block_->size = static_cast<std::uint32_t>(bytes.size());
}

}  // namespace strata
