#pragma once
// PatchLog: the events of a change, in the order they happened, per object.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plait/engine/clock.h"
#include "plait/engine/patches/patch.h"

#include "plait/engine/op_id.h"
#include "plait/engine/patches/patch_log_event.h"
#include "plait/engine/prop.h"

namespace plait::op_set2 {
class OpSet;
}  // namespace plait::op_set2

namespace plait::patches {

class PatchLog {
 public:
  using Entry = std::pair<ObjId, PatchLogEvent>;

  const std::vector<Entry>& events() const { return events_; }
  // Objects whose whole content the patches must show: made visible again, never seen.
  const std::set<ObjId>& expose() const { return expose_; }

  // An object value with expose asked for marks the object to be shown whole.
  void put_map(const ObjId& obj, std::string_view key, Value value, OpId id, bool conflict,
               bool expose);
  void put_seq(const ObjId& obj, std::size_t index, Value value, OpId id, bool conflict,
               bool expose);
  void insert(const ObjId& obj, std::size_t index, Value value, OpId id, bool conflict,
              bool expose);
  void splice(const ObjId& obj, std::size_t index, std::string text, const SharedMarkSet& marks);
  // The marks over [index, index + len); joins a Mark event of the object logged just before.
  void mark(const ObjId& obj, std::size_t index, std::size_t len, const MarkSet& marks);

  void delete_map(const ObjId& obj, std::string_view key);
  void delete_seq(const ObjId& obj, std::size_t index, std::size_t num);
  // A key flags the map form, an index the sequence form.
  void flag_conflict(const ObjId& obj, const Prop& prop);
  void flag_conflict_map(const ObjId& obj, std::string_view key);
  void increment_map(const ObjId& obj, std::string_view key, std::int64_t n, OpId id);
  void increment_seq(const ObjId& obj, std::size_t index, std::int64_t n, OpId id);

  // The patches of the logged events against the op set, read at the clock (now, without
  // one): sorted by object (each object's events in logged order), objects to expose shown
  // whole where they sort. Sorts the events in place.
  std::vector<Patch> make_patches(const op_set2::OpSet& ops, const Clock* clock);

 private:
  void push(const ObjId& obj, PatchLogEventVariant e) {
    events_.emplace_back(obj, PatchLogEvent{std::move(e)});
  }
  std::vector<Entry> events_;
  std::set<ObjId> expose_;
};

}  // namespace plait::patches
