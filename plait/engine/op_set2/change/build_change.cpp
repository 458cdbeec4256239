#include "plait/engine/op_set2/change/build_change.h"

#include <algorithm>

#include "plait/engine/columnar/utf8.h"
#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/op_set2/change/change_writer.h"
#include "strata/check.h"

namespace plait::op_set2 {

storage::Change build_change(std::span<const TxOp> ops, const CommitMeta& meta, const ChangeGraph& graph,
                             const std::vector<ActorId>& actors, IdOrder order) {
  ChangeBuffers buffers;
  return storage::Change(build_change(ops, meta, graph, actors, order, buffers)).into_owned();
}

const storage::Change& build_change(std::span<const TxOp> ops, const CommitMeta& meta, const ChangeGraph& graph,
                                    const std::vector<ActorId>& actors, IdOrder order, ChangeBuffers& buffers) {
  STRATA_CHECK(meta.actor < actors.size(), "the committing actor is in the table");
  // The fields are assigned over the last commit's, whose lists keep their room.
  ChangeFields& f = buffers.fields;
  f.actor = actors[meta.actor];
  f.start_op = ops.empty() ? meta.max_op + 1 : ops.front().id.counter;
  f.seq = meta.seq;
  f.timestamp = meta.timestamp;
  f.message = meta.message;
  f.extra_bytes = meta.extra_bytes;
  f.deps.clear();
  for (NodeIdx d : meta.deps) f.deps.push_back(graph.hash(d));
  f.others.clear();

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
    // Most commits name no other actor: they are encoded as if so, every actor 0, which the
    // encoder finds out on its way; the others are encoded again with their actors mapped.
    bool others = false;
    cols = encode([&](std::uint32_t a) {
      others |= a != meta.actor;
      return std::uint32_t{0};
    });
    if (others) {
      columns.clear();
      ActorMapper mapper(actors.size());
      mapper.set_order(order);
      for (const auto& op : ops) mapper.mark_op(op);
      mapper.finish(meta.actor);
      for (std::size_t a : mapper.others()) f.others.push_back(actors[a]);
      cols = encode([&](std::uint32_t a) { return mapper.local(a); });
    }
  }
  STRATA_CHECK(f.start_op != 0, "a change's start op is not 0");
  STRATA_CHECK(!f.message || !utf8_fault(std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(f.message->data()), f.message->size())),
               "a commit message is UTF-8");
  storage::write_change_chunk_over(f, cols, columns, ops.size(), buffers.chunk, buffers.change);
  return buffers.change;
}

}  // namespace plait::op_set2
