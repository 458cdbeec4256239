#pragma once
// A saved document as one document chunk: the actor table, the heads, the change columns and
// the op columns, any column of which may be stored DEFLATEd.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/storage/chunk_header.h"
#include "plait/engine/storage/doc_columns.h"

namespace plait::storage {

class DocParseError {
 public:
  enum class Kind { Leb128, RawColumns, BadColumnLayout, BadDocOps, BadDocChanges, UnsortedActors };
  static DocParseError leb128(leb128::Error e) { return {Kind::Leb128, std::string(leb128::to_string(e))}; }
  static DocParseError raw_columns(const RawColumnsError& e) { return {Kind::RawColumns, e.to_string()}; }
  // "bad column layout for opss: ..." (the column type text gets an s).
  static DocParseError bad_column_layout(const std::string& type, const BadColumnLayout& e) {
    return {Kind::BadColumnLayout, "bad column layout for " + type + "s: " + e.to_string()};
  }
  static DocParseError bad_doc_ops(std::size_t index) {
    return {Kind::BadDocOps, "mismatching column at " + std::to_string(index) + "."};
  }
  static DocParseError bad_doc_changes(const ReadChangeError& e) { return {Kind::BadDocChanges, e.to_string()}; }
  static DocParseError unsorted_actors() {
    return {Kind::UnsortedActors, "actor ids were not in ascending order"};
  }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  DocParseError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

// What a document chunk is written from: the op set's actor table and op columns, and the
// change graph's rows and heads.
struct DocumentParts {
  std::vector<ActorId> actors;  // ascending
  // Each head with the row of its change.
  std::vector<std::pair<ChangeHash, std::uint64_t>> heads;
  RawColumns op_directory;  // uncompressed, ranges into op_data, normalized order
  std::span<const std::uint8_t> op_data;
  std::vector<ChangeMetadata> changes;  // in the graph's order
};

class StoredDocument {
 public:
  const std::vector<ActorId>& actors() const { return actors_; }
  const std::vector<ChangeHash>& heads() const { return heads_; }
  const RawColumns& op_directory() const { return op_directory_; }
  const DocOpColumns& op_columns() const { return op_columns_; }
  const DocChangeColumns& change_columns() const { return change_columns_; }
  std::span<const std::uint8_t> op_bytes() const { return slice(op_data_); }
  std::span<const std::uint8_t> change_bytes() const { return slice(change_data_); }
  DocChangeColumns::Iter iter_changes() const { return change_columns_.iter(change_bytes()); }
  // The frame of the uncompressed chunk (a written document) or of the parsed one.
  const Header& header() const { return header_; }
  void set_header(const Header& h) { header_ = h; }

  // The compressed chunk when one was written, else the uncompressed chunk.
  std::vector<std::uint8_t> into_bytes() const;
  const std::optional<std::vector<std::uint8_t>>& compressed_bytes() const { return compressed_; }
  // The chunk without compression (written documents only).
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  friend parse::ParseResult<StoredDocument, DocParseError> parse_document_chunk(parse::Input in);
  friend StoredDocument write_document_chunk(const DocumentParts& parts, bool deflate,
                                             std::size_t threshold);
  std::span<const std::uint8_t> slice(ByteRange r) const { return bytes_.subspan(r.start, r.len()); }

  std::vector<ActorId> actors_;
  std::vector<ChangeHash> heads_;
  RawColumns op_directory_;
  DocOpColumns op_columns_;
  DocChangeColumns change_columns_;
  std::shared_ptr<const std::vector<std::uint8_t>> owned_;
  std::span<const std::uint8_t> bytes_;
  ByteRange op_data_;
  ByteRange change_data_;
  Header header_;
  std::optional<std::vector<std::uint8_t>> compressed_;
};

// The body of a document chunk (an input covering exactly the chunk's data).
parse::ParseResult<StoredDocument, DocParseError> parse_document_chunk(parse::Input in);

// Columns of threshold bytes or more are DEFLATEd in the compressed form when deflate is set.
StoredDocument write_document_chunk(const DocumentParts& parts, bool deflate,
                                    std::size_t threshold = 256);
// The bytes write_document_chunk(...).into_bytes() gives, without the uncompressed chunk when
// deflating: a save holds one copy of the op data, not three.
std::vector<std::uint8_t> document_chunk_bytes(const DocumentParts& parts, bool deflate,
                                               std::size_t threshold = 256);

}  // namespace plait::storage
