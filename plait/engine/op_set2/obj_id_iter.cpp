#include "plait/engine/op_set2/obj_id_iter.h"

namespace plait::op_set2 {

ObjIdIter::ObjIdIter(const Columns& cols, std::uint64_t start, std::uint64_t end) {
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

}  // namespace plait::op_set2
