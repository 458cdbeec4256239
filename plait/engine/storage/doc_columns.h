#pragma once
// The two column sets of a document chunk: change columns (one row per change, in the change
// graph's order) and op columns (one row per op of the op set), matched from a checked
// directory, with the reader of the change rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/columnar/boolean_codec.h"
#include "plait/engine/columnar/column_ranges.h"
#include "plait/engine/columnar/value_column.h"
#include "plait/engine/storage/columns.h"

namespace plait::storage {

// One change row as stored in a document (or handed over by a bundle).
struct ChangeMetadata {
  std::uint64_t actor = 0;  // index into the document's actor list
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;
  std::int64_t timestamp = 0;
  std::optional<std::string> message;
  std::vector<std::uint64_t> deps;  // earlier rows
  std::vector<std::uint8_t> extra;
  friend bool operator==(const ChangeMetadata&, const ChangeMetadata&) = default;
};

class ReadChangeError {
 public:
  enum class Kind { UnexpectedNull, MismatchingColumn, InvalidExtraBytes, InvalidMaxOp, ReadColumn, PackError };
  static ReadChangeError unexpected_null(std::string column) {
    return ReadChangeError(Kind::UnexpectedNull, "unexpected null value for " + column);
  }
  static ReadChangeError mismatching_column(std::size_t index) {
    return ReadChangeError(Kind::MismatchingColumn,
                           "mismatching column types for column " + std::to_string(index));
  }
  static ReadChangeError invalid_extra_bytes() {
    return ReadChangeError(Kind::InvalidExtraBytes, "incorrect value in extra bytes column");
  }
  static ReadChangeError invalid_max_op() {
    return ReadChangeError(Kind::InvalidMaxOp, "max_op is lower than start_op");
  }
  static ReadChangeError read_column(const DecodeColumnError& e) {
    return ReadChangeError(Kind::ReadColumn, e.to_string());
  }
  static ReadChangeError pack(std::string text) { return ReadChangeError(Kind::PackError, std::move(text)); }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  ReadChangeError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

struct ChangeRows;

struct DocChangeColumns {
  ByteRange actor, seq, max_op, time, message, deps_group, deps_index;
  ValueRange extra;
  std::vector<RawColumn> other;

  static strata::expected<DocChangeColumns, ReadChangeError> try_from(const Columns& columns);
  // The directory to write: non-empty columns in spec order.
  std::vector<RawColumn> specs() const;
  class Iter;
  Iter iter(std::span<const std::uint8_t> data) const;
};

class DocChangeColumns::Iter {
 public:
  Iter(std::span<const std::uint8_t> data, const DocChangeColumns& cols);
  // The next row, nothing at the end, or the error that ends the walk.
  strata::expected<std::optional<ChangeMetadata>, ReadChangeError> next();
  // The same, the row appended to rows (true) rather than answered; false at the end.
  strata::expected<bool, ReadChangeError> next_into(ChangeRows& rows);
  // Makes room in rows for the rows and deps the columns hold, at most max_rows of both
  // together (the counts are read from the deps column and not trusted beyond that).
  void reserve(ChangeRows& rows, std::uint64_t max_rows) const;

 private:
  encoding::RleDecoder<std::uint64_t> actor_;
  encoding::DeltaDecoder seq_, max_op_, time_;
  encoding::RleDecoder<std::string_view> message_;
  encoding::RleDecoder<std::uint64_t> deps_group_;
  encoding::DeltaDecoder deps_index_;
  column_range::ValueIter extra_;
  std::uint64_t row_ = 0;
  bool done_ = false;
};

// Appends the change columns of the rows to out (in spec order) and answers their ranges.
DocChangeColumns encode_doc_change_columns(std::span<const ChangeMetadata> rows,
                                           std::vector<std::uint8_t>& out);

struct DocOpColumns {
  std::optional<std::pair<ByteRange, ByteRange>> obj;
  ByteRange key_actor, key_ctr, key_str, id_actor, id_ctr, insert, action;
  ValueRange value;
  ByteRange succ_group, succ_actor, succ_ctr, expand, mark_name;
  std::vector<RawColumn> other;

  // The error is the position of the mismatching column.
  static strata::expected<DocOpColumns, std::size_t> try_from(const Columns& columns);
  // The directory kept for reading the op columns.
  std::vector<RawColumn> specs() const;
};

}  // namespace plait::storage
