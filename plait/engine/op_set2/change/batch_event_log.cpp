/*
 * Replays collected batch events into the patch log, in the order they were gathered. Each event's
 * variant picks one log call, with the object and the expose flag or mark range taken from the
 * event's wrapper.
 */
#include "plait/engine/op_set2/change/batch_event_log.h"

#include <memory>

namespace plait::op_set2 {

namespace {

// Later entries overwrite earlier ones of the same name: bold=true followed by bold=false leaves
// only bold=false.
patches::MarkSet mark_set(const std::vector<MarkData>& marks) {
  patches::MarkSet out;
  for (const MarkData& m : marks) out[m.name] = m.value;
  return out;
}

}  // namespace

// Takes the events by value because the loop moves their values and text out.
void log_batch_events(std::vector<BatchEvent> events, patches::PatchLog& log) {
  namespace ev = patches::event;
  for (BatchEvent& e : events) {
    const ObjId obj = e.obj;
    // The chain has no final else, so an event form added to the variant without a branch here
    // would still compile and be dropped silently.
    std::visit(
        [&](auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, ev::PutMap>) {
            log.put_map(obj, x.key, std::move(x.value), x.id, x.conflict, e.expose);
          } else if constexpr (std::is_same_v<T, ev::PutSeq>) {
            log.put_seq(obj, x.index, std::move(x.value), x.id, x.conflict, e.expose);
          } else if constexpr (std::is_same_v<T, ev::Insert>) {
            log.insert(obj, x.index, std::move(x.value), x.id, x.conflict, e.expose);
          } else if constexpr (std::is_same_v<T, ev::Splice>) {
            // Stays null for unmarked text, so no empty set is allocated.
            patches::SharedMarkSet marks;
            if (!x.marks.empty()) marks = std::make_shared<const patches::MarkSet>(mark_set(x.marks));
            log.splice(obj, x.index, std::move(x.text), marks);
          } else if constexpr (std::is_same_v<T, ev::Mark>) {
            patches::MarkSet marks;
            for (const marks::Mark& m : x.marks) marks[m.name] = m.value;
            // The range comes from the wrapper, since x holds only the marks.
            log.mark(obj, e.mark_index, e.mark_length, marks);
          } else if constexpr (std::is_same_v<T, ev::DeleteMap>) {
            log.delete_map(obj, x.key);
          } else if constexpr (std::is_same_v<T, ev::DeleteSeq>) {
            log.delete_seq(obj, x.index, x.num);
          } else if constexpr (std::is_same_v<T, ev::IncrementMap>) {
            log.increment_map(obj, x.key, x.n, x.id);
          } else if constexpr (std::is_same_v<T, ev::IncrementSeq>) {
            log.increment_seq(obj, x.index, x.n, x.id);
          } else if constexpr (std::is_same_v<T, ev::FlagConflictMap>) {
            log.flag_conflict_map(obj, x.key);
          } else if constexpr (std::is_same_v<T, ev::FlagConflictSeq>) {
            log.flag_conflict(obj, Prop(x.index));
          }
        },
        e.event);
  }
}

}  // namespace plait::op_set2
