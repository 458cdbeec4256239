/*
 * Records events on objects and keeps the actor numbers inside them in step with the document's
 * actor table. The logging methods end in push, except that mark may grow the last event instead;
 * puts and inserts also note objects to expose. Ids hold actors as positions in table_, of which
 * the first table_len_ entries are the log's. When the document's table changes, update_actors has
 * to run before ids from the new table are logged: follow_actors checks and renumbers the old
 * ones, and only then is the new table adopted.
 */
#include "plait/engine/patches/patch_log.h"

#include <algorithm>
#include <map>
#include <string>

#include "plait/engine/op_set2/op_set.h"
#include "strata/check.h"

namespace plait::patches {

// Copies the active flag and the actor table, but no events, exposed objects or paths. As both
// logs then number actors alike, the new log's events can be merged back without renumbering while
// neither table changes.
PatchLog PatchLog::for_transaction() const {
  PatchLog log(active_);
  log.table_ = table_;
  log.table_len_ = table_len_;
  return log;
}

std::vector<ActorId> PatchLog::actors() const {
  if (!table_) return {};
  // The shared table may have grown beyond the log's part, so the copy stops at table_len_.
  return std::vector<ActorId>(table_->begin(), table_->begin() + static_cast<std::ptrdiff_t>(table_len_));
}

// The actor table and the active flag stay, so logging can go on with the same numbering.
void PatchLog::clear() {
  events_.clear();
  expose_.clear();
  path_map_.clear();
  path_hint_ = 0;
}

void PatchLog::put(const ObjId& obj, const Prop& prop, Value value, OpId id, bool conflict,
                   bool expose) {
  if (prop.is_map())
    put_map(obj, prop.key(), std::move(value), id, conflict, expose);
  else
    put_seq(obj, prop.index(), std::move(value), id, conflict, expose);
}

void PatchLog::increment(const ObjId& obj, const Prop& prop, std::int64_t n, OpId id) {
  if (prop.is_map())
    increment_map(obj, prop.key(), n, id);
  else
    increment_seq(obj, prop.index(), n, id);
}

// Events are appended as they stand, after the ones already here, so both logs must number their
// actors alike before the call.
void PatchLog::merge(PatchLog&& other) {
  if (events_.empty()) {
    events_ = std::move(other.events_);
  } else {
    events_.insert(events_.end(), std::make_move_iterator(other.events_.begin()),
                   std::make_move_iterator(other.events_.end()));
  }
  other.events_.clear();
}

void PatchLog::set_path_map(PathMap map) {
  path_map_ = std::move(map);
  // Remembers how many events came before the map was set: with five logged, the hint is 5, the
  // position of the next one.
  path_hint_ = events_.size();
}

strata::expected<void, PlaitError> PatchLog::update_actors(const op_set2::OpSet& ops) {
  // The op set's whole table already (every transaction's open asks): no share is taken, as
  // taking one and dropping the old costs two atomic counts.
  if (table_.get() == &ops.actors() && table_len_ == table_->size()) return {};
  auto shared = ops.shared_actors();
  // The same storage: the log's table is a prefix of the op set's and names nothing else.
  if (table_ != shared || table_len_ > shared->size()) {
    // The op set's own lookup serves as the finder, so no index has to be built as in the other
    // overload.
    auto done = follow_actors(*shared, [&](const ActorId& a) { return ops.find_actor(a); });
    if (!done) return done;
  }
  // Reached only when the old numbers were followed without error; after a failure the log keeps
  // its old table and the ids that match it.
  table_ = std::move(shared);
  table_len_ = table_->size();
  return {};
}

strata::expected<void, PlaitError> PatchLog::update_actors(const std::vector<ActorId>& doc_actors) {
  // Maps each actor to its position, to avoid searching the vector once per logged actor. If an
  // actor were listed twice, emplace would keep the first position.
  std::map<ActorId, std::size_t> index;
  for (std::size_t i = 0; i < doc_actors.size(); ++i) index.emplace(doc_actors[i], i);
  auto done = follow_actors(doc_actors, [&](const ActorId& a) -> std::optional<std::size_t> {
    auto it = index.find(a);
    if (it == index.end()) return std::nullopt;
    return it->second;
  });
  if (!done) return done;
  // The log takes a copy of its own, so it does not depend on the caller's vector after the call.
  table_ = std::make_shared<const std::vector<ActorId>>(doc_actors);
  table_len_ = doc_actors.size();
  return {};
}

template <class Find>
strata::expected<void, PlaitError> PatchLog::follow_actors(const std::vector<ActorId>& doc_actors, Find&& find) {
  const std::vector<ActorId> old = actors();
  // With no actors there are no numbers to follow, and with equal tables each number still holds.
  if (old.empty() || old == doc_actors) return {};
  // Where each of the log's actors sits in the document's table; missing() when it is gone.
  const auto missing = [&] { return doc_actors.size(); };
  // map[i] is the new position of old actor i. Old [A, B] against document [A, X, B] gives [0, 2],
  // so ids by B change from actor 1 to 2. Against [A] it gives [0, 1], where 1 is the document's
  // size and means B is gone.
  std::vector<std::size_t> map(old.size());
  bool any_gone = false;
  for (std::size_t i = 0; i < old.size(); ++i) {
    map[i] = find(old[i]).value_or(missing());
    any_gone = any_gone || map[i] == missing();
  }
  if (any_gone) {
    // An actor that left the document (its transaction rolled back, or it committed nothing)
    // may leave the log too, unless something logged still names it.
    const auto gone = [&](std::uint32_t actor) { return actor < map.size() && map[actor] == missing(); };
    // The root is left out because its id belongs to no actor.
    const auto names_gone = [&](const ObjId& obj) { return !obj.is_root() && gone(obj.id.actor); };
    for (const auto& [obj, e] : events_) {
      if (names_gone(obj)) return strata::unexpected(PlaitError::patch_log_mismatch());
      const bool id_gone = std::visit(
          [&](const auto& x) {
            // Only puts, inserts and increments carry an op id; the other events name no actor
            // beyond their object's.
            if constexpr (requires { x.id; })
              return gone(x.id.actor);
            else
              return false;
          },
          e.v);
      if (id_gone) return strata::unexpected(PlaitError::patch_log_mismatch());
    }
    for (const auto& obj : expose_)
      if (names_gone(obj)) return strata::unexpected(PlaitError::patch_log_mismatch());
    // Both ends of an entry are tested, the child and its container. All these tests come before
    // map_actors, so a refusal leaves the log unchanged.
    for (const auto& [child, at] : path_map_)
      if (names_gone(child) || names_gone(at.second)) return strata::unexpected(PlaitError::patch_log_mismatch());
  }
  bool renumbered = false;
  // If each actor kept its position, as when the document only added actors at the end, the logged
  // ids are already right and the rewrite is skipped.
  for (std::size_t i = 0; i < map.size(); ++i) renumbered = renumbered || map[i] != i;
  if (renumbered) map_actors(map);
  return {};
}

// Rewrites each logged id through the map. Events are changed in place to keep their order, but
// the exposed set and the path map are ordered by object id, so they are rebuilt with the new
// keys.
void PatchLog::map_actors(const std::vector<std::size_t>& map) {
  const auto obj_of = [&](const ObjId& obj) {
    auto mapped = obj.map_actor(map);
    STRATA_CHECK(mapped.has_value(), "a logged object names an actor outside the log's table");
    return *mapped;
  };
  for (auto& [obj, e] : events_) {
    obj = obj_of(obj);
    e = e.map_actor(map);
  }
  std::set<ObjId> expose;
  for (const auto& obj : expose_) expose.insert(obj_of(obj));
  expose_ = std::move(expose);
  PathMap paths;
  for (const auto& [child, at] : path_map_) paths.emplace(obj_of(child), std::pair{at.first, obj_of(at.second)});
  path_map_ = std::move(paths);
}

void PatchLog::delete_map(const ObjId& obj, std::string_view key) {
  push(obj, event::DeleteMap{std::string(key)});
}

void PatchLog::delete_seq(const ObjId& obj, std::size_t index, std::size_t num) {
  push(obj, event::DeleteSeq{index, num});
}

void PatchLog::flag_conflict(const ObjId& obj, const Prop& prop) {
  if (prop.is_map())
    flag_conflict_map(obj, prop.key());
  else
    push(obj, event::FlagConflictSeq{prop.index()});
}

void PatchLog::flag_conflict_map(const ObjId& obj, std::string_view key) {
  push(obj, event::FlagConflictMap{std::string(key)});
}

void PatchLog::increment_map(const ObjId& obj, std::string_view key, std::int64_t n, OpId id) {
  push(obj, event::IncrementMap{std::string(key), n, id});
}

void PatchLog::increment_seq(const ObjId& obj, std::size_t index, std::int64_t n, OpId id) {
  push(obj, event::IncrementSeq{index, n, id});
}

void PatchLog::put_map(const ObjId& obj, std::string_view key, Value value, OpId id,
                       bool conflict, bool expose) {
  // ObjId{id} is the object that the op made, noted so that its content can be shown later. The
  // test has to come before the next line, which moves the value away.
  if (expose && value.is_object()) expose_.insert(ObjId{id});
  push(obj, event::PutMap{std::string(key), std::move(value), id, conflict});
}

void PatchLog::put_seq(const ObjId& obj, std::size_t index, Value value, OpId id, bool conflict,
                       bool expose) {
  if (expose && value.is_object()) expose_.insert(ObjId{id});
  push(obj, event::PutSeq{index, std::move(value), id, conflict});
}

void PatchLog::insert(const ObjId& obj, std::size_t index, Value value, OpId id, bool conflict,
                      bool expose) {
  if (expose && value.is_object()) expose_.insert(ObjId{id});
  push(obj, event::Insert{index, std::move(value), id, conflict});
}

void PatchLog::splice(const ObjId& obj, std::size_t index, std::string text,
                      const SharedMarkSet& marks) {
  // A null set and an empty one both end up as an empty list, so the event does not tell them
  // apart.
  std::vector<MarkData> m;
  if (marks)
    for (const auto& [name, value] : *marks) m.push_back(MarkData{name, value});
  push(obj, event::Splice{index, std::move(text), std::move(m)});
}

namespace {

// Adds the marks over [index, index + len) to runs kept in name order, each name's runs in the
// order they came; a run that ends where the new one starts, with an equal value, grows instead.
void accumulate(std::vector<marks::Mark>& runs, std::size_t index, std::size_t len, const MarkSet& marks) {
  for (const auto& [name, value] : marks) {
    // Finds the place just after the last run with this name. That run is the only one tried for
    // growing, and inserting here keeps the names sorted and each name's runs in order of arrival.
    const auto end_of_name = std::upper_bound(runs.begin(), runs.end(), name,
                                              [](const std::string& n, const marks::Mark& m) { return n < m.name; });
    if (end_of_name != runs.begin()) {
      marks::Mark& last = *std::prev(end_of_name);
      // A run over [2, 5) with an equal value grows to [2, 8) when 3 more units start at 5.
      // Starting at 6, or with another value, they become a run of their own.
      if (last.name == name && last.value == value && last.end == index) {
        last.end += len;
        continue;
      }
    }
    runs.insert(end_of_name, marks::Mark{index, index + len, name, value});
  }
}

}  // namespace

void PatchLog::mark(const ObjId& obj, std::size_t index, std::size_t len, const MarkSet& marks) {
  // Consecutive marks on one object share a single event, so a text walked span by span does not
  // log one event per span. Any event in between ends the sharing, which keeps marks in order with
  // edits that shift indexes.
  if (!events_.empty() && events_.back().first == obj) {
    if (auto* last = std::get_if<event::Mark>(&events_.back().second.v)) {
      accumulate(last->marks, index, len, marks);
      return;
    }
  }
  event::Mark fresh;
  accumulate(fresh.marks, index, len, marks);
  push(obj, std::move(fresh));
}

}  // namespace plait::patches
