#pragma once
// PatchBuilder: turns logged events into patches, merging an event into the last patch where
// both describe one edit (typing, a run of inserts, deletes at one spot), so a burst of edits
// becomes a few patches. Events on objects not reachable through visible values at the
// builder's clock are dropped.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "plait/engine/clock.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/patches/patch.h"
#include "plait/engine/patches/path_map.h"

namespace plait::patches {

class PatchBuilder {
 public:
  // Reads the op set at the clock (now without one); the op set must outlive the builder.
  // A path cache, when given, must hold where objects sit at that clock.
  PatchBuilder(const op_set2::OpSet& ops, std::optional<Clock> clock, PathMap path_cache = {});

  const std::vector<Patch>& patches() const { return out_; }
  std::vector<Patch> take() { return std::move(out_); }

  // The object's path, root first; nothing when some container on the way does not hold it
  // visibly, or the op set does not know it.
  std::optional<Path> path(const ObjId& obj);

  void put(const ObjId& obj, const Prop& prop, ValueWithId value, bool conflict);
  void insert(const ObjId& obj, std::size_t index, ValueWithId value, bool conflict);
  void splice_text(const ObjId& obj, std::size_t index, std::string_view text,
                   SharedMarkSet marks);
  void delete_seq(const ObjId& obj, std::size_t index, std::size_t count);
  void delete_map(const ObjId& obj, std::string_view key);
  void increment(const ObjId& obj, const Prop& prop, std::int64_t n);
  void flag_conflict(const ObjId& obj, const Prop& prop);
  void mark(const ObjId& obj, std::vector<marks::Mark> marks);

 private:
  // The last patch when it belongs to obj.
  Patch* previous(const ObjId& obj);
  void append(const ObjId& obj, PatchAction action);
  // Removes the last patch, emptied by deletes.
  void drop_last();
  const Clock* clock() const { return clock_ ? &*clock_ : nullptr; }

  const op_set2::OpSet& ops_;
  std::optional<Clock> clock_;
  std::vector<Patch> out_;
  SharedMarkSet last_splice_marks_;
  PathMap path_cache_;
  std::map<ObjId, Path> paths_;  // the paths built so far
  std::set<OpId> unreachable_;
};

}  // namespace plait::patches
