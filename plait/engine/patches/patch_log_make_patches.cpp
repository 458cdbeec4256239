// Patches from a patch log.
#include <algorithm>
#include <type_traits>
#include <utility>

#include "plait/engine/change_graph.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/patches/expose.h"
#include "plait/engine/patches/patch_builder.h"
#include "plait/engine/patches/patch_log.h"

namespace plait::patches {

std::vector<Patch> PatchLog::make_patches(const op_set2::OpSet& ops, const ChangeGraph& graph) {
  // Without heads the null clock stands for the current state, and the graph is not consulted.
  if (!heads_) return make_patches(ops, nullptr);
  const Clock clock = graph.clock_for_heads(*heads_);
  return make_patches(ops, &clock);
}

std::vector<Patch> PatchLog::make_patches(const op_set2::OpSet& ops, const Clock* clock) {
  // Stable, because one object's events must stay in logged order: events logged for B, A, B are
  // read as A, B, B with the two of B in their first order.
  std::stable_sort(events_.begin(), events_.end(),
                   [order = ops.id_order()](const Entry& a, const Entry& b) { return order(a.first, b.first); });
  // The loop below walks this set beside the sorted events, so it relies on ExId's own order
  // agreeing with the one id_order() gives.
  std::set<ExId> to_expose;
  for (const auto& obj : expose_) to_expose.insert(ops.id_to_exid(obj.id));
  // Events logged after the path map was found may have moved objects, and the map tells
  // where objects sit now, not at an earlier clock.
  if (events_.size() != path_hint_ || clock) {
    path_map_.clear();
    path_hint_ = 0;
  }
  // The map is moved out and the member left empty, so a second call starts without cached paths,
  // while the events and the expose set stay in the log.
  PatchBuilder b(ops, clock ? std::optional<Clock>(*clock) : std::nullopt, std::exchange(path_map_, {}));
  auto value_with_id = [&](const Value& v, OpId id) { return ValueWithId{v, ops.id_to_exid(id)}; };
  for (const auto& entry : events_) {
    const ObjId& obj = entry.first;
    // Most logs expose nothing: the exported id is made only when something waits to show.
    if (!to_expose.empty()) {
      const ExId ex = ops.id_to_exid(obj.id);
      // The set is read afresh each round, since patch_expose_object is handed the set itself; the
      // loop ends only if that call takes first out of it.
      while (!to_expose.empty() && *to_expose.begin() < ex) {
        // A copy, as a reference into the set would dangle once the element is erased.
        const ExId first = *to_expose.begin();
        patch_expose_object(to_expose, first, b, ops, clock);
      }
      // Shown whole where it sorts; its own events would repeat that.
      if (to_expose.contains(ex)) continue;
    }
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, event::PutMap>) {
            b.put(obj, Prop(e.key), value_with_id(e.value, e.id), e.conflict);
          } else if constexpr (std::is_same_v<T, event::PutSeq>) {
            b.put(obj, Prop(e.index), value_with_id(e.value, e.id), e.conflict);
          } else if constexpr (std::is_same_v<T, event::DeleteSeq>) {
            b.delete_seq(obj, e.index, e.num);
          } else if constexpr (std::is_same_v<T, event::DeleteMap>) {
            b.delete_map(obj, e.key);
          } else if constexpr (std::is_same_v<T, event::Splice>) {
            SharedMarkSet marks;
            if (!e.marks.empty()) {
              MarkSet set;
              // A name listed twice keeps its last value. Without marks the pointer stays null and
              // no set is allocated.
              for (const auto& m : e.marks) set.insert_or_assign(m.name, m.value);
              marks = std::make_shared<const MarkSet>(std::move(set));
            }
            b.splice_text(obj, e.index, e.text, std::move(marks));
          } else if constexpr (std::is_same_v<T, event::Insert>) {
            b.insert(obj, e.index, value_with_id(e.value, e.id), e.conflict);
          } else if constexpr (std::is_same_v<T, event::IncrementMap>) {
            b.increment(obj, Prop(e.key), e.n);
          } else if constexpr (std::is_same_v<T, event::IncrementSeq>) {
            b.increment(obj, Prop(e.index), e.n);
          } else if constexpr (std::is_same_v<T, event::FlagConflictMap>) {
            b.flag_conflict(obj, Prop(e.key));
          } else if constexpr (std::is_same_v<T, event::FlagConflictSeq>) {
            b.flag_conflict(obj, Prop(e.index));
          } else {
            // Only Mark is left for this branch. A new alternative in the variant would also land
            // here, and would not compile unless it had a fitting marks member.
            b.mark(obj, e.marks);
          }
        },
        entry.second.v);
  }
  // Objects that sort after the last event are still waiting. With 2 and 9 to expose and events
  // only for 5, object 2 is shown before 5 in the loop above and 9 here; with no events at all,
  // everything is shown here.
  while (!to_expose.empty()) {
    const ExId first = *to_expose.begin();
    patch_expose_object(to_expose, first, b, ops, clock);
  }
  return b.take();
}

}  // namespace plait::patches
