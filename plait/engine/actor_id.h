#pragma once
// ActorId: the identity of a writer, an arbitrary byte string (usually 16 random bytes).
// Equal by bytes; ordered lexicographically with a proper prefix first. The document's actor
// table is kept in this order.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "strata/expected.h"

namespace plait {

// Text that is not an actor id; carries the whole input.
struct InvalidActorId {
  std::string text;
  std::string message() const { return "Invalid actor ID: " + text; }
  friend bool operator==(const InvalidActorId&, const InvalidActorId&) = default;
};

class ActorId {
 public:
  ActorId() = default;
  explicit ActorId(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit ActorId(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // 16 bytes from the operating system's random source; a failing source stops the process.
  static ActorId random();
  // Hexadecimal text, either case; the empty text is the empty id.
  static strata::expected<ActorId, InvalidActorId> from_hex(std::string_view text);

  std::span<const std::uint8_t> to_bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::string to_hex_string() const;
  // "ActorID(\"<hex>\")"
  std::string debug() const { return "ActorID(\"" + to_hex_string() + "\")"; }

  // 13 B2 23 09, n as unsigned LEB128, then this actor's bytes.
  ActorId derive(std::uint64_t n) const;

  friend bool operator==(const ActorId&, const ActorId&) = default;
  friend std::strong_ordering operator<=>(const ActorId& a, const ActorId& b) {
    return a.bytes_ <=> b.bytes_;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace plait
