#pragma once
// DiffIter: walks one object and every object below it, comparing two views (or reading one),
// and gives per object its map keys, list elements or text spans with how they changed.
// Objects are walked in ascending id, the order of the op columns; an object whose item was
// deleted is not entered.

#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "plait/engine/iter/key_group_diff.h"
#include "plait/engine/iter/list_diff.h"
#include "plait/engine/iter/spans_diff.h"
#include "plait/engine/prop.h"

namespace plait::iter {

struct DiffIterItem {
  ObjId obj;
  std::variant<KeyDiff, ListDiffItem, SpanDiffItem> item;  // a map key, list element, text span
};

class DiffIter {
 public:
  // Empty when the op set does not know obj. The op set must outlive the walk and not change.
  DiffIter(const op_set2::OpSet& ops, const ObjId& obj, ViewClocks clocks);

  std::optional<DiffIterItem> next();
  // Every object found so far: the property it sits under and its container.
  const std::map<ObjId, std::pair<Prop, ObjId>>& parents() const { return parents_; }
  std::map<ObjId, std::pair<Prop, ObjId>> take_parents() { return std::move(parents_); }

 private:
  void open(const ObjId& obj, ObjType typ);
  void found_child(const ObjId& child, ObjType typ, Prop prop);

  const op_set2::OpSet& ops_;
  ViewClocks clocks_;
  ObjId current_;
  std::variant<std::monostate, KeyGroupDiff, ListDiff, SpansDiff> walker_;
  std::map<ObjId, ObjType> pending_;
  std::map<ObjId, std::pair<Prop, ObjId>> parents_;
};

}  // namespace plait::iter
