#pragma once
// The lenient LEB128 readers of column decoders (non-minimal forms accepted, the 10-byte limit
// kept) and the reader of raw columns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "plait/engine/columnar/decode_error.h"
#include "strata/expected.h"

namespace plait::encoding {

using ByteSpan = std::span<const std::uint8_t>;

struct LebRead {
  std::uint64_t value;
  std::size_t len;
};

// Nothing when the bytes end inside the number or it needs more than 64 bits.
std::optional<LebRead> read_uleb128(ByteSpan in);
std::optional<LebRead> read_sleb128(ByteSpan in);  // value holds the two's-complement bits

// Reads a raw column from the front; every read advances by the bytes it used.
class RawDecoder {
 public:
  static constexpr std::uint64_t kMaxStringLen = 1000000000;

  explicit RawDecoder(ByteSpan bytes) : bytes_(bytes) {}

  strata::expected<ByteSpan, RawError> read_bytes(std::size_t n);
  strata::expected<std::string_view, RawError> read_str();
  strata::expected<std::uint64_t, RawError> read_uint();
  strata::expected<std::int64_t, RawError> read_int();

  bool done() const { return offset_ >= bytes_.size(); }
  std::size_t offset() const { return offset_; }
  std::size_t last_read() const { return last_read_; }
  ByteSpan rest() const { return bytes_.subspan(offset_); }

 private:
  ByteSpan bytes_;
  std::size_t offset_ = 0;
  std::size_t last_read_ = 0;
};

}  // namespace plait::encoding
