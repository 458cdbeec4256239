#pragma once
// ChangeHash: the 32-byte SHA-256 that names a change, ordered by its bytes.

#include <array>
#include <compare>
#include <cstring>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plait/engine/hex.h"
#include "strata/expected.h"

namespace plait {

// A byte slice whose length is not 32; carries a copy of the bytes.
struct InvalidChangeHashSlice {
  std::vector<std::uint8_t> bytes;
  // "Invalid change hash slice: [1, 2, 3]"
  std::string message() const;
  friend bool operator==(const InvalidChangeHashSlice&, const InvalidChangeHashSlice&) = default;
};

// Why text is not a change hash: not hexadecimal, or not 32 bytes once decoded.
struct ParseChangeHashError {
  enum class Kind { HexDecode, IncorrectLength };
  Kind kind = Kind::HexDecode;
  HexDecodeError hex;         // HexDecode
  std::size_t actual = 0;     // IncorrectLength: decoded bytes
  std::string message() const;
  friend bool operator==(const ParseChangeHashError&, const ParseChangeHashError&) = default;
};

struct ChangeHash {
  std::array<std::uint8_t, 32> bytes{};

  static strata::expected<ChangeHash, InvalidChangeHashSlice> try_from(
      std::span<const std::uint8_t> slice);
  static strata::expected<ChangeHash, ParseChangeHashError> parse(std::string_view text);

  // 64 lower-case hexadecimal digits.
  std::string to_string() const { return encode_hex(bytes.data(), bytes.size()); }
  std::string debug() const { return "ChangeHash(\"" + to_string() + "\")"; }

  // A compare of fixed length, which the compiler does in place: a commit compares a few
  // hashes (its deps against the heads and the newest nodes), each a library call otherwise.
  friend bool operator==(const ChangeHash& a, const ChangeHash& b) {
    return std::memcmp(a.bytes.data(), b.bytes.data(), sizeof(a.bytes)) == 0;
  }
  friend auto operator<=>(const ChangeHash&, const ChangeHash&) = default;
};

// "[1, 2, 3]": a byte list as the engine's messages show it.
std::string byte_list(std::span<const std::uint8_t> bytes);
// "[<hex>, <hex>]": hashes as trace details show them.
std::string hash_list(std::span<const ChangeHash> hashes);

}  // namespace plait
