#pragma once
// PatchLog: the events of a change, in the order they happened, per object.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "plait/engine/op_id.h"
#include "plait/engine/patches/patch_log_event.h"
#include "plait/engine/prop.h"

namespace plait::patches {

class PatchLog {
 public:
  using Entry = std::pair<ObjId, PatchLogEvent>;

  const std::vector<Entry>& events() const { return events_; }

  void delete_map(const ObjId& obj, std::string_view key);
  void delete_seq(const ObjId& obj, std::size_t index, std::size_t num);
  // A key flags the map form, an index the sequence form.
  void flag_conflict(const ObjId& obj, const Prop& prop);
  void flag_conflict_map(const ObjId& obj, std::string_view key);
  void increment_map(const ObjId& obj, std::string_view key, std::int64_t n, OpId id);
  void increment_seq(const ObjId& obj, std::size_t index, std::int64_t n, OpId id);

 private:
  void push(const ObjId& obj, PatchLogEventVariant e) {
    events_.emplace_back(obj, PatchLogEvent{std::move(e)});
  }
  std::vector<Entry> events_;
};

}  // namespace plait::patches
