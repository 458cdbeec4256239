#pragma once
// PatchLogEvent: one logged change to an object, kept until patches are made from the log.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "plait/engine/op_id.h"
#include "plait/engine/marks.h"
#include "plait/engine/op_set/mark_data.h"
#include "plait/engine/value.h"

namespace plait::patches {

namespace event {
struct PutMap { std::string key; Value value; OpId id; bool conflict = false; };
struct PutSeq { std::size_t index = 0; Value value; OpId id; bool conflict = false; };
struct DeleteSeq { std::size_t index = 0; std::size_t num = 0; };
struct DeleteMap { std::string key; };
struct Splice { std::size_t index = 0; std::string text; std::vector<MarkData> marks; };
struct Insert { std::size_t index = 0; Value value; OpId id; bool conflict = false; };
struct IncrementMap { std::string key; std::int64_t n = 0; OpId id; };
struct IncrementSeq { std::size_t index = 0; std::int64_t n = 0; OpId id; };
struct FlagConflictMap { std::string key; };
struct FlagConflictSeq { std::size_t index = 0; };
// Runs in name order, each name's runs in the order they were logged.
struct Mark { std::vector<marks::Mark> marks; };
}  // namespace event

// Variants in this order.
using PatchLogEventVariant =
    std::variant<event::PutMap, event::PutSeq, event::DeleteSeq, event::DeleteMap, event::Splice,
                 event::Insert, event::IncrementMap, event::IncrementSeq, event::FlagConflictMap,
                 event::FlagConflictSeq, event::Mark>;

struct PatchLogEvent {
  PatchLogEventVariant v;

  // A copy whose op id names its actor through the table old index -> new index; events
  // without an op id are copied unchanged. Every index must be in the table.
  PatchLogEvent map_actor(std::span<const std::size_t> map) const;
};

}  // namespace plait::patches
