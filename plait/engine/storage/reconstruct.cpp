/*
 * Converts between a stored document and live state, in both directions. Loading builds the op set
 * from the columns, reads the change rows under a budget, then walks the ops once to build the
 * indexes and regroup them into changes, whose hashes yield the graph and heads. A caller wanting
 * only the graph gets a quicker route that keeps no changes and can fall back to the full one.
 * Saving numbers actors by rank and changes by row, and fills the parts a document chunk is
 * written from.
 */
#include "plait/engine/storage/reconstruct.h"

#include <algorithm>
#include <map>
#include <set>

#include "plait/engine/op_set2/change/collector.h"
#include "plait/engine/op_set2/change/doc_rebuild.h"
#include "plait/engine/op_set2/index_walk.h"
#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/storage/change_rows.h"
#include "plait/engine/storage/huge_pages.h"
#include "strata/check.h"

namespace plait::storage {

namespace {

using K = ReconstructError::Kind;

// Heads are the changes that no other change in the span depends on: if B and C both depend on A,
// the heads are B and C. The set makes the answer ascending by hash.
std::vector<ChangeHash> heads_of(std::span<const Change> changes) {
  std::set<ChangeHash> all, depended;
  for (const auto& c : changes) {
    all.insert(c.hash());
    for (const auto& d : c.dependencies()) depended.insert(d);
  }
  std::vector<ChangeHash> heads;
  for (const auto& h : all)
    if (!depended.contains(h)) heads.push_back(h);
  return heads;
}

}  // namespace

strata::expected<ReconstructedDocument, ReconstructError> reconstruct_op_set(
    const StoredDocument& doc, HeadsVerification verify, TextEncoding encoding, RowBudget* budget,
    RebuildOutput output, ChangeChecks checks) {
  RowBudget own = RowBudget::for_chunk(doc.bytes().size());
  // Without a caller's budget, one sized by this document's bytes stands in, so the limits below
  // hold either way.
  if (!budget) budget = &own;
  budget->allow_document();
  const auto too_many = [] {
    return strata::unexpected(ReconstructError::make(K::TooManyRows, "more rows than the document's bytes can hold"));
  };
  std::vector<op_set2::OpColumnEntry> dir;
  for (const auto& c : doc.op_directory().columns()) dir.push_back({c.spec.word, c.data.start, c.data.end});
  auto ops = op_set2::OpSet::from_doc(dir, doc.op_bytes(), doc.actors(), encoding);
  if (!ops) return strata::unexpected(ReconstructError::make(K::PackErr, ops.error().message()));
  // The columns are loaded as runs; the walks below cost a row each.
  if (!budget->take(ops->len()) || !budget->take(ops->cols().succ_actor.len())) return too_many();

  // Change rows cost far more than op rows (each change is rebuilt and hashed): the document
  // allowance is for op rows only.
  RowBudget change_rows = RowBudget::for_chunk(doc.bytes().size());
  ChangeRows rows;
  auto changes = doc.iter_changes();
  // The room reserved is capped by both budgets, so a claimed row count can't ask for more memory
  // than the rows that would be accepted.
  changes.reserve(rows, std::min(budget->left(), change_rows.left()));
  // Has to come after the reserve, which creates the room, and before the first row is written
  // into it.
  advise_huge_pages(rows.rows.data(), rows.rows.capacity() * sizeof(ChangeRowView));
  for (auto& it = changes;;) {
    auto read = it.next_into(rows);
    if (!read) return strata::unexpected(ReconstructError::make(K::ReadChange, read.error().to_string()));
    if (!*read) break;
    const ChangeRowView& row = rows.rows.back();
    // A row costs one plus its dependencies, so a row with three deps takes 4 from both budgets.
    const std::uint64_t claimed = 1 + row.deps_len;
    if (!budget->take(claimed) || !change_rows.take(claimed)) return too_many();
    // The actor is an index into the document's table, so an index equal to the table's size is
    // already out of range.
    if (row.actor >= doc.actors().size())
      return strata::unexpected(ReconstructError::make(
          K::PackErr, strata::PackError::actor_index_out_of_range(row.actor, doc.actors().size()).message()));
  }
  // The comparison is element by element, so the stored heads are sorted and stripped of
  // duplicates first, and the derived ones must come in ascending order. On a mismatch both lists
  // go into the error.
  const auto heads_error = [&](const std::vector<ChangeHash>& heads) -> std::optional<ReconstructError> {
    if (verify != HeadsVerification::Check) return std::nullopt;
    std::vector<ChangeHash> stored = doc.heads();
    std::sort(stored.begin(), stored.end());
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    if (stored == heads) return std::nullopt;
    auto e = ReconstructError::make(K::MismatchingHeads, "mismatching heads");
    e.expected_heads = std::move(stored);
    e.derived_heads = heads;
    return e;
  };
  const auto index_error = [](const op_set2::LoadIndexError& e) {
    const K kind = e.kind == op_set2::LoadIndexError::Kind::InvalidOp ? K::InvalidOp : K::ReadOpErr;
    return strata::unexpected(ReconstructError::make(kind, e.message()));
  };

  // Only the hashes are wanted: each change is encoded and hashed on the way, and nothing is
  // kept of it. Rows or ops it cannot vouch for are left to the collector below, which names
  // the fault.
  bool indexed = false;
  const bool as_received = checks == ChangeChecks::AsReceived;
  const auto not_as_received = [] {
    return strata::unexpected(
        ReconstructError::make(K::NotAsReceived, "a change that replaying the document would refuse or place otherwise"));
  };
  if (output == RebuildOutput::GraphOnly) {
    auto fast = op_set2::DocRebuild::make(rows, doc.actors().size(), ops->len() + ops->cols().succ_actor.len());
    // When the quick route can't take these rows, an as-received check has nothing to fall back
    // on, while a plain graph request goes on to the collector.
    if (!fast && as_received) return not_as_received();
    if (fast) {
      if (as_received) fast->check_as_received(ops->id_order());
      if (auto e = op_set2::build_indexes_visiting(*ops, [&](const op_set2::Op& op) { fast->visit(op); }, true))
        return index_error(*e);
      // Remembers that the indexes exist: if finish gives no result, the collector still needs the
      // ops but must not have the indexes built twice.
      indexed = true;
      if (auto done = fast->finish(ops->actors())) {
        if (auto e = heads_error(done->heads)) return strata::unexpected(std::move(*e));
        // The list of changes stays empty on this route; only the graph, heads and highest op are
        // filled.
        return ReconstructedDocument{std::move(*ops), {}, std::move(done->graph), std::move(done->heads),
                                     done->max_op};
      }
      if (as_received) return not_as_received();
    }
  }
  // Every as-received request for a graph alone has returned by now, so only one combined with
  // another output can trip this.
  STRATA_CHECK(!as_received, "changes checked as received are rebuilt as a graph only");

  // Start ops derive from the rows' deps; a row that cannot hold its ops is a row error.
  const std::vector<ChangeMetadata> owned_rows = rows.to_metadata();
  auto collector = op_set2::ChangeCollector::from_doc_changes(owned_rows, doc.actors().size());
  if (!collector) {
    if (const auto* read = std::get_if<ReadChangeError>(&collector.error()))
      return strata::unexpected(ReconstructError::make(K::ReadChange, read->to_string()));
    return strata::unexpected(ReconstructError::make(
        K::InvalidChanges, "invalid changes: " + std::get<change_collector::Error>(collector.error()).message()));
  }

  if (indexed) {
    op_set2::visit_all(*collector, *ops);
  } else if (auto e = op_set2::build_indexes_visiting(*ops, [&](const op_set2::Op& op) { collector->visit(op); }, true)) {
    // One walk builds the indexes and hands every op to the collector.
    return index_error(*e);
  }
  // Belongs after the last op visited on either route and before the collector is moved away.
  collector->flush_group();
  auto rebuilt = op_set2::rebuild_changes(std::move(*collector), ops->actors());
  if (!rebuilt)
    return strata::unexpected(ReconstructError::make(K::InvalidChanges, "invalid changes: " + rebuilt.error().message()));
  std::vector<ChangeHash> heads(rebuilt->heads.begin(), rebuilt->heads.end());
  if (auto e = heads_error(heads)) return strata::unexpected(std::move(*e));
  return ReconstructedDocument{std::move(*ops), std::move(rebuilt->changes), std::move(rebuilt->graph),
                               std::move(heads), rebuilt->max_op};
}

// The parts hold a view into op_bytes, so the caller must keep that buffer alive and unchanged
// while using them. Changes must come with dependencies before dependents.
DocumentParts document_parts(const op_set2::OpSet& ops, std::span<const Change> changes,
                             std::vector<std::uint8_t>& op_bytes) {
  DocumentParts parts;
  // Stored forms number actors in byte order.
  for (const std::uint32_t a : ops.actors_by_rank()) parts.actors.push_back(ops.actors()[a]);
  // Passing the ranks makes the op columns number actors as the table just filled does.
  auto layout = op_set2::doc_op_column_layout(ops.cols(), &ops.actor_ranks());
  op_bytes = std::move(layout.bytes);
  std::vector<RawColumn> dir;
  for (const auto& [spec, range] : layout.columns) dir.push_back({ColumnSpec{spec}, {range.first, range.second}});
  parts.op_directory = RawColumns(std::move(dir));
  parts.op_data = op_bytes;
  std::map<ChangeHash, std::uint64_t> row_of;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    ChangeMetadata row;
    // The binary search relies on the table being ascending and on the change's actor being in it.
    // With actors a, c and f, a change by c gets index 1.
    const auto actor = std::lower_bound(parts.actors.begin(), parts.actors.end(), c.actor());
    row.actor = static_cast<std::uint64_t>(actor - parts.actors.begin());
    row.seq = c.seq();
    row.max_op = c.max_op();
    row.timestamp = c.timestamp();
    row.message = c.message();
    // Dependencies are stored as row numbers, not hashes. A dependency that has not had its row
    // yet makes at() throw.
    for (const auto& d : c.dependencies()) row.deps.push_back(row_of.at(d));
    row.extra.assign(c.extra_bytes().begin(), c.extra_bytes().end());
    parts.changes.push_back(std::move(row));
    row_of[c.hash()] = i;
  }
  // Each head is paired with its row number, found in the map the loop has just completed.
  for (const auto& h : heads_of(changes)) parts.heads.push_back({h, row_of.at(h)});
  return parts;
}

}  // namespace plait::storage
