#pragma once
// ChangeNodeIndex: the change graph's nodes by hash, as an open-addressing table of node
// indices. The hashes themselves stay in the graph's hash list, so an entry costs four bytes
// and adding one allocates nothing; a change hash is uniform already, so its first bytes place it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "plait/engine/change_hash.h"

namespace plait {

class ChangeNodeIndex {
 public:
  std::size_t size() const { return size_; }
  // Room for n nodes without growing.
  void reserve(std::size_t n, std::span<const ChangeHash> hashes) {
    if (n * 2 > slots_.size()) rehash(capacity_for(n), hashes);
  }
  // hashes: the graph's hashes by node.
  std::optional<std::uint32_t> find(const ChangeHash& h, std::span<const ChangeHash> hashes) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = start(h) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) return std::nullopt;
      if (hashes[s - 1] == h) return s - 1;
    }
  }
  // Fetches, for writing, the slot where a search for h starts: a node's slot, fetched when
  // the node is made, is at hand when the node enters with the ones after it.
  void prefetch(const ChangeHash& h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[start(h) & (slots_.size() - 1)], 1);
  }
  // Adds every node of an empty index, node i with hashes[i]; false when two share a hash.
  bool insert_all(std::span<const ChangeHash> hashes) {
    bool all_new = true;
    insert_each(0, hashes, [&](std::uint32_t n) { all_new &= insert(n, hashes); });
    return all_new;
  }
  // Adds the nodes from `first` on, node i with hashes[i], when the index holds those before
  // it and none of their hashes: no slot's hash is read to compare.
  void insert_new_from(std::size_t first, std::span<const ChangeHash> hashes) {
    insert_each(first, hashes, [&](std::uint32_t n) {
      const std::size_t mask = slots_.size() - 1;
      std::size_t i = start(hashes[n]) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = n + 1;
      ++size_;
    });
  }
  // Adds node (whose hash is hashes[node]); false, changing nothing, when the hash is held.
  bool insert(std::uint32_t node, std::span<const ChangeHash> hashes) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(capacity_for(size_ + 1), hashes);
    const ChangeHash& h = hashes[node];
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = start(h) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) {
        slots_[i] = node + 1;
        ++size_;
        return true;
      }
      if (hashes[s - 1] == h) return false;
    }
  }

 private:
  // Calls add(n) for the nodes from `first` on, with room for all of them made first; the
  // slots are scattered, so each is fetched a few nodes ahead of its add.
  template <class Add>
  void insert_each(std::size_t first, std::span<const ChangeHash> hashes, Add&& add) {
    reserve(hashes.size(), hashes);
    constexpr std::size_t kAhead = 8;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t n = first; n < std::min(first + kAhead, hashes.size()); ++n)
      __builtin_prefetch(&slots_[start(hashes[n]) & mask], 1);
    for (std::size_t n = first; n < hashes.size(); ++n) {
      if (n + kAhead < hashes.size()) __builtin_prefetch(&slots_[start(hashes[n + kAhead]) & mask], 1);
      add(static_cast<std::uint32_t>(n));
    }
  }
  static std::size_t start(const ChangeHash& h) {
    std::uint64_t v;
    std::memcpy(&v, h.bytes.data(), sizeof(v));
    return static_cast<std::size_t>(v);
  }
  static std::size_t capacity_for(std::size_t n) {
    std::size_t c = 16;
    while (c < n * 2) c *= 2;
    return c;
  }
  void rehash(std::size_t capacity, std::span<const ChangeHash> hashes) {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    // The old slots name their nodes in no order, so each hash read is a miss: it is fetched
    // some slots ahead of its use.
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < old.size(); ++k) {
      if (k + kAhead < old.size() && old[k + kAhead] != 0) __builtin_prefetch(&hashes[old[k + kAhead] - 1]);
      const std::uint32_t s = old[k];
      if (s == 0) continue;
      std::size_t i = start(hashes[s - 1]) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<std::uint32_t> slots_;  // node + 1; 0: empty
  std::size_t size_ = 0;
};

}  // namespace plait
