#pragma once
// Writes a change chunk from its header fields and already encoded op columns, in the body
// layout every change of the engine shares (storage::write_change_chunk).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/storage/change.h"

namespace plait::op_set2 {

class ActorMapper;

using ChangeFields = storage::ChangeChunkFields;

// A verified stored change owning its bytes, or why it does not read back (fields taken from
// outside input: an unknown action, an increment by a non-number, counters past 32 bits, a
// message that is not UTF-8). With own_ops (the count of ops a transaction made) nothing is
// read back: the change is made from the fields as written.
strata::expected<storage::Change, std::string> write_change(
    ChangeFields fields, const storage::ChangeOpsColumns& cols, std::span<const std::uint8_t> column_bytes,
    std::optional<std::size_t> own_ops = std::nullopt);

// An op with its actors in change-local numbering.
storage::StoredOp to_stored_op(const OpFields& op, const ActorMapper& mapper);

}  // namespace plait::op_set2
