#pragma once
// Loading a run of chunks (changes, compressed changes, bundles, documents) as change records:
// every checksum is verified and every change verified; nothing is applied.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/storage/chunk.h"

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

struct LoadedChange {
  Change change;  // verified, owning its bytes
  std::optional<std::vector<std::uint8_t>> compressed;  // as it arrived, when it did
};

// What loading needs of the document being loaded into.
struct LoadTarget {
  // Whether the change graph already holds a change.
  std::function<bool(const ChangeHash&)> has_change;
  // The changes of a document chunk, in row order (reconstruction without comparing heads);
  // the error text otherwise.
  std::function<strata::expected<std::vector<Change>, std::string>(const StoredDocument&)> document_changes;
};

struct LoadResult {
  std::vector<LoadedChange> changes;  // of the chunks before any failure, in input order
  struct Failure {
    parse::Input remaining;  // from the start of the failing chunk
    LoadError error;
  };
  std::optional<Failure> partial;
};

LoadResult load_changes(parse::Input in, const LoadTarget& target);

}  // namespace plait::storage
