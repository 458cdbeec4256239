#pragma once
// DocIter: every entry of one object and then of every object reachable from it, objects in
// ascending id (a container is always older than what it holds). Text objects give runs of
// text, each with the marks in force over it, and blocks (embedded maps).

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "plait/engine/clock.h"
#include "plait/engine/iter/object_items.h"
#include "plait/engine/iter/spans.h"
#include "plait/engine/prop.h"

namespace plait::iter {

struct DocItem {
  ObjId obj;  // the object the entry belongs to
  std::variant<MapItem, ListItem, TextRun, Block> item;

  // The entry's value: a run's text, U+FFFC for a block.
  Value value() const;
  // The id of the op holding the value; nothing for a run or a block.
  std::optional<OpId> id() const;
};

class DocIter {
 public:
  // Empty when the op set does not know obj. The op set must outlive the walk and not change.
  DocIter(const op_set2::OpSet& ops, const ObjId& obj, std::optional<Clock> clock);
  // A walk that yields nothing.
  explicit DocIter(const op_set2::OpSet& ops) : ops_(ops) {}

  std::optional<DocItem> next();
  // For every object found so far: the property it was found under and its container.
  const std::map<ObjId, std::pair<Prop, ObjId>>& parents() const { return parents_; }

 private:
  void load(const ObjId& obj, ObjType typ);
  void load_text(const ObjId& obj);
  void found_child(const ObjId& child, ObjType typ, Prop prop);

  const op_set2::OpSet& ops_;
  std::optional<Clock> clock_;
  ObjId current_;
  std::deque<DocItem> queue_;
  std::map<ObjId, ObjType, IdOrder> pending_{ops_.id_order()};  // visited in the document's op order
  std::map<ObjId, std::pair<Prop, ObjId>> parents_;
};

}  // namespace plait::iter
