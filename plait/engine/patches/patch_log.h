#pragma once
// PatchLog: the events of edits, arrivals and view moves, in the order they happened, per
// object, from which patches are made when asked. Producers record into a log only while it is
// active; the appenders themselves never look at the flag.
//
// A log names actors by index into its own copy of the document's actor table; update_actors
// follows the document's table when it grows (new actors only join its end) and renumbers
// what the log holds when an actor left.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/clock.h"
#include "plait/engine/error.h"
#include "plait/engine/op_id.h"
#include "plait/engine/patches/patch.h"
#include "plait/engine/patches/patch_log_event.h"
#include "plait/engine/patches/path_map.h"
#include "plait/engine/prop.h"
#include "strata/expected.h"

namespace plait {
class ChangeGraph;
}  // namespace plait

namespace plait::op_set2 {
class OpSet;
}  // namespace plait::op_set2

namespace plait::patches {

class PatchLog {
 public:
  using Entry = std::pair<ObjId, PatchLogEvent>;

  // A log that records.
  PatchLog() : PatchLog(true) {}
  explicit PatchLog(bool active) : active_(active) {}
  static PatchLog active() { return PatchLog(true); }
  static PatchLog inactive() { return PatchLog(false); }
  static PatchLog null() { return inactive(); }
  // A log for a transaction on this log's document: the same active flag and actor table,
  // nothing else.
  PatchLog for_transaction() const;

  bool is_active() const { return active_; }
  void set_active(bool active) { active_ = active; }
  // Empties the events, the expose set and the path map; the flag, heads and actors stay.
  void clear();

  const std::vector<Entry>& events() const { return events_; }
  // Objects whose whole content the patches must show: made visible again, never seen.
  const std::set<ObjId>& expose() const { return expose_; }
  const PathMap& path_map() const { return path_map_; }
  // The number of events when the path map was set; the map is valid only while it matches.
  std::size_t path_hint() const { return path_hint_; }
  // When set, patches are made as of these heads; none means the current state.
  const std::optional<std::vector<ChangeHash>>& heads() const { return heads_; }
  void set_heads(std::optional<std::vector<ChangeHash>> heads) { heads_ = std::move(heads); }
  std::vector<ActorId> actors() const;

  // A key prop puts into a map, an index into a sequence.
  void put(const ObjId& obj, const Prop& prop, Value value, OpId id, bool conflict, bool expose);
  // An object value with expose asked for marks the object to be shown whole.
  void put_map(const ObjId& obj, std::string_view key, Value value, OpId id, bool conflict,
               bool expose);
  void put_seq(const ObjId& obj, std::size_t index, Value value, OpId id, bool conflict,
               bool expose);
  void insert(const ObjId& obj, std::size_t index, Value value, OpId id, bool conflict,
              bool expose);
  // Never exposes.
  void insert(const ObjId& obj, std::size_t index, Value value, OpId id, bool conflict) {
    insert(obj, index, std::move(value), id, conflict, false);
  }
  void splice(const ObjId& obj, std::size_t index, std::string text, const SharedMarkSet& marks);
  // The marks over [index, index + len); joins a Mark event of the object logged just before,
  // which keeps runs per name (names in order) and lengthens a name's last run when it has an
  // equal value and ends at index.
  void mark(const ObjId& obj, std::size_t index, std::size_t len, const MarkSet& marks);

  void delete_map(const ObjId& obj, std::string_view key);
  void delete_seq(const ObjId& obj, std::size_t index, std::size_t num);
  // A key flags the map form, an index the sequence form.
  void flag_conflict(const ObjId& obj, const Prop& prop);
  void flag_conflict_map(const ObjId& obj, std::string_view key);
  // A key increments in a map, an index in a sequence.
  void increment(const ObjId& obj, const Prop& prop, std::int64_t n, OpId id);
  void increment_map(const ObjId& obj, std::string_view key, std::int64_t n, OpId id);
  void increment_seq(const ObjId& obj, std::size_t index, std::int64_t n, OpId id);

  // Appends the other log's events after this log's; the rest of the other log is dropped.
  void merge(PatchLog&& other);

  // Brings the actor table in line with the document's table, renumbering the actor indexes
  // of events, expose and path map. An actor the document no longer has is dropped when
  // nothing logged names it; one that something logged names means the log belongs to
  // another document: PatchLogMismatch, and the log is left unchanged. When the log's table is
  // a prefix of the op set's (same stamp) this costs only the actors added since.
  strata::expected<void, PlaitError> update_actors(const op_set2::OpSet& ops);
  // The same against a plain table.
  strata::expected<void, PlaitError> update_actors(const std::vector<ActorId>& doc_actors);

  // The path map that log_diff found for the events logged so far.
  void set_path_map(PathMap map);

  // The patches of the logged events, read as of the log's heads (now, without them):
  // sorted by object (each object's events in logged order), objects to expose shown whole
  // where they sort. Sorts the events in place and consumes the path map, which serves as the
  // builder's path cache when reading now and no event followed it.
  std::vector<Patch> make_patches(const op_set2::OpSet& ops, const ChangeGraph& graph);
  // The same, read at the clock given (now, without one); the log's heads are not consulted.
  std::vector<Patch> make_patches(const op_set2::OpSet& ops, const Clock* clock);

 private:
  void push(const ObjId& obj, PatchLogEventVariant e) {
    events_.emplace_back(obj, PatchLogEvent{std::move(e)});
  }
  // Renumbers every actor index the log holds through the table old index -> new index.
  void map_actors(const std::vector<std::size_t>& map);
  // Renumbers what the log holds from its table to doc_actors, find giving an actor's index
  // there; the table itself is left to the caller.
  template <class Find>
  strata::expected<void, PlaitError> follow_actors(const std::vector<ActorId>& doc_actors, Find&& find);

  std::vector<Entry> events_;
  std::set<ObjId> expose_;
  bool active_ = true;
  PathMap path_map_;
  std::size_t path_hint_ = 0;
  std::optional<std::vector<ChangeHash>> heads_;
  // The log's table: the first table_len_ actors of table_, storage perhaps shared with the op
  // set it follows (which only ever appends to it).
  std::shared_ptr<const std::vector<ActorId>> table_;
  std::size_t table_len_ = 0;
};

}  // namespace plait::patches
