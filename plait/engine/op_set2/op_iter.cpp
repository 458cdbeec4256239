#include "plait/engine/op_set2/op_iter.h"

#include <algorithm>

#include "strata/check.h"

namespace plait::op_set2 {

namespace {

template <class It>
auto take(It& it) {
  auto item = it.next();
  STRATA_CHECK(item.has_value(), "op column ended before its rows");
  return *item;
}

}  // namespace

OpIter::OpIter(const Columns& cols, std::uint64_t start, std::uint64_t end)
    : cols_(&cols) {
  const std::uint64_t n = cols.len();
  pos_ = std::min(start, n);
  end_ = std::max(pos_, std::min(end, n));
  id_actor_ = cols.id_actor.iter_range(pos_, end_);
  id_ctr_ = cols.id_ctr.iter_range(pos_, end_);
  obj_actor_ = cols.obj_actor.iter_range(pos_, end_);
  obj_ctr_ = cols.obj_ctr.iter_range(pos_, end_);
  key_actor_ = cols.key_actor.iter_range(pos_, end_);
  key_ctr_ = cols.key_ctr.iter_range(pos_, end_);
  key_str_ = cols.key_str.iter_range(pos_, end_);
  insert_ = cols.insert.iter_range(pos_, end_);
  action_ = cols.action.iter_range(pos_, end_);
  expand_ = cols.expand.iter_range(pos_, end_);
  mark_name_ = cols.mark_name.iter_range(pos_, end_);
  meta_ = cols.value_meta.iter_range(pos_, end_);
  succ_count_ = cols.succ_count.iter_range(pos_, end_);
  const std::uint64_t v = cols.value_meta.acc_before(pos_);
  value_ = cols.value.iter_range(v, cols.value.len());
  const std::uint64_t s = cols.succ_count.acc_before(pos_);
  succ_actor_ = cols.succ_actor.iter_range(s, cols.succ_actor.len());
  succ_ctr_ = cols.succ_ctr.iter_range(s, cols.succ_ctr.len());
  inc_ = cols.index.inc.iter_range(s, cols.index.inc.len());
}

std::optional<Op> OpIter::next() {
  if (!cols_ || pos_ >= end_) return std::nullopt;
  Op op;
  op.pos = pos_++;
  const auto actor = take(id_actor_);
  const auto ctr = take(id_ctr_);
  STRATA_CHECK(actor && ctr && *ctr >= 0 && *ctr <= 0xFFFFFFFFll, "op row without a valid id");
  op.id = OpId{static_cast<std::uint32_t>(*ctr), actor->value};
  const auto oa = take(obj_actor_);
  const auto oc = take(obj_ctr_);
  if (oa && oc && *oc != 0) {
    STRATA_CHECK(*oc <= 0xFFFFFFFFull, "object counter beyond 32 bits");
    op.obj = ObjId{OpId{static_cast<std::uint32_t>(*oc), oa->value}};
  }
  const auto ka = take(key_actor_);
  const auto kc = take(key_ctr_);
  const auto ks = take(key_str_);
  auto key = KeyRef::from_raw(ks, ka ? std::optional<std::uint32_t>(ka->value) : std::nullopt, kc);
  STRATA_CHECK(key.has_value(), "op row without a valid key");
  op.key = *key;
  op.insert = take(insert_).value_or(false);
  const auto action = take(action_);
  STRATA_CHECK(action.has_value(), "op row without an action");
  op.action = *action;
  op.expand = take(expand_).value_or(false);
  op.mark_name = take(mark_name_);
  const auto meta = take(meta_).value_or(strata::ValueMeta{});
  std::vector<std::uint8_t> raw;
  const std::uint64_t len = meta.type_code() <= 2 ? 0 : meta.length();
  raw.reserve(len);
  for (std::uint64_t i = 0; i < len; ++i) {
    auto b = take(value_);
    STRATA_CHECK(b && b->size() == 1, "value bytes end early");
    raw.push_back((*b)[0]);
  }
  auto value = ScalarValue::decode_owned(meta, std::move(raw));
  STRATA_CHECK(value.has_value(), "stored value does not decode");
  op.value = std::move(*value);
  const std::uint64_t succ = take(succ_count_).value_or(0);
  op.succ.reserve(succ);
  for (std::uint64_t i = 0; i < succ; ++i) {
    const auto sa = take(succ_actor_);
    const auto sc = take(succ_ctr_);
    const auto inc = take(inc_);
    STRATA_CHECK(sa && sc && *sc >= 0 && *sc <= 0xFFFFFFFFll, "successor without a valid id");
    op.succ.push_back(SuccEntry{OpId{static_cast<std::uint32_t>(*sc), sa->value}, inc});
  }
  return op;
}

}  // namespace plait::op_set2
