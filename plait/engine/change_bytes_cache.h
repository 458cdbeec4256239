#pragma once
// The plain chunks of the changes a document recorded most recently, by their node in the
// change graph, so that handing them out again costs a copy rather than a rebuild from the op
// set. Each entry keeps its change's hash and is found only under it, so an entry can never
// answer for another change; the oldest half leaves whenever the budget is spent, so the
// memory stays bounded however long the history.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "plait/engine/change_hash.h"

namespace plait {

class ChangeBytesCache {
 public:
  // With the default budget for what the entries may hold together, bookkeeping counted.
  ChangeBytesCache();
  explicit ChangeBytesCache(std::size_t budget) : budget_(budget) {}

  // Keeps the bytes of the change recorded as graph node `node`. Entries run node after node:
  // a node that does not follow the last one kept starts the run again.
  void add(std::uint32_t node, const ChangeHash& hash, std::span<const std::uint8_t> bytes);
  // The bytes kept for the node, when they are kept and the node's change has this hash.
  std::optional<std::span<const std::uint8_t>> find(std::uint32_t node, const ChangeHash& hash) const;
  std::size_t held() const;

 private:
  struct Entry {
    ChangeHash hash;
    std::uint64_t offset = 0;  // in arena_
    std::uint64_t len = 0;
  };

  void drop_oldest_half();

  std::vector<Entry> entries_;  // node first_ + i
  std::vector<std::uint8_t> arena_;
  std::uint32_t first_ = 0;
  std::size_t budget_;
};

}  // namespace plait
