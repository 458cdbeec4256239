#pragma once
// ChangeHash: the 32-byte SHA-256 that names a change, ordered by its bytes.

#include <array>
#include <compare>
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

  friend bool operator==(const ChangeHash&, const ChangeHash&) = default;
  friend auto operator<=>(const ChangeHash&, const ChangeHash&) = default;
};

// "[1, 2, 3]": a byte list as the engine's messages show it.
std::string byte_list(std::span<const std::uint8_t> bytes);
// "[<hex>, <hex>]": hashes as trace details show them.
std::string hash_list(std::span<const ChangeHash> hashes);

// A change recorded over a set of heads (ordered or hashed): its deps leave the set and its
// hash enters it, reusing the node a dep freed, so a linear history updates its heads without
// allocating.
template <class Set>
void replace_heads(Set& heads, std::span<const ChangeHash> deps, const ChangeHash& added) {
  typename Set::node_type spare;
  for (const ChangeHash& d : deps) {
    auto node = heads.extract(d);
    if (node && !spare) spare = std::move(node);
  }
  if (!spare) {
    heads.insert(added);
    return;
  }
  spare.value() = added;
  heads.insert(std::move(spare));
}

}  // namespace plait
