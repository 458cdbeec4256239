#pragma once
// The plain chunks of the changes a document took in or made most recently, by hash, so that
// handing them out again costs a copy rather than a rebuild from the op set. A hash names its
// bytes, so an entry can never go stale whatever happens to the document; the oldest entries
// leave once the budget is spent, so the memory stays bounded however long the history.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <vector>

#include "plait/engine/change_hash.h"
#include "plait/engine/op_set2/change/change_hash_hasher.h"

namespace plait {

class ChangeBytesCache {
 public:
  // With the default budget for what the entries may hold together, bookkeeping counted.
  ChangeBytesCache();
  explicit ChangeBytesCache(std::size_t budget) : budget_(budget) {}

  // Keeps the bytes of the change with this hash; a change larger than the budget is not kept.
  void add(const ChangeHash& hash, std::span<const std::uint8_t> bytes);
  // The bytes kept for the hash; none when they are not kept.
  const std::vector<std::uint8_t>* find(const ChangeHash& hash) const;
  std::size_t held() const { return held_; }

 private:
  // A rough count of an entry's bookkeeping: map node, vector and order slot.
  static constexpr std::size_t kEntryCost = 112;

  std::unordered_map<ChangeHash, std::vector<std::uint8_t>, op_set2::ChangeHashHasher> bytes_;
  std::deque<ChangeHash> order_;  // oldest first
  std::size_t held_ = 0;
  std::size_t budget_;
};

}  // namespace plait
