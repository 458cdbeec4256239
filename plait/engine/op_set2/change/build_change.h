#pragma once
// Building the change of a committing transaction from its ops, which are already in the op
// set. Everything was settled when the ops were made, so this cannot fail: a broken invariant
// stops the process.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/change_graph.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/op_set2/tx_delete_run.h"
#include "plait/engine/op_set2/tx_run.h"
#include "plait/engine/storage/change.h"

namespace plait::op_set2 {

struct CommitMeta {
  std::vector<NodeIdx> deps;  // in the order the change lists them
  std::vector<std::uint8_t> extra_bytes;
  std::optional<std::string> message;
  std::uint32_t actor = 0;  // the committing actor's index
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;  // start op + number of ops - 1
  std::int64_t timestamp = 0;
};

// The ops in counter order, all by the committing actor; order ranks the table's actors (the
// op set's id_order(); index order for a table in byte order).
storage::Change build_change(std::span<const TxOp> ops, const CommitMeta& meta, const ChangeGraph& graph,
                             const std::vector<ActorId>& actors, IdOrder order = IdOrder::by_index());

// What build_change writes, kept by a committer so that a commit reuses its room: the byte
// buffers, the chunk's fields and the change.
struct ChangeBuffers {
  std::vector<std::uint8_t> columns;
  std::vector<std::uint8_t> chunk;
  storage::ChangeChunkFields fields;
  storage::Change change;
};

// The same, written into the buffers: the change is buffers.change, viewing buffers.chunk, and
// holds while the buffers are left unchanged. Runs are the transaction's runs of inserted
// characters, whose ids lie among those of ops.
const storage::Change& build_change(std::span<const TxOp> ops, std::span<const TxRun> runs, const CommitMeta& meta,
                                    const ChangeGraph& graph, const std::vector<ActorId>& actors, IdOrder order,
                                    ChangeBuffers& buffers);
// The same with the transaction's runs of deletes, whose ids lie among the others too.
const storage::Change& build_change(std::span<const TxOp> ops, std::span<const TxRun> runs,
                                    std::span<const TxDeleteRun> deletes, const CommitMeta& meta,
                                    const ChangeGraph& graph, const std::vector<ActorId>& actors, IdOrder order,
                                    ChangeBuffers& buffers);

}  // namespace plait::op_set2
