/*
 * Decodes LEB128 numbers, byte blocks and length-prefixed strings from a borrowed span. The free
 * readers keep no state and report a value with the bytes it used; the RawDecoder methods run them
 * on rest() and move offset_ and last_read_ only after success, so a failed read leaves the
 * position unchanged. Returned spans and string views point into the input and are valid only as
 * long as it is.
 */
#include "plait/engine/columnar/raw_decoder.h"

#include "plait/engine/columnar/utf8.h"

namespace plait::encoding {

std::optional<LebRead> read_uleb128(ByteSpan in) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint8_t byte = in[i];
    // Nine bytes carry 63 bits, so the tenth has room for bit 63 alone. A set continuation bit
    // also makes the byte larger than 1 and is refused.
    if (i == 9) {
      if (byte > 1) return std::nullopt;  // overflow, whatever follows
      v |= static_cast<std::uint64_t>(byte) << 63;
      return LebRead{v, 10};
    }
    v |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) return LebRead{v, i + 1};
  }
  return std::nullopt;
}

std::optional<LebRead> read_sleb128(ByteSpan in) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint8_t byte = in[i];
    if (i == 9) {
      // The tenth byte holds bit 63 and copies of the sign, so only all zeros or all ones fit.
      if (byte != 0x00 && byte != 0x7f) return std::nullopt;
      if (byte == 0x7f) v |= std::uint64_t{1} << 63;
      return LebRead{v, 10};
    }
    v |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) {
      // Bit 6 of the final byte is the sign and is copied into the higher bits: the single byte
      // 0x7f becomes -1. Here i is at most 8, which keeps the shift at 63 or less.
      if ((byte & 0x40) != 0) v |= ~std::uint64_t{0} << (7 * (i + 1));
      return LebRead{v, i + 1};
    }
  }
  return std::nullopt;
}

strata::expected<ByteSpan, RawError> RawDecoder::read_bytes(std::size_t n) {
  // Compares with the bytes left, because offset_ + n could wrap for a large n.
  if (bytes_.size() - offset_ < n) return strata::unexpected(RawError::trying_to_read_past_end());
  const ByteSpan out = bytes_.subspan(offset_, n);
  offset_ += n;
  last_read_ = n;
  return out;
}

strata::expected<std::string_view, RawError> RawDecoder::read_str() {
  const auto len = read_uleb128(rest());
  if (!len) return strata::unexpected(RawError(DecodeError::bad_leb()));
  // Tested before the bytes left, so an excessive length is reported as such even when the input
  // is short.
  if (len->value > kMaxStringLen)
    return strata::unexpected(
        RawError(DecodeError::overlarge_allocation(len->value, kMaxStringLen)));
  const ByteSpan after = rest().subspan(len->len);
  if (after.size() < len->value)
    return strata::unexpected(RawError(DecodeError::io("failed to fill whole buffer")));
  const ByteSpan text = after.first(len->value);
  if (utf8_fault(text)) return strata::unexpected(RawError(DecodeError::bad_string()));
  const std::size_t used = len->len + text.size();
  if (used == 0) return strata::unexpected(RawError::buffer_size_did_not_change());
  offset_ += used;
  last_read_ = used;
  return std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
}

strata::expected<std::uint64_t, RawError> RawDecoder::read_uint() {
  const auto r = read_uleb128(rest());
  if (!r) return strata::unexpected(RawError(DecodeError::bad_leb()));
  offset_ += r->len;
  last_read_ = r->len;
  return r->value;
}

strata::expected<std::int64_t, RawError> RawDecoder::read_int() {
  const auto r = read_sleb128(rest());
  if (!r) return strata::unexpected(RawError(DecodeError::bad_leb()));
  offset_ += r->len;
  last_read_ = r->len;
  return static_cast<std::int64_t>(r->value);
}

}  // namespace plait::encoding
