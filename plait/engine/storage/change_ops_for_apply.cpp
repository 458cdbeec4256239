#include "plait/engine/storage/change_ops_for_apply.h"

#include "strata/check.h"

namespace plait::storage {

ChangeOpsForApply::ChangeOpsForApply(const Change& change, std::vector<ActorIdx> table)
    : ops_(change.iter_ops()), start_op_(change.start_op()), table_(std::move(table)) {
  STRATA_CHECK(change.verified(), "ops are applied from a verified change");
}

strata::expected<OpId, PlaitError> ChangeOpsForApply::translate(OpId local) const {
  if (local.actor >= table_.size())
    return strata::unexpected(PlaitError::invalid_actor_index(local.actor));
  return OpId{local.counter, table_[local.actor].value};
}

strata::expected<std::optional<ChangeOp>, PlaitError> ChangeOpsForApply::next() {
  if (done_) return std::nullopt;
  auto stored = ops_.next();
  STRATA_CHECK(stored.has_value(), "a verified change decodes");
  if (!*stored) {
    done_ = true;
    return std::nullopt;
  }
  auto fail = [&](PlaitError e) {
    done_ = true;
    return strata::unexpected(std::move(e));
  };
  StoredOp& s = **stored;
  ChangeOp op;
  // Verification bounded start op + index to 32 bits.
  op.id = OpId{static_cast<std::uint32_t>(start_op_ + index_), 0};
  if (table_.empty()) return fail(PlaitError::invalid_actor_index(0));
  op.id.actor = table_[0].value;
  if (auto* m = std::get_if<std::string>(&s.key)) {
    op.key = std::move(*m);
  } else {
    const ElemId e = std::get<ElemId>(s.key);
    if (e.is_head()) {
      op.key = ElemId::head();
    } else {
      auto id = translate(e.id);
      if (!id) return fail(id.error());
      op.key = ElemId{*id};
    }
  }
  if (!s.obj.is_root()) {
    auto id = translate(s.obj.id);
    if (!id) return fail(id.error());
    op.obj = ObjId{*id};
  }
  for (const OpId& p : s.pred) {
    auto id = translate(p);
    if (!id) return fail(id.error());
    op.pred.push_back(*id);
  }
  auto action = strata::action_from_code(s.action);
  if (!action) return fail(PlaitError::encoding(action.error()));
  op.action = *action;
  op.value = op_set2::ScalarValue::from_public(s.val);
  op.insert = s.insert;
  op.expand = s.expand;
  op.mark_name = std::move(s.mark_name);
  ++index_;
  return std::optional<ChangeOp>(std::move(op));
}

strata::expected<std::vector<ChangeOp>, PlaitError> decode_change_ops(
    const Change& change, std::vector<ActorIdx> table) {
  std::vector<ChangeOp> out;
  out.reserve(change.num_ops());
  auto decoded = decode_change_ops_into(change, std::move(table), out);
  if (!decoded) return strata::unexpected(decoded.error());
  return out;
}

strata::expected<void, PlaitError> decode_change_ops_into(const Change& change, std::vector<ActorIdx> table,
                                                          std::vector<ChangeOp>& out) {
  ChangeOpsForApply it(change, std::move(table));
  for (;;) {
    auto op = it.next();
    if (!op) return strata::unexpected(op.error());
    if (!*op) return {};
    out.push_back(std::move(**op));
  }
}

}  // namespace plait::storage
