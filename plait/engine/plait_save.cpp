// Saving a document whole, or the changes after given heads.
#include "plait/engine/op_set2/change/collector.h"
#include "plait/engine/plait.h"
#include "plait/engine/storage/document.h"
#include "plait/engine/storage/reconstruct.h"
#include "strata/check.h"

namespace plait {

std::vector<std::uint8_t> Plait::save_with_options(bool deflate, bool keep_queued) const {
  check_unused_actors(true);
  // The op columns from the op set, the change rows and heads from the graph.
  std::vector<std::uint8_t> op_bytes;
  auto parts = storage::document_parts(op_set_, {}, op_bytes);
  const auto& graph = change_graph_;
  // Rows are pushed in node order, so row n describes node n. The deps and heads below are stored
  // as node indexes and rely on that order.
  for (NodeIdx n = 0; n < graph.len(); ++n) {
    storage::ChangeMetadata row;
    // The graph's actor index is translated through the op set's ranks, so rows carry the rank and
    // not the raw index.
    row.actor = op_set_.actor_ranks()[graph.actor(n)];
    row.seq = graph.seq(n);
    row.max_op = graph.max_op(n);
    row.timestamp = graph.timestamp(n);
    row.message = graph.message(n);
    // The dereference relies on each parent hash having a node in the graph.
    for (const auto& parent : graph.parents(n)) row.deps.push_back(*graph.node_for_hash(parent));
    row.extra = graph.extra_bytes(n);
    parts.changes.push_back(std::move(row));
  }
  for (const auto& head : graph.heads()) parts.heads.push_back({head, *graph.node_for_hash(head)});
  auto out = storage::document_chunk_bytes(parts, deflate, 256);
  // Queued changes are not part of the document chunk; their own bytes follow it, one after
  // another, in queue order.
  if (keep_queued) {
    for (const auto* queued : queue_.changes()) {
      const auto bytes = queued->bytes();
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
  }
  return out;
}

// Loads the bytes it has just saved and hands back those same bytes only if the load succeeds; the
// loaded copy is dropped without being compared.
strata::expected<std::vector<std::uint8_t>, PlaitError> Plait::save_and_verify() const {
  auto bytes = save();
  auto back = load(bytes);
  if (!back) return strata::unexpected(back.error());
  return bytes;
}

std::vector<std::uint8_t> Plait::save_after(std::span<const ChangeHash> heads) const {
  std::vector<NodeIdx> nodes;
  for (const auto& h : heads) {
    // A head this graph does not know is skipped, so it holds back no changes from the result.
    if (auto n = change_graph_.node_for_hash(h)) nodes.push_back(*n);
  }
  const auto after = change_graph_.nodes_after_clock(change_graph_.clock_for_nodes(nodes));
  std::vector<ChangeHash> hashes;
  // Keeps the order in which nodes_after_clock lists the nodes.
  for (NodeIdx n : after) hashes.push_back(change_graph_.hash(n));
  auto changes = changes_for_hashes(hashes);
  STRATA_CHECK(changes.has_value(), "the document's own changes do not rebuild");
  std::vector<std::uint8_t> out;
  for (const auto& c : *changes) {
    const auto bytes = c.raw_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace plait
