/*
 * Makes change hashes from raw bytes or hexadecimal text and words the errors when that fails.
 * Both routes accept exactly 32 bytes and return a failure as a value carrying what its message
 * needs: the rejected bytes, the decoder's error or the decoded length.
 */
#include "plait/engine/change_hash.h"

#include <algorithm>

namespace plait {

std::string hash_list(std::span<const ChangeHash> hashes) {
  std::string out = "[";
  for (std::size_t i = 0; i < hashes.size(); ++i) out += (i ? ", " : "") + hashes[i].to_string();
  return out + "]";
}

std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

std::string InvalidChangeHashSlice::message() const {
  return "Invalid change hash slice: " + byte_list(bytes);
}

std::string ParseChangeHashError::message() const {
  // For this kind the decoder's own error speaks; actual is read only for a wrong length.
  if (kind == Kind::HexDecode) return hex.message();
  return "incorrect length, change hash should be 32 bytes, got " + std::to_string(actual);
}

strata::expected<ChangeHash, InvalidChangeHashSlice> ChangeHash::try_from(
    std::span<const std::uint8_t> slice) {
  // Must come before the copy, which writes slice.size() bytes into a fixed array of 32.
  if (slice.size() != 32)
    return strata::unexpected(
        InvalidChangeHashSlice{std::vector<std::uint8_t>(slice.begin(), slice.end())});
  ChangeHash h;
  std::copy(slice.begin(), slice.end(), h.bytes.begin());
  return h;
}

strata::expected<ChangeHash, ParseChangeHashError> ChangeHash::parse(std::string_view text) {
  auto bytes = decode_hex(text);
  if (!bytes)
    return strata::unexpected(
        ParseChangeHashError{ParseChangeHashError::Kind::HexDecode, bytes.error(), 0});
  // Counts decoded bytes, not characters: 62 hex digits decode to 31 bytes, reported as 31.
  if (bytes->size() != 32)
    return strata::unexpected(
        ParseChangeHashError{ParseChangeHashError::Kind::IncorrectLength, {}, bytes->size()});
  ChangeHash h;
  std::copy(bytes->begin(), bytes->end(), h.bytes.begin());
  return h;
}

}  // namespace plait
