#include "plait/engine/op_set2/change/build_change.h"

#include <algorithm>

#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/op_set2/change/change_writer.h"
#include "strata/check.h"

namespace plait::op_set2 {

namespace {

// Whether every id the ops refer to (objects, key elements, predecessors) is the author's own:
// then the change has no other actors and every actor is 0 in it.
bool only_own_actor(std::span<const TxOp> ops, std::uint32_t own) {
  return std::all_of(ops.begin(), ops.end(), [&](const TxOp& op) {
    if (!op.obj.is_root() && op.obj.id.actor != own) return false;
    if (const auto* e = std::get_if<ElemId>(&op.key); e && !e->is_head() && e->id.actor != own) return false;
    return std::all_of(op.pred.begin(), op.pred.end(), [&](const OpId& p) { return p.actor == own; });
  });
}

}  // namespace

storage::Change build_change(std::span<const TxOp> ops, const CommitMeta& meta, const ChangeGraph& graph,
                             const std::vector<ActorId>& actors, IdOrder order) {
  ChangeBuffers buffers;
  return build_change(ops, meta, graph, actors, order, buffers).into_owned();
}

storage::Change build_change(std::span<const TxOp> ops, const CommitMeta& meta, const ChangeGraph& graph,
                             const std::vector<ActorId>& actors, IdOrder order, ChangeBuffers& buffers) {
  STRATA_CHECK(meta.actor < actors.size(), "the committing actor is in the table");
  ChangeFields f;
  f.actor = actors[meta.actor];
  f.start_op = ops.empty() ? meta.max_op + 1 : ops.front().id.counter;
  f.seq = meta.seq;
  f.timestamp = meta.timestamp;
  f.message = meta.message;
  f.extra_bytes = meta.extra_bytes;
  f.deps.reserve(meta.deps.size());
  for (NodeIdx d : meta.deps) f.deps.push_back(graph.hash(d));

  std::vector<std::uint8_t>& columns = buffers.columns;
  columns.clear();
  storage::ChangeOpsColumns cols;
  if (!ops.empty()) {
    columns.reserve(64 + 8 * ops.size());
    const bool lone = ops.size() == 1 && ops.front().pred.size() <= 1;
    const auto encode = [&](const auto& local) {
      return lone ? storage::encode_lone_change_op(ops.front(), local, columns)
                  : storage::encode_change_op_columns(ops, local, columns);
    };
    if (only_own_actor(ops, meta.actor)) {
      cols = encode([](std::uint32_t) { return std::uint32_t{0}; });
    } else {
      ActorMapper mapper(actors.size());
      mapper.set_order(order);
      for (const auto& op : ops) mapper.mark_op(op);
      mapper.finish(meta.actor);
      for (std::size_t a : mapper.others()) f.others.push_back(actors[a]);
      cols = encode([&](std::uint32_t a) { return mapper.local(a); });
    }
  }
  auto change = write_change(std::move(f), cols, columns, ops.size(), &buffers.chunk);
  STRATA_CHECK(change.has_value(), "a commit message is UTF-8");
  return std::move(*change);
}

}  // namespace plait::op_set2
