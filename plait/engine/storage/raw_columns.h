#pragma once
// The column directory of every columnar body: (spec, data length) pairs read into consecutive
// byte ranges of the column data that follows, with per-column DEFLATE.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/storage/column_spec.h"
#include "plait/engine/storage/leb128.h"
#include "plait/engine/storage/parse.h"

namespace plait::storage {

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t len() const { return end - start; }
  bool empty() const { return end <= start; }
  ByteRange shifted(std::size_t by) const { return {start + by, end + by}; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct RawColumn {
  ColumnSpec spec;
  ByteRange data;
  friend bool operator==(const RawColumn&, const RawColumn&) = default;
};

class RawColumnsError {
 public:
  enum class Kind { NotInNormalOrder, Leb128, Deflate };
  static RawColumnsError not_in_normal_order() { return {Kind::NotInNormalOrder, {}, {}}; }
  static RawColumnsError leb128(leb128::Error e) { return {Kind::Leb128, e, {}}; }
  static RawColumnsError deflate(std::string text) { return {Kind::Deflate, {}, std::move(text)}; }
  Kind kind() const { return kind_; }
  std::string to_string() const;

 private:
  RawColumnsError(Kind k, leb128::Error e, std::string t) : kind_(k), leb_(e), text_(std::move(t)) {}
  Kind kind_;
  leb128::Error leb_;
  std::string text_;
};

class RawColumns {
 public:
  RawColumns() = default;
  explicit RawColumns(std::vector<RawColumn> columns) : columns_(std::move(columns)) {}

  // Reads one directory (not the data); ranges start at 0.
  static parse::ParseResult<RawColumns, RawColumnsError> parse(parse::Input in);

  // Appends the directory; answers the bytes written.
  std::size_t write(std::vector<std::uint8_t>& out) const;

  bool is_compressed() const;
  // The sum of the data lengths (saturating).
  std::size_t total_len() const;

  // Appends each column, DEFLATEd when at least threshold bytes long and not yet flagged;
  // ranges of the answer are relative to the first byte appended.
  RawColumns compress(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out,
                      std::size_t threshold) const;
  // Appends each column, inflating the flagged ones; the answer is uncompressed.
  strata::expected<RawColumns, RawColumnsError> decompress(std::span<const std::uint8_t> data,
                                                           std::vector<std::uint8_t>& out) const;

  const std::vector<RawColumn>& columns() const { return columns_; }
  std::size_t size() const { return columns_.size(); }
  bool empty() const { return columns_.empty(); }

 private:
  std::vector<RawColumn> columns_;
};

}  // namespace plait::storage
