/*
 * Collects the ops of one change, which may arrive in any order, and encodes them as change op
 * columns. Ops are appended to the column encoders strictly by index; one that comes early waits
 * in pending_ until the gap before it closes. Actors are kept as table indices until finish, since
 * their local numbers depend on all the actors used. Finish drains the encoders, so it is the
 * writer's last call.
 */
#include "plait/engine/op_set2/change/change_op_writer.h"

#include <algorithm>

namespace plait::op_set2 {

ChangeOpWriter::ChangeOpWriter(std::uint64_t room) : room_(room) {}

// Returns false for an index already taken, appended or waiting, and leaves the writer unchanged.
// With indexes 0, 2, 1, op 2 waits, and the arrival of 1 appends both.
bool ChangeOpWriter::put(std::uint64_t index, ChangeOp op) {
  if (index < appended_ || pending_.contains(index)) return false;
  // Actors are noted on arrival, so waiting ops are covered too.
  auto use = [&](std::uint32_t a) {
    if (a >= used_.size()) used_.resize(a + 1, false);
    used_[a] = true;
  };
  if (!op.obj.is_root()) use(op.obj.id.actor);
  if (const auto* e = std::get_if<ElemId>(&op.key); e && !e->is_head()) use(e->id.actor);
  for (const auto& p : op.pred) use(p.actor);
  if (index != appended_) {
    pending_.emplace(index, std::move(op));
    return true;
  }
  append(op);
  ++appended_;
  while (!pending_.empty() && pending_.begin()->first == appended_) {
    append(pending_.begin()->second);
    pending_.erase(pending_.begin());
    ++appended_;
  }
  return true;
}

// Adds one entry to each per-op column, null where a field does not apply, so that the rows stay
// aligned. Predecessors go to columns of their own, split among the ops by pred_count_.
void ChangeOpWriter::append(const ChangeOp& op) {
  if (!first_counter_) first_counter_ = op.id.counter;
  if (op.obj.is_root()) {
    obj_actor_.emplace_back();
    obj_ctr_.append_null();
  } else {
    obj_actor_.emplace_back(op.obj.id.actor);
    obj_ctr_.append_value(op.obj.id.counter);
  }
  if (const auto* m = std::get_if<std::string>(&op.key)) {
    key_actor_.emplace_back();
    key_ctr_.append_null();
    key_str_.append_value(*m);
  } else {
    const ElemId e = std::get<ElemId>(op.key);
    // The head has no actor but still writes a counter, while a map key leaves both null.
    key_actor_.push_back(e.is_head() ? std::nullopt : std::optional<std::uint32_t>(e.id.actor));
    key_ctr_.append_value(e.id.counter);
    key_str_.append_null();
  }
  insert_.append(op.insert);
  action_.append_value(static_cast<std::uint64_t>(op.action));
  value_.append_value(op.value.to_public());
  pred_count_.append_value(op.pred.size());
  for (const auto& p : op.pred) {
    pred_actor_.emplace_back(p.actor);
    pred_ctr_.append_value(p.counter);
  }
  expand_.append(op.expand);
  mark_name_.append(op.mark_name);
}

ChangeOpWriter::Result ChangeOpWriter::finish(std::size_t own, ActorMapper& mapper, std::size_t num_actors) {
  // The ops may start above index 0, but must then run without a gap up to room_. With room 5,
  // indexes 2, 3, 4 are complete (3 = 5 - 2); 0, 1, 3 are not (3 against 5). This is worked out
  // before the drain below, which closes up gaps.
  const std::uint64_t lowest = appended_ > 0 ? 0 : (pending_.empty() ? room_ : pending_.begin()->first);
  const std::uint64_t received = appended_ + pending_.size();
  const bool complete = received > 0 && received == room_ - lowest;
  while (!pending_.empty()) {
    append(pending_.begin()->second);
    pending_.erase(pending_.begin());
    ++appended_;
  }
  mapper.reset(num_actors);
  for (std::size_t a = 0; a < used_.size(); ++a)
    if (used_[a]) mapper.mark(a);
  mapper.finish(own);

  Result r;
  r.others = mapper.others();
  r.first_counter = first_counter_;
  r.appended = appended_;
  r.complete = complete;
  auto& out = r.bytes;
  auto put = [&](std::vector<std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.insert(out.end(), bytes.begin(), bytes.end());
    return storage::ByteRange{start, out.size()};
  };
  auto actors = [&](const std::vector<std::optional<std::uint32_t>>& column) {
    encoding::RleEncoder<std::uint64_t> e;
    for (const auto& a : column) a ? e.append_value(mapper.local(*a)) : e.append_null();
    e.finish();
    return put(e.take());
  };
  auto take = [&](auto& encoder) {
    encoder.finish();
    return put(encoder.take());
  };
  // The order of these calls is the order of the columns in the bytes, as each appends to the same
  // buffer and keeps its range.
  const auto obj_actor = actors(obj_actor_);
  const auto obj_ctr = take(obj_ctr_);
  if (!obj_actor.empty() && !obj_ctr.empty()) r.cols.obj = std::pair{obj_actor, obj_ctr};
  r.cols.key_actor = actors(key_actor_);
  r.cols.key_counter = take(key_ctr_);
  r.cols.key_string = take(key_str_);
  r.cols.insert = take(insert_);
  r.cols.action = take(action_);
  r.cols.value = value_.finish(out);
  r.cols.pred_group = take(pred_count_);
  r.cols.pred_actor = actors(pred_actor_);
  r.cols.pred_counter = take(pred_ctr_);
  r.cols.expand = take(expand_);
  r.cols.mark_name = take(mark_name_);
  return r;
}

}  // namespace plait::op_set2
