#pragma once
// The encoded bytes of a slab in one heap block: a reference count, the size and the capacity,
// then the bytes themselves. Copying a SlabBytes adds a reference, never copies the bytes; the
// last reference frees the block. Slabs are many and small, so one allocation each, with no
// separate control block or vector header, is most of their fixed cost.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "strata/check.h"
#include "strata/pack.h"

namespace strata {

class SlabBytes {
 public:
  // No block: no bytes.
  SlabBytes() = default;
  // A block holding a copy of the bytes, sized to them; none for no bytes.
  explicit SlabBytes(Bytes bytes);
  // A block of n bytes whose contents the caller writes through sole() before sharing it.
  static SlabBytes unset(std::size_t n);

  SlabBytes(const SlabBytes& o) noexcept : block_(o.block_) {
    if (block_) count(block_).fetch_add(1, std::memory_order_relaxed);
  }
  SlabBytes(SlabBytes&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  SlabBytes& operator=(SlabBytes o) noexcept {
    std::swap(block_, o.block_);
    return *this;
  }
  ~SlabBytes() {
    if (block_ && count(block_).fetch_sub(1, std::memory_order_acq_rel) == 1) release(block_);
  }

  Bytes view() const { return block_ ? Bytes(bytes_of(block_), block_->size) : Bytes(); }
  std::size_t size() const { return block_ ? block_->size : 0; }
  // Number of owners of the block (0 without one).
  long use_count() const { return block_ ? count(block_).load(std::memory_order_relaxed) : 0; }

  // Edits in place, for the block's sole owner only (see sole()).
  class Edit;
  // The block for an edit in place when no other SlabBytes shares it (a shared block must stay
  // as it is); an empty Edit otherwise and without a block. A copy held by another thread may
  // have just let go of the block: the fence orders its last reads before our writes.
  Edit sole();

 private:
  // Plain fields, counted through atomic_ref, so that the block can be reallocated.
  struct Block {
    std::uint32_t count;
    std::uint32_t size;
    std::uint32_t capacity;
  };
  static_assert(alignof(Block) >= std::atomic_ref<std::uint32_t>::required_alignment);

  static std::atomic_ref<std::uint32_t> count(Block* b) { return std::atomic_ref<std::uint32_t>(b->count); }
  static std::uint8_t* bytes_of(Block* b) { return reinterpret_cast<std::uint8_t*>(b + 1); }
  static Block* allocate(std::size_t n);
  static void release(Block* b);

  Block* block_ = nullptr;
};

// Changes the bytes of a solely owned SlabBytes (false when it was not). Growth reallocates the
// block to the room its malloc chunk gives (most slabs are never edited again, so no more than
// that); an edit within that room needs no reallocation. Shrinking keeps it.
class SlabBytes::Edit {
 public:
  explicit operator bool() const { return owner_ != nullptr; }
  std::size_t size() const { return owner_->block_->size; }
  std::uint8_t* data() const { return bytes_of(owner_->block_); }
  // Replaces the `removed` bytes at `at` by `inserted` bytes, the rest moved along; answers
  // where the inserted bytes go, for the caller to write. Inline while the block has room: most
  // edits of a typed character rewrite a count in place or grow by a byte.
  std::uint8_t* splice(std::size_t at, std::size_t removed, std::size_t inserted) const {
    Block* b = owner_->block_;
    const std::size_t old_size = b->size;
    STRATA_CHECK(at <= old_size && removed <= old_size - at, "slab splice within its bytes");
    const std::size_t new_size = old_size - removed + inserted;
    if (new_size > b->capacity) return splice_grown(at, removed, inserted);
    std::uint8_t* bytes = bytes_of(b);
    const std::size_t tail = old_size - at - removed;
    if (removed != inserted && tail > 0) std::memmove(bytes + at + inserted, bytes + at + removed, tail);
    b->size = static_cast<std::uint32_t>(new_size);
    return bytes + at;
  }
  // Replaces every byte by the given ones, which must not lie in this block.
  void assign(Bytes bytes) const;

 private:
  friend class SlabBytes;
  explicit Edit(SlabBytes* owner) : owner_(owner) {}
  void reserve(std::size_t n) const;
  // splice() where the block must grow first.
  std::uint8_t* splice_grown(std::size_t at, std::size_t removed, std::size_t inserted) const;

  SlabBytes* owner_;
};

inline SlabBytes::Edit SlabBytes::sole() {
  if (!block_ || count(block_).load(std::memory_order_relaxed) != 1) return Edit(nullptr);
  std::atomic_thread_fence(std::memory_order_acquire);
  return Edit(this);
}

}  // namespace strata
