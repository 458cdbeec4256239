// Whole-object readers of the op set.
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/op_set2/succ_cursors.h"
#include "strata/check.h"

namespace plait::op_set2 {

std::vector<std::pair<ObjId, RowRange>> OpSet::iter_objs() const {
  std::vector<std::pair<ObjId, RowRange>> out;
  auto ctr = cols_.obj_ctr.iter();
  auto actor = cols_.obj_actor.iter();
  for (std::uint64_t r = 0; r < len(); ++r) {
    const auto c = ctr.next().value_or(std::nullopt);
    const auto a = actor.next().value_or(std::nullopt);
    ObjId obj;
    if (c && a && *c != 0) obj = ObjId{OpId{static_cast<std::uint32_t>(*c), a->value}};
    if (out.empty() || !(out.back().first == obj)) {
      out.emplace_back(obj, RowRange{r, r + 1});
    } else {
      out.back().second.end = r + 1;
    }
  }
  return out;
}

std::pair<std::int64_t, std::int64_t> OpSet::succ_iter_at(std::uint64_t row, const Clock* before,
                                                          const Clock* after) const {
  auto succ = SuccCursors::at(cols_, row);
  std::int64_t b = 0, a = 0;
  while (succ.len() > 0) {
    const auto s = succ.next_with_inc();
    if (!s || !s->inc) continue;
    if (before && before->covers(s->id)) b += *s->inc;
    if (!after || after->covers(s->id)) a += *s->inc;
  }
  return {b, a};
}

const ActorId& OpSet::get_actor(std::size_t idx) const {
  STRATA_CHECK(idx < actors_.size(), "actor index beyond the table");
  return actors_[idx];
}

std::optional<ElemId> OpSet::last_elem_id(const std::vector<Op>& ops) {
  if (ops.empty()) return std::nullopt;
  const Op& op = ops.back();
  if (op.insert) return ElemId{op.id};
  if (op.key.is_map()) return std::nullopt;
  return op.key.elem();
}

}  // namespace plait::op_set2
