#pragma once
// MarkState: the marks in force at a point of a text walk. A begin op opens its mark, an end
// op (its begin's counter + 1, same actor) closes it; of two open marks of one name the later
// begin wins, and a null value lifts the name.

#include <map>
#include <memory>
#include <string>

#include "plait/engine/op_id.h"
#include "plait/engine/op_set/mark_data.h"
#include "plait/engine/op_set2/op.h"
#include "plait/engine/patches/patch.h"

namespace plait::iter {

class MarkState {
 public:
  // order: the document's op order (op_set2::OpSet::id_order()).
  explicit MarkState(IdOrder order) : open_(order) {}
  // No mark in force.
  void clear() {
    open_.clear();
    set_ = nullptr;
  }
  // Applies a mark op; other ops are ignored.
  void apply(const op_set2::Op& op) {
    if (op.action != op_set2::Action::Mark) return;
    if (op.mark_name)
      open_[op.id] = MarkData{std::string(*op.mark_name), op.value.to_public()};
    else if (op.id.counter > 0)
      open_.erase(OpId{op.id.counter - 1, op.id.actor});
    set_ = build();
  }
  // Shared while the marks stay; none when no mark is in force.
  const patches::SharedMarkSet& set() const { return set_; }

 private:
  patches::SharedMarkSet build() const {
    patches::MarkSet s;
    for (const auto& [id, m] : open_) s.insert_or_assign(m.name, m.value);
    std::erase_if(s, [](const auto& e) { return e.second.is(ScalarKind::Null); });
    if (s.empty()) return nullptr;
    return std::make_shared<const patches::MarkSet>(std::move(s));
  }

  MarkMap open_;
  patches::SharedMarkSet set_;
};

}  // namespace plait::iter
