/*
 * Reads id_actor and id_ctr in step and joins the two items of a row into an op id. Both cursors
 * move before pair() judges the items, so a row that yields nothing is still passed and the next
 * read starts on the row after it.
 */
#include "plait/engine/op_set2/op_id_iter.h"

#include "strata/check.h"

namespace plait::op_set2 {

OpIdIter::OpIdIter(const Columns& cols, std::uint64_t start, std::uint64_t end) {
  const auto [s, e] = cols.clamp(start, end);
  actor_ = cols.id_actor.iter_range(s, e);
  ctr_ = cols.id_ctr.iter_range(s, e);
}

std::optional<OpId> OpIdIter::pair(const std::optional<ActorColumn::Item>& actor,
                                   const std::optional<DeltaColumn::Item>& ctr) {
  if (!actor || !ctr || !*actor || !*ctr) return std::nullopt;
  // Tested before the cast, which would turn a counter of 2^32 into 0.
  if (**ctr < 0 || **ctr > 0xFFFFFFFFll) return std::nullopt;
  return OpId{static_cast<std::uint32_t>(**ctr), (*actor)->value};
}

std::optional<OpId> OpIdIter::next() {
  auto actor = actor_.next();
  auto ctr = ctr_.next();
  return pair(actor, ctr);
}

std::optional<OpId> OpIdIter::nth(std::uint64_t n) {
  auto actor = actor_.nth(n);
  auto ctr = ctr_.nth(n);
  return pair(actor, ctr);
}

std::optional<OpId> OpIdIter::shift_next(std::uint64_t start, std::uint64_t end) {
  auto actor = actor_.shift_next(start, end);
  auto ctr = ctr_.shift_next(start, end);
  return pair(actor, ctr);
}

}  // namespace plait::op_set2
