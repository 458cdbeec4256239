// Where a new sequence element goes: a jump over the index columns close to the index, then
// a walk op by op that also places the element among deleted elements and mark boundaries.
#include <algorithm>

#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/op_set2/op_set.h"
#include "strata/check.h"

namespace plait::op_set2 {

namespace {

struct Candidate {
  ElemId elem;
  std::uint64_t pos = 0;
  bool after_mark = false;
  OpId mark;
};

void feed_mark(MarkMap& marks, const Op& op) {
  if (op.action != Action::Mark) return;
  if (op.mark_name) {
    marks[op.id] = MarkData{std::string(*op.mark_name), op.value.to_public()};
  } else {
    marks.erase(OpId{op.id.counter - 1, op.id.actor});
  }
}

// The first row in [from, end) that is visible now or holds a mark entry, else end. Once an
// insert walk has its place, it passes every other row unread: deleted elements and
// increments. The visible column skips whole slabs by their counts; the mark column is read
// run by run over what is skipped.
std::uint64_t next_stop(const Columns& cols, std::uint64_t from, std::uint64_t end) {
  if (from >= end) return end;
  auto vis = cols.index.visible.iter_range(from, end);
  vis.advance_acc(0);
  const std::uint64_t stop = std::min(vis.pos, end);
  auto marks = cols.index.mark.data().iter_range(from, stop);
  while (auto run = marks.next_run())
    if (run->value) return marks.pos - run->count;
  return stop;
}

// The common place of an insert, found from the columns alone: the unit (or element) before
// the index lies in row q, the first and only row of its element, the next row begins another
// element or ends the object, and no mark row comes before the next visible row. The new
// element then goes right behind row q, as the walk of insert_scan would put it; anything
// else (a longer element, a mark near by) is left to that walk. A document without marks
// (no_marks) has no mark row to look for and none open. In text units, width_at_q is row q's
// width, which the caller has read (0 for none).
std::optional<InsertPos> after_single_row(const Columns& cols, IdOrder order, RowRange rows, std::uint64_t q,
                                          std::uint64_t begins, bool text_units, bool no_marks,
                                          std::uint64_t width_at_q = 0) {
  if (q >= rows.end) return std::nullopt;
  auto ins = cols.insert.iter_range(q, std::min(q + 2, rows.end));
  if (!ins.next().value_or(std::nullopt).value_or(false)) return std::nullopt;
  if (q + 1 < rows.end) {
    if (!ins.next().value_or(std::nullopt).value_or(false)) return std::nullopt;
    if (!no_marks) {
      const std::uint64_t stop = next_stop(cols, q + 1, rows.end);
      if (stop < rows.end && cols.index.mark.data().get(stop).value_or(std::nullopt)) return std::nullopt;
    }
  }
  std::uint64_t width = 1;
  if (text_units) {
    if (width_at_q == 0) return std::nullopt;
    width = width_at_q;
  }
  const auto actor = cols.id_actor.get(q).value_or(std::nullopt);
  const auto ctr = cols.id_ctr.get(q).value_or(std::nullopt);
  if (!actor || !ctr || *ctr < 0) return std::nullopt;
  InsertPos out;
  out.pos = q + 1;
  out.key = ElemId{OpId{static_cast<std::uint32_t>(*ctr), actor->value}};
  out.index = begins + width;
  out.marks = no_marks ? MarkMap(order) : cols.index.mark.marks_at(q, order);
  return out;
}

}  // namespace

strata::expected<InsertPos, InvalidIndex> OpSet::insert_scan(RowRange rows,
                                                             std::uint64_t start_count,
                                                             std::uint64_t target,
                                                             bool text_units, const Clock* clock,
                                                             MarkMap marks) const {
  std::vector<Candidate> stack;
  if (target == 0) stack.push_back(Candidate{ElemId::head(), rows.start, false, {}});
  std::optional<ElemId> last_visible;
  std::uint64_t b = start_count;
  std::uint64_t prev_width = 0;
  bool prev_visible = false;
  bool reached = b >= target;
  ElemId current;
  std::vector<Op> marks_after;
  std::optional<std::uint64_t> after_last;
  OpIter it(cols_, rows.start, rows.end);
  // Without a clock the index columns tell which rows the walk must read once it has a place.
  auto read = [&]() -> std::optional<Op> {
    if (!clock && !stack.empty()) {
      const std::uint64_t to = next_stop(cols_, it.pos(), rows.end);
      if (to > it.pos()) return it.shift_next(to, rows.end);
    }
    return it.next();
  };
  while (auto next = read()) {
    Op& e = *next;
    // An element's increments follow its row: an append goes behind them too.
    after_last = e.pos + 1;
    if (e.action == Action::Increment) continue;
    const bool vis = e.scope_to_clock(clock);
    if (e.insert) {
      if (prev_visible) b += prev_width;
      prev_visible = false;
      prev_width = 0;
      reached = reached || b >= target;
      current = ElemId{e.id};
      if (reached && stack.empty() && last_visible)
        stack.push_back(Candidate{*last_visible, e.pos, false, {}});
    } else {
      if (e.key.is_map()) continue;  // not a sequence row; loading keeps these out
      current = e.key.elem();
    }
    if (!reached) {
      if (vis && e.action != Action::Mark) {
        last_visible = current;
        prev_width = elem_width(e, text_units);
        prev_visible = true;
      }
      if (vis) feed_mark(marks, e);
      continue;
    }
    // Only a mark row the scope holds is a place to go behind: a change names nothing its deps
    // lack, or a peer holding only those refuses it.
    if (e.action == Action::Mark && (!clock || clock->covers(e.id))) {
      if (!e.mark_name) {
        const OpId begin{e.id.counter - 1, e.id.actor};
        auto hit = std::find_if(stack.begin(), stack.end(), [&](const Candidate& c) {
          return c.after_mark && c.mark == begin;
        });
        if (hit != stack.end()) {
          stack.erase(hit, stack.end());
        } else if (!e.expand) {
          stack.push_back(Candidate{current, e.pos + 1, true, e.id});
        }
      } else if (e.expand) {
        stack.push_back(Candidate{current, e.pos + 1, true, e.id});
      }
    }
    if (vis) {
      if (e.action == Action::Mark) {
        marks_after.push_back(std::move(e));
      } else if (!stack.empty()) {
        break;
      }
    }
  }
  const std::uint64_t final_count = prev_visible ? b + prev_width : b;
  if (final_count < target) return strata::unexpected(InvalidIndex{target});
  InsertPos out;
  out.index = final_count;
  if (!stack.empty()) {
    const Candidate c = stack.back();
    out.pos = c.pos;
    out.key = c.elem;
    for (const Op& m : marks_after)
      if (m.pos < c.pos) feed_mark(marks, m);
  } else {
    if (!last_visible) return strata::unexpected(InvalidIndex{target});
    out.pos = after_last.value_or(rows.start);
    out.key = *last_visible;
  }
  out.marks = std::move(marks);
  return out;
}

strata::expected<InsertPos, InvalidIndex> OpSet::seek_insert_pos(const ObjId& obj,
                                                                 std::uint64_t index,
                                                                 bool text_units,
                                                                 const Clock* clock) const {
  const RowRange r = scope_to_obj(obj);
  if (!clock && index > 0) {
    const bool no_marks = cols_.index.mark.data().is_all_null();
    std::optional<strata::expected<InsertPos, InvalidIndex>> quick;
    if (!text_units) {
      const std::uint64_t q = element_winner_row(r, index - 1);
      if (q < r.end) {
        if (auto at = after_single_row(cols_, id_order(), r, q, index - 1, false, no_marks)) return std::move(*at);
        quick = insert_scan({q, r.end}, index - 1, index, false, nullptr,
                            cols_.index.mark.marks_at(q, id_order()));
      }
    } else {
      // The iterator knows the widths before the object, before row q and at it: no seek more.
      auto text = cols_.index.text.iter_range(r.start, r.end);
      const std::uint64_t obj_acc = text.acc();
      text.advance_acc(index - 1);
      const std::uint64_t q = text.pos;
      if (q < r.end) {
        const std::uint64_t begins = text.acc() - obj_acc;
        const auto at_q = text.peek_run();
        const std::uint64_t width = at_q && at_q->value ? *at_q->value : 0;
        if (auto at = after_single_row(cols_, id_order(), r, q, begins, true, no_marks, width)) return std::move(*at);
        quick = insert_scan({q, r.end}, begins, index, true, nullptr,
                            cols_.index.mark.marks_at(q, id_order()));
      }
    }
    if (quick && *quick) return std::move(*quick);
  }
  return insert_scan(r, 0, index, text_units, clock, MarkMap(id_order()));
}

}  // namespace plait::op_set2
