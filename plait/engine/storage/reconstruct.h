#pragma once
// Rebuilding a live document from a document chunk: the op set with its indexes from the op
// columns, the changes from the change rows and the ops, and the heads they derive.

#include <string>
#include <vector>

#include "plait/engine/change.h"
#include "plait/engine/change_graph.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/storage/change.h"
#include "plait/engine/storage/document.h"
#include "plait/engine/storage/row_budget.h"

namespace plait::storage {

enum class HeadsVerification { Check, DontCheck };
// What a reconstruction hands back of the changes: every change rebuilt, or only their graph
// (a load keeps no change but its metadata and hash).
enum class RebuildOutput { Changes, GraphOnly };
// Whether the document's changes must pass what the intake of received changes checks (its
// op checks, and rows in the order applying the changes gives), as a peer's bytes must.
enum class ChangeChecks { None, AsReceived };

class ReconstructError {
 public:
  enum class Kind { InvalidChanges, MismatchingHeads, InvalidOp, PackErr, ReadOpErr, ReadChange, TooManyRows, NotAsReceived };
  static ReconstructError make(Kind k, std::string text) { return ReconstructError(k, std::move(text)); }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }
  // For MismatchingHeads: the stored and the derived heads.
  std::vector<ChangeHash> expected_heads, derived_heads;

 private:
  ReconstructError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

struct ReconstructedDocument {
  op_set2::OpSet op_set;
  std::vector<change::Change> changes;  // in row order; may be left empty when only the graph was asked for
  ChangeGraph graph;
  std::vector<ChangeHash> heads;  // ascending
  std::uint64_t max_op = 0;
};

// The op set, then the changes rebuilt from the change rows and the ops by the change
// collector, with their graph.
// The rows (ops, successor entries, changes) the document claims are taken from the budget,
// checked before anything is sized by them; without one, the document's own as a lone chunk.
// The caller credits the budget with the document's bytes.
// With ChangeChecks::AsReceived (graph only), a document whose changes or rows fail those
// checks, or that only the change collector could rebuild, is NotAsReceived: the caller takes
// its changes one by one instead, and the intake names the fault.
strata::expected<ReconstructedDocument, ReconstructError> reconstruct_op_set(
    const StoredDocument& doc, HeadsVerification verify, TextEncoding encoding, RowBudget* budget = nullptr,
    RebuildOutput output = RebuildOutput::Changes, ChangeChecks checks = ChangeChecks::None);

// The parts of a document chunk from an op set and its changes (in graph order).
DocumentParts document_parts(const op_set2::OpSet& ops, std::span<const Change> changes,
                             std::vector<std::uint8_t>& op_bytes);

}  // namespace plait::storage
