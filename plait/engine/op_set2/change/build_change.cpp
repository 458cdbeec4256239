#include "plait/engine/op_set2/change/build_change.h"

#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/op_set2/change/change_writer.h"
#include "strata/check.h"

namespace plait::op_set2 {

storage::Change build_change(std::span<const TxOp> ops, const CommitMeta& meta, const ChangeGraph& graph,
                             const std::vector<ActorId>& actors, IdOrder order) {
  STRATA_CHECK(meta.actor < actors.size(), "the committing actor is in the table");
  ChangeFields f;
  f.actor = actors[meta.actor];
  f.start_op = ops.empty() ? meta.max_op + 1 : ops.front().id.counter;
  f.seq = meta.seq;
  f.timestamp = meta.timestamp;
  f.message = meta.message;
  f.extra_bytes = meta.extra_bytes;
  for (NodeIdx d : meta.deps) f.deps.push_back(graph.hash(d));

  std::vector<std::uint8_t> columns;
  storage::ChangeOpsColumns cols;
  if (!ops.empty()) {
    ActorMapper mapper(actors.size());
    mapper.set_order(order);
    for (const auto& op : ops) mapper.mark_op(op);
    mapper.finish(meta.actor);
    for (std::size_t a : mapper.others()) f.others.push_back(actors[a]);
    std::vector<storage::StoredOp> stored;
    stored.reserve(ops.size());
    for (const auto& op : ops) stored.push_back(to_stored_op(op, mapper));
    cols = storage::encode_change_op_columns(stored, columns);
  }
  auto change = write_change(f, cols, columns, ops.size());
  STRATA_CHECK(change.has_value(), "a transaction's ops read back");
  return std::move(*change);
}

}  // namespace plait::op_set2
