#pragma once
// HeadSet: the heads of a history, ascending by bytes, in a flat vector. A history has one head
// or a few, and a commit replaces the one it builds on, so the set is updated in place with no
// allocation and read out already sorted.

#include <algorithm>
#include <span>
#include <vector>

#include "plait/engine/change_hash.h"

namespace plait {

class HeadSet {
 public:
  HeadSet() = default;
  // Any order; a hash given twice is held once.
  explicit HeadSet(std::vector<ChangeHash> hashes) : heads_(std::move(hashes)) {
    std::sort(heads_.begin(), heads_.end());
    heads_.erase(std::unique(heads_.begin(), heads_.end()), heads_.end());
  }

  std::size_t size() const { return heads_.size(); }
  bool empty() const { return heads_.empty(); }
  auto begin() const { return heads_.begin(); }
  auto end() const { return heads_.end(); }
  const std::vector<ChangeHash>& sorted() const { return heads_; }
  bool contains(const ChangeHash& h) const { return std::binary_search(heads_.begin(), heads_.end(), h); }

  void insert(const ChangeHash& h) {
    const auto at = std::lower_bound(heads_.begin(), heads_.end(), h);
    if (at == heads_.end() || *at != h) heads_.insert(at, h);
  }
  // A change recorded over the set: its deps leave it and its hash enters it. The common case,
  // one head replaced by its child, is a single overwrite.
  void replace(std::span<const ChangeHash> deps, const ChangeHash& added) {
    if (heads_.size() == 1 && deps.size() == 1 && heads_[0] == deps[0]) {
      heads_[0] = added;
      return;
    }
    for (const ChangeHash& d : deps) {
      const auto at = std::lower_bound(heads_.begin(), heads_.end(), d);
      if (at != heads_.end() && *at == d) heads_.erase(at);
    }
    insert(added);
  }

  friend bool operator==(const HeadSet&, const HeadSet&) = default;

 private:
  std::vector<ChangeHash> heads_;
};

}  // namespace plait
