#pragma once
// The plain chunks of the changes a document recorded most recently, by their node in the
// change graph, so that sync hands them out again at the cost of a copy rather than a rebuild
// from the op set. Only chunks that are sent as they are get kept (larger ones go compressed,
// made on demand). An entry answers only for the hash its own bytes hash to, worked out when
// it is asked for, so it can never answer for another change, and it costs its bytes and four
// more. The oldest half leaves whenever the budget is spent, so the memory stays bounded
// however long the history.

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
  explicit ChangeBytesCache(std::size_t budget);

  // Keeps the chunk of the change recorded as graph node `node`. Entries run node after node:
  // a node that does not follow the last one starts the run again. A chunk sent compressed, or
  // larger than half the budget, is not kept; its node holds its place in the run.
  void add(std::uint32_t node, std::span<const std::uint8_t> chunk);
  // The chunk kept for the node, when one is kept and hashes to the given hash.
  std::optional<std::span<const std::uint8_t>> find(std::uint32_t node, const ChangeHash& hash) const;
  std::size_t held() const;

 private:
  void drop_oldest_half();
  // Where the next chunk's bytes would begin.
  std::size_t next_place() const;

  // The bytes lie in blocks of block_ bytes, each chunk whole in one: a block, once filled, is
  // neither grown nor copied, so a long history is written once rather than again at every
  // doubling (which also held it twice at the peak). Places count from the first block's start;
  // a chunk that does not fit in the rest of a block begins the next one.
  std::vector<std::uint32_t> ends_;  // node first_ + i ends at place ends_[i]
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::uint32_t start_ = 0;  // where the first kept node's chunk begins
  std::uint32_t first_ = 0;
  std::size_t budget_;
  std::size_t block_;
};

}  // namespace plait
