// Whole-object readers of the op set.
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/op_set2/succ_inc_cursors.h"

#include "plait/engine/iter/doc_iter.h"
#include "plait/engine/iter/iter_obj_ids.h"
#include "plait/engine/iter/keys.h"
#include "plait/engine/iter/list_range.h"
#include "plait/engine/iter/map_range.h"
#include "plait/engine/iter/spans.h"
#include "plait/engine/iter/top_op_iter.h"
#include "plait/engine/iter/values.h"
#include "strata/check.h"
#include "strata/delta.h"
#include "strata/wrapping.h"

namespace plait::op_set2 {

// Gathers each object's rows into ranges, in row order. A stretch that carries on the range before
// it, same object and no gap, lengthens that range: [0, 4) and [4, 9) of one object come out as
// [0, 9).
std::vector<std::pair<ObjId, RowRange>> OpSet::iter_objs() const {
  std::vector<std::pair<ObjId, RowRange>> out;
  iter::IterObjIds stretches(cols_);
  while (auto s = stretches.next()) {
    if (!out.empty() && out.back().first == s->obj && out.back().second.end == s->start)
      out.back().second.end = s->end;
    else
      out.emplace_back(s->obj, RowRange{s->start, s->end});
  }
  return out;
}

// Sums the increments among the row's successors twice, in one pass: first those `before` covers,
// then those `after` covers. With +2 covered by both clocks and +3 by `after` alone, the result is
// {2, 5}.
std::pair<std::int64_t, std::int64_t> OpSet::succ_iter_at(std::uint64_t row, const Clock* before,
                                                          const Clock* after) const {
  SuccIncCursors succ(SuccCursors::at(cols_, row));
  std::int64_t b = 0, a = 0;
  while (succ.len() > 0) {
    const auto s = succ.next();
    // A successor without an increment value adds to neither sum.
    if (!s || !s->inc) continue;
    // Sums wrap like the counter's own value does.
    if (before && before->covers(s->id)) b = strata::wrapping_add(b, *s->inc);
    // The null cases differ: a null `after` counts every increment, while a null `before` leaves
    // its sum at 0.
    if (!after || after->covers(s->id)) a = strata::wrapping_add(a, *s->inc);
  }
  return {b, a};
}

const ActorId& OpSet::get_actor(std::size_t idx) const {
  STRATA_CHECK(idx < actors().size(), "actor index beyond the table");
  return actors()[idx];
}

// Names the element that the last op belongs to; an empty list or a map key gives nullopt.
std::optional<ElemId> OpSet::last_elem_id(const std::vector<Op>& ops) {
  if (ops.empty()) return std::nullopt;
  const Op& op = ops.back();
  // This test comes first because an inserting row begins a new element, named by the row's own id
  // and not by its key.
  if (op.insert) return ElemId{op.id};
  if (op.key.is_map()) return std::nullopt;
  return op.key.elem();
}

// The object's row range bounds the visible-op walk, and the clock moves into that iterator. Both
// keys and values draw on this walk.
iter::TopOpIter OpSet::top_ops(const ObjId& obj, std::optional<Clock> clock) const {
  const auto r = scope_to_obj(obj);
  return iter::TopOpIter(iter::VisibleOpIter(cols_, r.start, r.end, std::move(clock)));
}

iter::Keys OpSet::keys(const ObjId& obj, std::optional<Clock> clock) const {
  return iter::Keys(*this, top_ops(obj, std::move(clock)));
}

iter::Values OpSet::values(const ObjId& obj, std::optional<Clock> clock) const {
  return iter::Values(*this, top_ops(obj, std::move(clock)));
}

iter::MapRange OpSet::map_range_for(const ObjId& obj, std::optional<Clock> clock) const {
  return iter::MapRange(*this, scope_to_obj(obj), std::move(clock));
}

iter::ListRange OpSet::list_range(const ObjId& obj, std::optional<Clock> clock) const {
  return iter::ListRange(*this, scope_to_obj(obj), std::move(clock), is_text(obj));
}

iter::DocIter OpSet::iter_for(const ObjId& obj, std::optional<Clock> clock) const {
  return iter::DocIter(*this, obj, std::move(clock));
}

// Here the clock is a borrowed pointer, where the readers above take theirs by value.
std::vector<iter::Span> OpSet::spans(const ObjId& obj, const Clock* clock) const {
  return iter::spans(*this, obj, clock);
}

}  // namespace plait::op_set2
