#pragma once
// A bundle: many changes in one chunk, their metadata as change rows and all their ops as op
// rows over one shared actor table, with the hashes of the changes outside the bundle that
// they depend on.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/columnar/column_ranges.h"
#include "plait/engine/storage/change.h"
#include "plait/engine/storage/chunk_header.h"
#include "plait/engine/storage/row_budget.h"
#include "plait/engine/storage/raw_columns.h"
#include "strata/column_data.h"
#include "strata/cursor.h"
#include "strata/run_decoder.h"

namespace plait::storage {

class BundleParseError {
 public:
  enum class Kind {
    CompressedChangeCols, CompressedOpCols, InvalidColumns, InvalidChangeColumn, InvalidOpColumn,
    ParseColumns, Leb128, ReadOp, Pack, Unbundle, TooManyRows,
  };
  static BundleParseError make(Kind k, std::string text) { return BundleParseError(k, std::move(text)); }
  static BundleParseError read_op(const std::string& text) { return {Kind::ReadOp, text}; }
  static BundleParseError missing(const std::string& column) { return {Kind::ReadOp, "missing value: " + column}; }
  static BundleParseError invalid_op_id(const std::string& why) { return {Kind::ReadOp, "invalid OpId: " + why}; }
  static BundleParseError pack(const strata::PackError& e) { return {Kind::Pack, e.message()}; }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  BundleParseError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

struct BundleChangeRow {
  std::uint32_t actor = 0;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint64_t max_op = 0;
  std::int64_t timestamp = 0;
  std::optional<std::string> message;
  std::vector<std::uint64_t> deps;  // dependency indexes
  std::vector<std::uint8_t> extra;
  friend bool operator==(const BundleChangeRow&, const BundleChangeRow&) = default;
};

struct BundleOp {
  OpId id;
  ObjId obj;
  StoredKey key;
  bool insert = false;
  std::uint64_t action = 0;
  ScalarValue value;
  std::vector<OpId> pred;
  bool expand = false;
  std::optional<std::string> mark_name;
};

class BundleStorage {
 public:
  // The data of a bundle chunk; rows are not decoded.
  static parse::ParseResult<BundleStorage, BundleParseError> parse(parse::Input in, const Header& header);

  // Reads every row once.
  // Reads every row, refusing a bundle that claims more rows than its bytes can hold.
  strata::expected<BundleStorage, BundleParseError> verify() &&;
  // As above, taking the rows (changes, their deps, ops, their preds) from the budget.
  strata::expected<BundleStorage, BundleParseError> verify(RowBudget& budget) &&;
  BundleStorage into_owned() &&;

  class ChangeIter;
  class OpIter;
  ChangeIter iter_changes() const;
  OpIter iter_ops() const;

  // One change chunk per row, in row order.
  strata::expected<std::vector<Change>, BundleParseError> to_changes() const;

  const Header& header() const { return header_; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }  // the chunk's data
  const std::vector<ChangeHash>& dependencies() const { return dependencies_; }
  const std::vector<ActorId>& actors() const { return actors_; }
  bool verified() const { return verified_; }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> owned_;
  std::span<const std::uint8_t> bytes_;  // the chunk's data
  Header header_;
  std::vector<ChangeHash> dependencies_;
  std::vector<ActorId> actors_;
  RawColumns change_columns_;
  ByteRange change_data_;
  RawColumns op_columns_;
  ByteRange op_data_;
  bool verified_ = false;
};

class BundleStorage::ChangeIter {
 public:
  ChangeIter(std::span<const std::uint8_t> data, const RawColumns& cols, std::size_t actors);
  strata::expected<std::optional<BundleChangeRow>, BundleParseError> next();

 private:
  using U64 = strata::RunDecoder<strata::RleCursor<64, std::uint64_t>>;
  using Delta = strata::RunDecoder<strata::DeltaCursor>;
  using Str = strata::RunDecoder<strata::RleCursor<128, std::string_view>>;
  U64 actor_{{}}, deps_count_{{}}, extra_len_{{}};
  Delta seq_{{}}, start_op_{{}}, max_op_{{}}, time_{{}}, deps_{{}};
  Str message_{{}};
  std::span<const std::uint8_t> extra_;
  std::size_t extra_pos_ = 0;
  std::size_t actors_;
  std::uint64_t max_items_;  // the most dependencies the bytes can hold
  bool done_ = false;
};

class BundleStorage::OpIter {
 public:
  OpIter(std::span<const std::uint8_t> data, const RawColumns& cols, std::size_t actors);
  strata::expected<std::optional<BundleOp>, BundleParseError> next();

 private:
  using U64 = strata::RunDecoder<strata::RleCursor<64, std::uint64_t>>;
  using Delta = strata::RunDecoder<strata::DeltaCursor>;
  using Str = strata::RunDecoder<strata::RleCursor<128, std::string_view>>;
  using Bool = strata::RunDecoder<strata::BooleanCursor>;
  U64 obj_actor_{{}}, key_actor_{{}}, id_actor_{{}}, action_{{}}, value_meta_{{}}, pred_count_{{}},
      pred_actor_{{}};
  Delta obj_ctr_{{}}, key_ctr_{{}}, id_ctr_{{}}, pred_ctr_{{}};
  Str key_str_{{}}, mark_name_{{}};
  Bool insert_{{}}, expand_{{}};
  std::span<const std::uint8_t> value_;
  std::size_t value_pos_ = 0;
  std::size_t actors_;
  std::uint64_t max_items_;  // the most predecessors the bytes can hold
  bool done_ = false;
};

// A verified bundle owning its bytes.
class Bundle {
 public:
  // "invalid bundle: ..." on failure.
  static strata::expected<Bundle, std::string> try_from(std::span<const std::uint8_t> bytes);
  const BundleStorage& storage() const { return storage_; }
  BundleStorage::ChangeIter iter_changes() const { return storage_.iter_changes(); }

 private:
  explicit Bundle(BundleStorage s) : storage_(std::move(s)) {}
  BundleStorage storage_;
};

}  // namespace plait::storage
