#pragma once
// The successors a batch gives ops, by predecessor: one flat list sorted by the predecessor's
// id, searched and marked as taken. A rewording names a hundred thousand predecessors with one
// successor each, which a map of lists allocated one by one. Internal to the batch apply.

#include <cstdint>
#include <span>
#include <vector>

#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/op_record.h"

namespace plait::op_set2 {

// A successor the batch gives an op: the batch op naming the op as its predecessor.
struct SuccLink {
  std::uint64_t pred = 0;  // the predecessor's id, packed
  std::uint32_t op = 0;    // index into the batch's ops
  bool taken = false;
};

class SuccLinks {
 public:
  // Every predecessor the ops name, linked to the op naming it.
  explicit SuccLinks(const std::vector<ChangeOp>& ops);

  // The links of the predecessor, in the ops' order, now taken; empty when it has none or
  // they were taken.
  std::span<const SuccLink> take(const OpId& pred);
  bool empty() const { return left_ == 0; }
  // All links, taken or not.
  std::size_t size() const { return links_.size(); }
  // The predecessors whose links are not taken, each once.
  std::vector<OpId> left() const;
  // The first link not taken, by predecessor; only when not empty.
  const SuccLink& first_left() const;

  // What a successor op adds to its predecessor's successors: its id, and its amount when it
  // increments by a number.
  static SuccEntry entry_of(const ChangeOp& succ);

 private:
  std::vector<SuccLink> links_;  // by predecessor, then op; a predecessor's links together
  std::size_t left_ = 0;         // links not taken
};

}  // namespace plait::op_set2
