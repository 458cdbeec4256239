/*
 * Turns a transaction's ops, insert runs and delete runs into one encoded change. The two shorter
 * overloads end in the longest one, which fills the chunk's fields, encodes the op columns and
 * then writes the chunk around them. Columns are first encoded as if the committing actor were the
 * only one named, and that pass also detects whether this holds; if not, an ActorMapper is built
 * and the columns are encoded again. Fields, columns, chunk and change all live in the caller's
 * ChangeBuffers, so each call overwrites the result of the one before.
 */
#include "plait/engine/op_set2/change/build_change.h"

#include <algorithm>
#include <limits>

#include "plait/engine/columnar/utf8.h"
#include "plait/engine/columnar/value_column.h"
#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/op_set2/change/change_writer.h"
#include "strata/check.h"

namespace plait::op_set2 {

storage::Change build_change(std::span<const TxOp> ops, const CommitMeta& meta, const ChangeGraph& graph,
                             const std::vector<ActorId>& actors, IdOrder order) {
  ChangeBuffers buffers;
  // The change built below views the local buffers, so it has to own its bytes before they go out
  // of scope.
  return storage::Change(build_change(ops, {}, meta, graph, actors, order, buffers)).into_owned();
}

const storage::Change& build_change(std::span<const TxOp> ops, std::span<const TxRun> runs, const CommitMeta& meta,
                                    const ChangeGraph& graph, const std::vector<ActorId>& actors, IdOrder order,
                                    ChangeBuffers& buffers) {
  return build_change(ops, runs, {}, meta, graph, actors, order, buffers);
}

const storage::Change& build_change(std::span<const TxOp> ops, std::span<const TxRun> runs,
                                    std::span<const TxDeleteRun> deletes, const CommitMeta& meta,
                                    const ChangeGraph& graph, const std::vector<ActorId>& actors, IdOrder order,
                                    ChangeBuffers& buffers) {
  STRATA_CHECK(meta.actor < actors.size(), "the committing actor is in the table");
  // The fields are assigned over the last commit's, whose lists keep their room.
  ChangeFields& f = buffers.fields;
  f.actor = actors[meta.actor];
  std::vector<storage::InsertedRun> inserted;
  inserted.reserve(runs.size());
  // Counts single ops, not list entries: 2 ops, a run of 5 characters and a delete run of 3 give
  // 10.
  std::size_t num_ops = ops.size();
  for (const TxRun& run : runs) {
    inserted.push_back(storage::InsertedRun{run.obj, run.key, run.first.counter, run.first.actor, *run.text, run.ends});
    num_ops += run.size();
  }
  std::vector<storage::DeletedRun> deleted;
  deleted.reserve(deletes.size());
  // A delete's value metadata, as its op record would give it.
  std::vector<std::uint8_t> no_bytes;
  // Every delete carries the same null value, so its metadata is worked out once for all runs; the
  // bytes vector is only there to satisfy the call.
  const std::uint64_t delete_meta = deletes.empty() ? 0 : append_raw_value(ScalarValue(), no_bytes);
  for (const TxDeleteRun& run : deletes) {
    deleted.push_back(storage::DeletedRun{run.obj, run.first.counter, static_cast<std::uint64_t>(Action::Delete),
                                          delete_meta, run.keys, run.preds, run.pred_ends});
    num_ops += run.size();
  }
  // Each list is in counter order, so its front holds its lowest counter and the least of the
  // three fronts starts the change. With ops from 12, a run from 10 and deletes from 15, the start
  // is 10. A change without ops starts at max_op + 1.
  std::uint64_t start = std::numeric_limits<std::uint64_t>::max();
  if (!ops.empty()) start = ops.front().id.counter;
  if (!runs.empty()) start = std::min<std::uint64_t>(start, runs.front().first.counter);
  if (!deletes.empty()) start = std::min<std::uint64_t>(start, deletes.front().first.counter);
  f.start_op = num_ops == 0 ? meta.max_op + 1 : start;
  f.seq = meta.seq;
  f.timestamp = meta.timestamp;
  f.message = meta.message;
  f.extra_bytes = meta.extra_bytes;
  f.deps.clear();
  for (NodeIdx d : meta.deps) f.deps.push_back(graph.hash(d));
  // Emptied even though it may not be filled again: a commit naming only its own actor would
  // otherwise keep the last commit's list.
  f.others.clear();

  std::vector<std::uint8_t>& columns = buffers.columns;
  columns.clear();
  storage::ChangeOpsColumns cols;
  if (num_ops > 0) {
    std::size_t text_bytes = 0;
    for (const TxRun& run : runs) text_bytes += run.text->size();
    columns.reserve(64 + 8 * ops.size() + text_bytes + runs.size() * 16);
    const bool lone = runs.empty() && deletes.empty() && ops.size() == 1 && ops.front().pred.size() <= 1;
    const auto encode = [&](const auto& local) {
      return lone ? storage::encode_lone_change_op(ops.front(), local, columns)
                  : storage::encode_change_op_columns(ops, std::span<const storage::InsertedRun>(inserted),
                                                      std::span<const storage::DeletedRun>(deleted), local, columns);
    };
    // Most commits name no other actor: they are encoded as if so, every actor 0, which the
    // encoder finds out on its way; the others are encoded again with their actors mapped.
    bool others = false;
    cols = encode([&](std::uint32_t a) {
      others |= a != meta.actor;
      return std::uint32_t{0};
    });
    if (others) {
      // The first pass wrote its bytes with every actor as 0, so they are dropped before the
      // second pass appends its own.
      columns.clear();
      ActorMapper mapper(actors.size());
      mapper.set_order(order);
      for (const auto& op : ops) mapper.mark_op(op);
      for (const TxRun& run : runs) {
        // A run is marked through its first op and the actor of its ids, without a visit to each
        // character.
        mapper.mark_op(run.op(0));
        mapper.mark(run.first.actor);
      }
      for (const TxDeleteRun& run : deletes) {
        // The root object and the list head have no actor to map, so they are passed over.
        if (!run.obj.is_root()) mapper.mark(run.obj.id.actor);
        for (const ElemId& key : run.keys)
          if (!key.is_head()) mapper.mark(key.id.actor);
        for (const OpId& p : run.preds) mapper.mark(p.actor);
      }
      // The mapper is finished only after every mark, and before its others and local indices are
      // read.
      mapper.finish(meta.actor);
      for (std::size_t a : mapper.others()) f.others.push_back(actors[a]);
      cols = encode([&](std::uint32_t a) { return mapper.local(a); });
    }
  }
  STRATA_CHECK(f.start_op != 0, "a change's start op is not 0");
  STRATA_CHECK(!f.message || !utf8_fault(std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(f.message->data()), f.message->size())),
               "a commit message is UTF-8");
  // The returned reference is to buffers.change, so a caller that needs the change beyond the next
  // commit must take an owned copy.
  storage::write_change_chunk_over(f, cols, columns, num_ops, buffers.chunk, buffers.change);
  return buffers.change;
}

}  // namespace plait::op_set2
