#pragma once
// Loading a run of chunks (changes, compressed changes, bundles, documents) as change records:
// every checksum is verified and every change verified; nothing is applied.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/change.h"
#include "plait/engine/change_graph.h"
#include "plait/engine/storage/chunk.h"
#include "plait/engine/storage/row_budget.h"
#include "plait/engine/text_encoding.h"

namespace plait::storage {

class LoadError {
 public:
  enum class Kind {
    Parse, InvalidChangeColumns, InvalidOpsColumns, LeftoverData, InvalidBundleColumn,
    InvalidBundleChange, InflateDocument, BadChecksum,
  };
  static LoadError parse(const std::string& chunk_error) {
    return {Kind::Parse, "unable to parse chunk: " + chunk_error};
  }
  static LoadError invalid_change_columns(const std::string& inner) {
    return {Kind::InvalidChangeColumns, "invalid change columns: " + inner};
  }
  static LoadError invalid_bundle_column() { return {Kind::InvalidBundleColumn, "a bundle contained an invalid column"}; }
  static LoadError invalid_bundle_change() { return {Kind::InvalidBundleChange, "a bundle contained an invalid change"}; }
  static LoadError inflate_document(const std::string& inner) {
    return {Kind::InflateDocument, "error inflating document chunk ops: " + inner};
  }
  static LoadError bad_checksum() { return {Kind::BadChecksum, "bad checksum"}; }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  LoadError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

struct LoadResult {
  // Of the chunks before any failure, in input order; a compressed change keeps the bytes it
  // arrived as.
  std::vector<change::Change> changes;
  struct Failure {
    parse::Input remaining;  // from the start of the failing chunk
    LoadError error;
  };
  std::optional<Failure> partial;
};

// A document chunk whose heads the graph holds adds nothing; any other is reconstructed
// (without comparing heads) and adds its changes. A change the graph holds adds nothing either,
// and its ops are not read.
// Each chunk read adds to the budget what its bytes may claim, and takes from it the rows it
// claims; a chunk that claims more than is left fails the load.
LoadResult load_changes(parse::Input in, TextEncoding encoding, const ChangeGraph& graph, RowBudget& budget);
// With a budget for the input alone.
LoadResult load_changes(parse::Input in, TextEncoding encoding, const ChangeGraph& graph);
}  // namespace plait::storage
