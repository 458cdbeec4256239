#pragma once
// Typed readers of stored op columns: keys, object ids and op-id lists, each reading one
// decoder per column. A column that has run out, or is absent, reads as null. Counters and
// actor indexes beyond 32 bits are invalid values, never ids.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "plait/engine/columnar/decode_column_error.h"
#include "plait/engine/columnar/delta_codec.h"
#include "plait/engine/columnar/rle_decoder.h"
#include "plait/engine/op_id.h"
#include "plait/engine/storage/raw_columns.h"

namespace plait {

// A stored op's key: a map key, or a sequence element (the head included).
using StoredKey = std::variant<std::string, ElemId>;

namespace column_range {

template <class T>
using ColumnNext = strata::expected<std::optional<T>, DecodeColumnError>;

class KeyIter {
 public:
  KeyIter() = default;
  KeyIter(std::span<const std::uint8_t> data, storage::ByteRange actor, storage::ByteRange counter,
          storage::ByteRange string);
  // Nothing once every key column has ended.
  ColumnNext<StoredKey> next();
  // How many of the next keys (at most max) are the elements {counter, actor},
  // {counter + 1, actor}..., each answered by the runs being read without decoding a byte.
  std::uint64_t chain_ahead(std::uint32_t actor, std::uint32_t counter, std::uint64_t max) const;
  // Takes n <= chain_ahead(...) keys.
  void pass_chain(std::uint64_t n);

 private:
  encoding::RleDecoder<std::uint64_t> actor_;
  encoding::DeltaDecoder counter_;
  encoding::RleDecoder<std::string_view> string_;
};

class ObjIdIter {
 public:
  ObjIdIter() = default;
  ObjIdIter(std::span<const std::uint8_t> data, storage::ByteRange actor,
            storage::ByteRange counter);
  // Never ends by itself: the enclosing row count bounds it.
  strata::expected<ObjId, DecodeColumnError> next();
  // How many of the next ids (at most max) are obj, not the root, each answered by the runs
  // being read without decoding a byte.
  std::uint64_t repeats_ahead(const ObjId& obj, std::uint64_t max) const;
  // Takes n <= repeats_ahead(...) ids.
  void pass_repeated(std::uint64_t n);

 private:
  encoding::RleDecoder<std::uint64_t> actor_;
  encoding::RleDecoder<std::uint64_t> counter_;
};

}  // namespace column_range

class OpIdListIter {
 public:
  OpIdListIter() = default;
  OpIdListIter(std::span<const std::uint8_t> data, storage::ByteRange num,
               storage::ByteRange actor, storage::ByteRange counter);
  column_range::ColumnNext<std::vector<OpId>> next();
  // How many of the next lists (at most max) are empty, answered by the run being read.
  std::uint64_t empty_ahead(std::uint64_t max) const;
  // Takes n <= empty_ahead(...) lists.
  void pass_empty(std::uint64_t n);

 private:
  encoding::RleDecoder<std::uint64_t> num_;
  encoding::RleDecoder<std::uint64_t> actor_;
  encoding::DeltaDecoder counter_;
  std::uint64_t max_items_ = 0;  // what the bytes can hold
};

}  // namespace plait
