#pragma once
// DiffIter: walks one object and every object below it, comparing two views (or reading one),
// and gives per object its map keys, list elements or text spans with how they changed.
// Objects are walked in ascending id, the order of the op columns, so one walker per kind of
// object moves on from object to object; an object whose item was deleted is not entered.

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
  using Raw = std::variant<KeyDiff, ListDiffItem, SpanDiffItem>;
  enum class Walking : std::uint8_t { Nothing, Map, List, Text };

  // Aims the walker of the object's kind at its rows; the first item when that gives one.
  std::optional<Raw> open(const ObjId& obj, ObjType typ);
  std::optional<Raw> advance();
  DiffIterItem emit(Raw raw);
  void found_child(const ObjId& child, ObjType typ, Prop prop);

  const op_set2::OpSet& ops_;
  ViewClocks clocks_;
  ObjId current_;
  Walking walking_ = Walking::Nothing;
  std::optional<KeyGroupDiff> maps_;
  std::optional<ListDiff> lists_;
  std::optional<SpansDiff> texts_;
  // Per walker, the end of the rows it was last aimed at; a document whose objects come out
  // of order gets a fresh walker rather than one moved backwards.
  std::uint64_t maps_to_ = 0, lists_to_ = 0, texts_to_ = 0;
  std::map<ObjId, ObjType, IdOrder> pending_{ops_.id_order()};  // visited in the document's op order
  std::map<ObjId, std::pair<Prop, ObjId>> parents_;
};

}  // namespace plait::iter
