#pragma once
// ChangeSlot: where the ops of one change being rebuilt gather, in whatever order they are
// found. A change of up to 17 ops keeps them in a list indexed by counter; a larger one streams
// them into column writers as soon as the next op in counter order is there.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/op_set2/change/change_meta.h"
#include "plait/engine/op_set2/change/change_op_writer.h"
#include "plait/engine/op_set2/change/collector_error.h"
#include "plait/engine/storage/change_op_columns.h"
#include "strata/expected.h"

namespace plait::op_set2 {

inline constexpr std::uint64_t kMaxListedOps = 17;

struct FinishedSlot {
  std::optional<std::uint32_t> first_counter;  // none for a change without ops
  storage::ChangeOpsColumns cols;
  std::vector<ActorId> others;
  std::vector<std::uint8_t> column_bytes;
  ActorId own;
  std::size_t num_ops = 0;
};

class ChangeSlot {
 public:
  // room: the number of ops the change should have.
  ChangeSlot(std::uint32_t actor, std::uint64_t seq, std::uint64_t start_op, std::uint64_t room,
             std::size_t meta_index);

  std::uint32_t actor() const { return actor_; }
  std::uint64_t seq() const { return seq_; }
  std::uint64_t start_op() const { return start_op_; }
  std::uint64_t room() const { return room_; }
  std::size_t meta_index() const { return meta_index_; }
  bool is_list() const { return !writer_; }

  // An op whose counter lies in [start op, start op + room). A second op with the same counter
  // is kept out and makes finish fail.
  void put(ChangeOp op);
  // Once only: a second call fails with InvalidState. A list with a gap after its first op, a
  // list with no op while it has room, and a writer that did not receive room ops fail with
  // MissingOps; an op received twice with DuplicateOp.
  strata::expected<FinishedSlot, change_collector::Error> finish(const ChangeMeta& meta, ActorMapper& mapper,
                                                                 const std::vector<ActorId>& actors);

 private:
  std::uint32_t actor_;
  std::uint64_t seq_;
  std::uint64_t start_op_;
  std::uint64_t room_;
  std::size_t meta_index_;
  std::vector<std::optional<ChangeOp>> list_;
  std::unique_ptr<ChangeOpWriter> writer_;
  bool taken_ = false;
  bool duplicate_ = false;
};

}  // namespace plait::op_set2
