#pragma once
// ChangeOpWriter: the op columns of one large change, written op by op in counter order as the
// ops arrive; an op that arrives before its turn waits in a map. Actor columns hold document
// indices until the change's numbering is known.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "plait/engine/columnar/boolean_codec.h"
#include "plait/engine/columnar/delta_codec.h"
#include "plait/engine/columnar/rle_encoder.h"
#include "plait/engine/columnar/value_column.h"
#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/storage/change_op_columns.h"

namespace plait::op_set2 {

class ChangeOpWriter {
 public:
  explicit ChangeOpWriter(std::uint64_t room);
  ChangeOpWriter(const ChangeOpWriter&) = delete;
  ChangeOpWriter& operator=(const ChangeOpWriter&) = delete;

  // The op at index (counter - start op). Reports false when an op with that index was
  // already written or is waiting.
  bool put(std::uint64_t index, ChangeOp op);
  // Writes what still waits, numbers the actors (own actor 0) and encodes the columns.
  struct Result {
    storage::ChangeOpsColumns cols;
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> others;  // document indices, change-local order
    std::optional<std::uint32_t> first_counter;
    std::uint64_t appended = 0;
    // The ops received run without a gap up to the last index (a leading gap is allowed).
    bool complete = false;
  };
  Result finish(std::size_t own, ActorMapper& mapper, std::size_t num_actors);

 private:
  void append(const ChangeOp& op);

  std::uint64_t room_;
  std::uint64_t appended_ = 0;
  std::optional<std::uint32_t> first_counter_;
  std::map<std::uint64_t, ChangeOp> pending_;
  std::vector<bool> used_;  // by document actor index
  // Actor columns by document index; null for the root and the head.
  std::vector<std::optional<std::uint32_t>> obj_actor_, key_actor_, pred_actor_;
  encoding::RleEncoder<std::uint64_t> obj_ctr_;
  encoding::DeltaEncoder key_ctr_;
  encoding::RleEncoder<std::string> key_str_;
  encoding::BooleanEncoder insert_;
  encoding::RleEncoder<std::uint64_t> action_;
  ValueEncoder value_;
  encoding::RleEncoder<std::uint64_t> pred_count_;
  encoding::DeltaEncoder pred_ctr_;
  encoding::MaybeBooleanEncoder expand_;
  encoding::RleEncoder<std::string> mark_name_;
};

}  // namespace plait::op_set2
