#include "plait/engine/op_set2/obj_id_iter.h"

#include <algorithm>

#include "strata/check.h"

namespace plait::op_set2 {

ObjIdIter::ObjIdIter(const Columns& cols, std::uint64_t start, std::uint64_t end)
    : cols_(&cols) {
  const auto [s, e] = cols.clamp(start, end);
  actor_ = cols.obj_actor.iter_range(s, e);
  ctr_ = cols.obj_ctr.iter_range(s, e);
}

std::optional<ObjId> ObjIdIter::pair(const std::optional<ActorColumn::Item>& actor,
                                     const std::optional<U64Column::Item>& ctr) {
  if (!actor || !ctr) return std::nullopt;
  if (!*actor && !*ctr) return ObjId::root();
  if (!*actor || !*ctr || **ctr > 0xFFFFFFFFull) return std::nullopt;
  if (**ctr == 0) return ObjId::root();
  return ObjId{OpId{static_cast<std::uint32_t>(**ctr), (*actor)->value}};
}

std::optional<ObjId> ObjIdIter::next() {
  auto actor = actor_.next();
  auto ctr = ctr_.next();
  return pair(actor, ctr);
}

std::optional<ObjId> ObjIdIter::nth(std::uint64_t n) {
  auto actor = actor_.nth(n);
  auto ctr = ctr_.nth(n);
  return pair(actor, ctr);
}

std::pair<std::uint64_t, std::uint64_t> ObjIdIter::rows_of(const Columns& cols, const ObjId& obj,
                                                           std::uint64_t start, std::uint64_t end,
                                                           const IdOrder& order) {
  using CtrItem = U64Column::Item;
  // A static null: zero-initialised storage keeps the compiler's uninitialised-read check quiet.
  static const CtrItem kNullCtr;
  const CtrItem ctr_value(std::uint64_t{obj.id.counter});
  const CtrItem& ctr = obj.is_root() ? kNullCtr : ctr_value;
  auto [s, e] = cols.obj_ctr.seek_to_value(ctr, start, end);
  if (s >= e) return {s, s};
  if (obj.is_root()) return {s, e};
  // Objects sharing a counter sort by their writers' byte order, which writer indexes do not
  // follow (a writer keeps the index it arrived with): walk their runs and compare by rank.
  // Mostly one object has the counter: its first and last rows then share the writer.
  const auto head = cols.obj_actor.get(s), tail = cols.obj_actor.get(e - 1);
  if (head && *head && tail && *tail && (*head)->value == (*tail)->value) {
    if ((*head)->value == obj.id.actor) return {s, e};
    return order.rank((*head)->value) > order.rank(obj.id.actor) ? std::pair{s, s} : std::pair{e, e};
  }
  const std::uint32_t mine = order.rank(obj.id.actor);
  auto it = cols.obj_actor.iter_range(s, e);
  std::uint64_t at = s, first = e, last = e;
  while (auto run = it.next_run()) {
    if (run->value && run->value->value == obj.id.actor) {
      if (first == e) first = at;
      last = at + run->count;
    } else if (first != e || (run->value && order.rank(run->value->value) > mine)) {
      break;
    }
    at += run->count;
  }
  if (first != e) return {first, last};
  return {at, at};
}

std::pair<std::uint64_t, std::uint64_t> ObjIdIter::seek(const ObjId& obj) {
  if (!cols_) return {0, 0};
  const std::uint64_t here = std::min(ctr_.pos, ctr_.max);
  const auto rows = rows_of(*cols_, obj, here, ctr_.max);
  STRATA_CHECK(rows.first >= here, "range.start >= self.pos");
  ctr_.advance_to(rows.first);
  actor_.advance_to(rows.first);
  return rows;
}

}  // namespace plait::op_set2
