#pragma once
// The value column pair: run-length value metadata words (type code and byte length) and the
// raw value bytes they describe.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "plait/engine/columnar/decode_column_error.h"
#include "plait/engine/columnar/raw_decoder.h"
#include "plait/engine/columnar/rle_decoder.h"
#include "plait/engine/columnar/rle_encoder.h"
#include "plait/engine/scalar_value.h"
#include "plait/engine/storage/raw_columns.h"
#include "strata/value_meta.h"

namespace plait {

namespace op_set2 {
class ScalarValue;
}

// The metadata word of a scalar: a counter is stored as its start value.
std::uint64_t value_meta_of(const ScalarValue& v);

// Appends the raw bytes of v to raw and answers its metadata word, as ValueEncoder stores it.
std::uint64_t append_raw_value(const ScalarValue& v, std::vector<std::uint8_t>& raw);
std::uint64_t append_raw_value(const op_set2::ScalarValue& v, std::vector<std::uint8_t>& raw);

struct ValueRange {
  storage::ByteRange meta;
  storage::ByteRange raw;

  // From the start of meta to the end of raw (of meta when raw is empty).
  storage::ByteRange span() const { return {meta.start, raw.empty() ? meta.end : raw.end}; }

  // Writes the items of this pair before `replace`, then the new values (absent ones as Null),
  // then the items after `replace`: metadata first, raw bytes after it.
  ValueRange splice(std::span<const std::uint8_t> data, std::pair<std::size_t, std::size_t> replace,
                    std::span<const std::optional<ScalarValue>> values,
                    std::vector<std::uint8_t>& out) const;
};

class ValueEncoder {
 public:
  ValueEncoder() = default;
  // Writes the metadata straight into out as its runs end; nothing else may write to out
  // before finish(out).
  explicit ValueEncoder(std::vector<std::uint8_t>& out) : meta_(out), start_(out.size()) {}

  void append_value(const ScalarValue& v);
  // The op set's form of a value, written as its public form would be.
  void append_value(const op_set2::ScalarValue& v);
  // Appends the metadata, then the raw bytes, to out.
  ValueRange finish(std::vector<std::uint8_t>& out);

 private:
  encoding::RleEncoder<std::uint64_t> meta_;
  std::vector<std::uint8_t> raw_;
  std::optional<std::size_t> start_;  // where the metadata starts in out, when written there
};

namespace column_range {

class ValueIter {
 public:
  using Next = strata::expected<std::optional<ScalarValue>, DecodeColumnError>;

  ValueIter(std::span<const std::uint8_t> data, ValueRange range);
  Next next();
  // As next, but a byte value is answered as a view of the column's bytes, uncopied; any other
  // value is read as next reads it (its errors answered) and flagged by `other`.
  struct BytesOrOther {
    std::span<const std::uint8_t> bytes;
    bool other = false;
  };
  strata::expected<std::optional<BytesOrOther>, DecodeColumnError> next_bytes();
  // As next, checked as next checks it, but left as stored: its word, its kind and a view of
  // its raw bytes (nothing is copied).
  struct Stored {
    strata::ValueMeta meta;
    ScalarKind kind = ScalarKind::Null;
    std::span<const std::uint8_t> bytes;
  };
  strata::expected<std::optional<Stored>, DecodeColumnError> next_stored();
  // Reads up to max next values while each is a string of one code point (as its first byte
  // tells), appending its bytes to text and where it ends in text to ends; answers how many.
  // The bytes are not checked again: for a column whose values were read once already.
  std::uint64_t take_characters(std::uint64_t max, std::vector<std::uint8_t>& text,
                                std::vector<std::uint32_t>& ends);

 private:
  encoding::RleDecoder<std::uint64_t> meta_;
  encoding::RawDecoder raw_;
};

}  // namespace column_range

// The next value where one must exist: the end is "unexpected null in column {name}".
strata::expected<ScalarValue, DecodeColumnError> read_required_value(column_range::ValueIter& it,
                                                                     const std::string& name);

}  // namespace plait
