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

 private:
  encoding::RleDecoder<std::uint64_t> num_;
  encoding::RleDecoder<std::uint64_t> actor_;
  encoding::DeltaDecoder counter_;
  std::uint64_t max_items_ = 0;  // what the bytes can hold
};

}  // namespace plait
