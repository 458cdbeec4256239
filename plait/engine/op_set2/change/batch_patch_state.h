#pragma once
// PatchState: what the merge of one object into the op set makes a reader see. For every map
// key and every sequence element it keeps the visible winner before the batch and after it
// while the merge passes by, and logs the difference when the merge leaves the key or element.
// It also tracks the top op of each key or element, so that the existing rows whose winner
// flag changes are known without reading the object again.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plait/engine/op_set/mark_data.h"
#include "plait/engine/op_set2/change/batch_event.h"
#include "plait/engine/op_set2/op.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/text_encoding.h"
#include "plait/engine/value.h"

namespace plait::op_set2 {

// The type of object a make action makes; nothing for any other action.
std::optional<ObjType> made_type(Action a);

class PatchState {
 public:
  enum class Kind { Map, List, Text };

  // Events go to events, and without events none are worked out; rows whose winner flag must
  // change go to top_changes as (row, new flag), and ops a later one hides are marked
  // superseded, either way.
  PatchState(ObjId obj, Kind kind, TextEncoding enc, IdOrder order, std::vector<BatchEvent>* events,
             std::vector<std::pair<std::uint64_t, bool>>& top_changes);

  Kind kind() const { return kind_; }
  bool logs() const { return events_ != nullptr; }
  // A sequence merge that starts mid-object: the visible index there and the marks in force.
  void start_at(std::uint64_t index, const MarkMap& marks) {
    index_ = index;
    before_marks_ = marks;
    after_marks_ = marks;
  }

  // The batch changed none of the marks in force here: a sequence merge may pass over rows the
  // batch leaves alone.
  bool marks_unchanged() const { return before_marks_ == after_marks_; }
  // Sequence: rows the batch leaves alone passed over, of the visible width given, with the
  // marks in force after them.
  void pass_over(std::uint64_t width, const MarkMap& marks) {
    index_ += width;
    before_marks_ = marks;
    after_marks_ = marks;
  }

  // Map: the ops of key come next; the previous key is left when it differs.
  void enter_key(std::string_view key);
  // Leaves the current key or element: logs its difference, settles its top op, and in a
  // sequence moves the visible index past it.
  void leave();

  // An existing op; gains_removal: the batch gives it a successor that is not an increment.
  void existing(const Op& e, bool gains_removal);
  // A batch op of the current key or element, met in id order.
  void batch(ChangeOp& x);

  // Sequence: a new element created by the batch, placed between existing ones. ops are the
  // element's batch ops in placing order (the insert first); logged at once.
  void new_element(const std::vector<ChangeOp*>& ops);

 private:
  struct Winner {
    Value value = Value(plait::ScalarValue());
    OpId id;
    bool deleted = false;
    bool conflict = false;
    bool resurfaces = false;
    // With resurfaces: the value the batch removes from above this one, which a reader of
    // text still holds in the element's place until the patches say otherwise.
    std::optional<Value> removed_above;
    std::optional<std::int64_t> counter;  // the running total of a counter value
    bool has_batch_incs = false;          // the total already holds this batch's increments
    std::int64_t batch_inc = 0;           // what this batch's increments add to it
  };
  // The tracked top op: a batch op, or an existing row (perhaps one to be flagged top).
  struct Top {
    ChangeOp* batch = nullptr;
    std::optional<std::uint64_t> row;
    bool must_set = false;
  };
  using Marks = MarkMap;

  void log(patches::PatchLogEventVariant e, bool expose = false);
  // A new element that leads a received run: every character of it, logged at once.
  void new_run(const TxRun& run);
  void leave_map();
  // What a winner shown again shows: its value, with this batch's increments of it.
  static Value resurfaced_value(const Winner& w);
  void leave_seq();
  std::string text_of(const Value& v) const;
  std::uint64_t width_of(const Value& v) const;
  std::vector<MarkData> mark_view() const;
  static std::vector<MarkData> mark_set(const Marks& marks);
  static void feed_mark(Marks& marks, OpId id, const std::optional<std::string>& name,
                        const plait::ScalarValue& value);
  void track_batch_top(ChangeOp& x);

  ObjId obj_;
  Kind kind_;
  TextEncoding enc_;
  IdOrder order_;
  std::vector<BatchEvent>* events_;
  std::vector<std::pair<std::uint64_t, bool>>& top_changes_;
  std::optional<Winner> before_;
  std::optional<Winner> after_;
  Marks before_marks_;
  Marks after_marks_;
  std::optional<std::string> key_;
  std::uint64_t index_ = 0;
  Top top_;
};

}  // namespace plait::op_set2
