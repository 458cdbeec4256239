/*
 * Turns edit events into a list of patches. Inserts, splices, sequence deletes, conflict flags and
 * marks first try to extend the last patch, found through previous; otherwise append resolves the
 * object's path and adds a patch, or drops the event when there is no path. Only the last patch is
 * ever a merge target, so events must arrive in the order they apply. last_splice_marks_ belongs
 * to the last patch when that is a splice and has to change along with out_.
 */
#include "plait/engine/patches/patch_builder.h"

#include <algorithm>
#include <string>

namespace plait::patches {

namespace {

// Compares contents, not pointers. A null set equals only another null set, so an empty set and no
// set count as different.
bool same_marks(const SharedMarkSet& a, const SharedMarkSet& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

}  // namespace

PatchBuilder::PatchBuilder(const op_set2::OpSet& ops, std::optional<Clock> clock, PathMap path_cache)
    : ops_(ops), clock_(std::move(clock)), path_cache_(std::move(path_cache)) {}

std::optional<Path> PatchBuilder::path(const ObjId& obj) {
  // Climb to the root or to an object whose path is known, then come down again, keeping
  // each object's path: objects nested in one another share their steps, and each level is
  // climbed once however many patches name objects below it.
  std::vector<ObjId> climbed;
  ObjId cur = obj;
  Path known;
  while (!cur.is_root()) {
    if (auto p = paths_.find(cur); p != paths_.end()) {
      known = p->second;
      break;
    }
    // Stopping here leaves cur as a non-root object without a path, which the test after the loop
    // reads as failure.
    if (unreachable_.contains(cur.id)) break;
    // The cache maps an object to its property and container. An entry already there is used
    // without asking the op set; a miss is looked up and kept only if the object is visible in its
    // container.
    auto cached = path_cache_.find(cur);
    if (cached == path_cache_.end()) {
      const auto parent = ops_.parent_object(cur, clock());
      if (!parent || !parent->visible) {
        unreachable_.insert(cur.id);
        break;
      }
      cached = path_cache_.emplace(cur, std::pair{parent->prop, parent->obj}).first;
    }
    climbed.push_back(cur);
    cur = cached->second.second;
  }
  if (!cur.is_root() && !paths_.contains(cur)) {
    // Everything climbed sits below an object that cannot be reached.
    for (const ObjId& o : climbed) unreachable_.insert(o.id);
    return std::nullopt;
  }
  // climbed runs from the object upwards, so it is read backwards to build root first. For a text
  // T at index 0 of a list L under root key k, climbed is [T, L]; L gets [(root, k)] and T gets
  // [(root, k), (L, 0)].
  for (auto it = climbed.rbegin(); it != climbed.rend(); ++it) {
    const auto& [prop, container] = path_cache_.at(*it);
    known.push_back({ops_.id_to_exid(container.id), prop});
    paths_.emplace(*it, known);
  }
  return known;
}

Patch* PatchBuilder::previous(const ObjId& obj) {
  if (out_.empty()) return nullptr;
  Patch& last = out_.back();
  return last.obj == ops_.id_to_exid(obj.id) ? &last : nullptr;
}

void PatchBuilder::append(const ObjId& obj, PatchAction action) {
  auto p = path(obj);
  if (!p) return;
  // Another kind of patch ends the run of splices, so the remembered marks no longer describe the
  // last patch.
  if (!std::holds_alternative<action::SpliceText>(action)) last_splice_marks_.reset();
  out_.push_back(Patch{ops_.id_to_exid(obj.id), std::move(*p), std::move(action)});
}

void PatchBuilder::drop_last() {
  out_.pop_back();
  // A following splice may merge only into a splice with its marks: take them from the patch
  // now last, never from the one just dropped.
  last_splice_marks_.reset();
  if (out_.empty()) return;
  // A kept splice without marks leaves the remembered set null, which matches a following splice
  // that has none either.
  if (const auto* kept = std::get_if<action::SpliceText>(&out_.back().action); kept && kept->marks)
    last_splice_marks_ = std::make_shared<const MarkSet>(*kept->marks);
}

void PatchBuilder::put(const ObjId& obj, const Prop& prop, ValueWithId value, bool conflict) {
  if (prop.is_map())
    append(obj, action::PutMap{prop.key(), std::move(value), conflict});
  else
    append(obj, action::PutSeq{prop.index(), std::move(value), conflict});
}

void PatchBuilder::insert(const ObjId& obj, std::size_t index, ValueWithId value, bool conflict) {
  InsertedValue v{std::move(value.value), std::move(value.id), conflict};
  if (Patch* prev = previous(obj)) {
    if (auto* ins = std::get_if<action::Insert>(&prev->action)) {
      // The end is included, so an insert right behind the run joins it: a patch at 3 holding two
      // values takes indexes 3 to 5, while 6 starts a new patch.
      if (ins->index <= index && index <= ins->index + ins->values.size()) {
        ins->values.insert(ins->values.begin() + (index - ins->index), std::move(v));
        return;
      }
    }
  }
  append(obj, action::Insert{index, {std::move(v)}});
}

void PatchBuilder::splice_text(const ObjId& obj, std::size_t index, std::string_view text,
                               SharedMarkSet marks) {
  if (Patch* prev = previous(obj)) {
    if (auto* sp = std::get_if<action::SpliceText>(&prev->action)) {
      // The position rule is that of insert, with the length counted by the text value. The marks
      // must be equal too, since a patch carries one set for its whole text.
      if (sp->index <= index && index <= sp->index + sp->value.len() &&
          same_marks(marks, last_splice_marks_)) {
        sp->value.splice(index - sp->index, text);
        return;
      }
    }
  }
  std::optional<MarkSet> as_map;
  if (marks) as_map = *marks;
  const std::size_t before = out_.size();
  append(obj, action::SpliceText{index, ConcreteTextValue(text, ops_.text_encoding()),
                                 std::move(as_map)});
  // append may have dropped the event, and then the last patch is still the old one; the marks are
  // stored only if the list grew.
  if (out_.size() > before) last_splice_marks_ = std::move(marks);
}

void PatchBuilder::delete_seq(const ObjId& obj, std::size_t index, std::size_t count) {
  // A count of 0 is kept away from the range tests below, where index + count - 1 would wrap round
  // at index 0.
  if (Patch* prev = previous(obj); prev && count > 0) {
    if (auto* ins = std::get_if<action::Insert>(&prev->action)) {
      // The whole deleted range must lie in the inserted values. With three values at 2, deleting
      // two from 3 fits (3 + 2 - 1 = 4 < 5), but deleting three does not and falls through to a
      // patch of its own.
      if (ins->index <= index && index + count - 1 < ins->index + ins->values.size()) {
        const auto at = ins->values.begin() + (index - ins->index);
        ins->values.erase(at, at + count);
        if (ins->values.empty()) drop_last();
        return;
      }
    }
    if (auto* sp = std::get_if<action::SpliceText>(&prev->action)) {
      if (sp->index <= index && index + count - 1 < sp->index + sp->value.len()) {
        for (std::size_t i = 0; i < count; ++i) sp->value.remove(index - sp->index);
        if (sp->value.len() == 0) drop_last();
        return;
      }
    }
    // After a delete the following elements move down to the same index, so deleting 1 at 4 and
    // then 2 at 4 is one delete of length 3. A delete at 3 after one at 4 is not joined.
    if (auto* del = std::get_if<action::DeleteSeq>(&prev->action); del && del->index == index) {
      del->length += count;
      return;
    }
  }
  append(obj, action::DeleteSeq{index, count});
}

void PatchBuilder::delete_map(const ObjId& obj, std::string_view key) {
  append(obj, action::DeleteMap{std::string(key)});
}

void PatchBuilder::increment(const ObjId& obj, const Prop& prop, std::int64_t n) {
  append(obj, action::Increment{prop, n});
}

void PatchBuilder::flag_conflict(const ObjId& obj, const Prop& prop) {
  if (Patch* prev = previous(obj)) {
    // A put just made for the same key takes the flag itself, which saves a separate conflict
    // patch.
    if (auto* pm = std::get_if<action::PutMap>(&prev->action);
        pm && prop.is_map() && pm->key == prop.key()) {
      pm->conflict = true;
      return;
    }
    if (auto* ps = std::get_if<action::PutSeq>(&prev->action);
        ps && !prop.is_map() && ps->index == prop.index()) {
      ps->conflict = true;
      return;
    }
  }
  append(obj, action::Conflict{prop});
}

void PatchBuilder::mark(const ObjId& obj, std::vector<marks::Mark> marks) {
  if (Patch* prev = previous(obj)) {
    if (auto* m = std::get_if<action::Mark>(&prev->action)) {
      m->marks.insert(m->marks.end(), std::make_move_iterator(marks.begin()),
                      std::make_move_iterator(marks.end()));
      return;
    }
  }
  append(obj, action::Mark{std::move(marks)});
}

}  // namespace plait::patches
