#include "plait/engine/op_set2/op_iter.h"

#include <algorithm>

#include "strata/check.h"

namespace plait::op_set2 {

namespace {

// The next item of a column, or the error naming the column when it has ended.
template <class It>
strata::expected<typename It::Item, ReadOpError> take(It& it, const char* column) {
  auto item = it.next();
  if (!item) return strata::unexpected(ReadOpError::missing(column));
  return std::move(*item);
}

constexpr std::int64_t kMaxCounter = 0xFFFFFFFFll;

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
  auto op = try_next();
  if (!op) {
    const std::string why = "op row " + std::to_string(pos_) + " unreadable: " +
                            op.error().message();
    STRATA_CHECK(false, why.c_str());
  }
  return std::move(*op);
}

#define PLAIT_TAKE(var, it, column)              \
  auto var##_item = take(it, column);            \
  if (!var##_item) return strata::unexpected(var##_item.error()); \
  auto var = std::move(*var##_item)

strata::expected<std::optional<Op>, ReadOpError> OpIter::try_next() {
  using K = ReadOpError::Kind;
  if (!cols_ || pos_ >= end_) return std::optional<Op>();
  auto actor_item = id_actor_.next();
  if (!actor_item) return std::optional<Op>();
  const auto actor = *actor_item;
  PLAIT_TAKE(ctr, id_ctr_, "id_counter");
  Op op;
  op.pos = pos_++;
  if (!actor || !ctr) return strata::unexpected(ReadOpError{K::InvalidOpId, "missing actor or counter"});
  if (*ctr < 0) return strata::unexpected(ReadOpError{K::InvalidOpId, "negative counter"});
  if (*ctr > kMaxCounter) return strata::unexpected(ReadOpError{K::InvalidOpId, "counter out of range"});
  op.id = OpId{static_cast<std::uint32_t>(*ctr), actor->value};

  PLAIT_TAKE(ks, key_str_, "key_str");
  PLAIT_TAKE(ka, key_actor_, "key_actor");
  PLAIT_TAKE(kc, key_ctr_, "key_ctr");
  auto key = KeyRef::from_raw(ks, ka ? std::optional<std::uint32_t>(ka->value) : std::nullopt, kc);
  if (!key) return strata::unexpected(ReadOpError{(!ks && !ka && !kc) ? K::MissingKey : K::InvalidKey, {}});
  op.key = *key;

  PLAIT_TAKE(insert, insert_, "insert");
  if (!insert) return strata::unexpected(ReadOpError::missing("insert"));
  op.insert = *insert;
  PLAIT_TAKE(action, action_, "action");
  if (!action) return strata::unexpected(ReadOpError::missing("action"));
  op.action = *action;

  PLAIT_TAKE(oa, obj_actor_, "obj_actor");
  PLAIT_TAKE(oc, obj_ctr_, "obj_ctr");
  if (oa.has_value() != oc.has_value())
    return strata::unexpected(ReadOpError{K::InvalidOpId, "missing actor or counter"});
  if (oa && *oc != 0) {
    if (*oc > static_cast<std::uint64_t>(kMaxCounter))
      return strata::unexpected(ReadOpError{K::InvalidOpId, "counter out of range"});
    op.obj = ObjId{OpId{static_cast<std::uint32_t>(*oc), oa->value}};
  }

  PLAIT_TAKE(meta, meta_, "value_meta");
  if (!meta) return strata::unexpected(ReadOpError::missing("value_meta"));
  const std::uint64_t len = meta->word < 16 ? 0 : meta->length();
  std::vector<std::uint8_t> raw;
  for (std::uint64_t i = 0; i < len; ++i) {
    auto b = value_.next();
    if (!b || !*b || (*b)->size() != 1)
      return strata::unexpected(ReadOpError{K::ReadValue, "attempted to read past end of data"});
    raw.push_back((**b)[0]);
  }
  auto value = ScalarValue::decode_owned(*meta, std::move(raw));
  if (!value) return strata::unexpected(ReadOpError{K::InvalidValue, value.error()});
  op.value = std::move(*value);

  PLAIT_TAKE(expand, expand_, "expand");
  op.expand = expand.value_or(false);
  PLAIT_TAKE(mark_name, mark_name_, "mark_name");
  op.mark_name = mark_name;

  PLAIT_TAKE(succ, succ_count_, "succ_count");
  if (!succ) return strata::unexpected(ReadOpError::missing("succ_count"));
  for (std::uint64_t i = 0; i < *succ; ++i) {
    const auto sa = succ_actor_.next();
    const auto sc = succ_ctr_.next();
    const auto inc = inc_.next();
    if (!sa || !sc || !*sa || !*sc)
      return strata::unexpected(ReadOpError{K::InvalidOpId, "missing actor or counter"});
    if (**sc < 0) return strata::unexpected(ReadOpError{K::InvalidOpId, "negative counter"});
    if (**sc > kMaxCounter)
      return strata::unexpected(ReadOpError{K::InvalidOpId, "counter out of range"});
    op.succ.push_back(SuccEntry{OpId{static_cast<std::uint32_t>(**sc), (*sa)->value},
                                inc ? *inc : std::nullopt});
  }
  return std::optional<Op>(std::move(op));
}

#undef PLAIT_TAKE

}  // namespace plait::op_set2
