/*
 * Data model of one sync round. The drivers fill a Message from the local document and the
 * per-peer state, encode turns it into bytes, and decode gives back either a Message or a
 * ReadMessageError carrying a kind and a ready-made text.
 */
#pragma once
// The sync message two peers exchange to reconcile replicas of one document, and its bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/change_hash.h"
#include "plait/engine/sync/bloom_filter.h"

namespace plait::sync {

// In decimal 66 and 67, the pair spelled out in the text of ReadMessageError::wrong_type, so the
// two must change together.
enum class MessageVersion : std::uint8_t { V1 = 0x42, V2 = 0x43 };

struct Capability {
  static constexpr std::uint8_t kMessageV1 = 1;
  static constexpr std::uint8_t kMessageV2 = 2;
  std::uint8_t code = kMessageV1;  // any other code is kept as it is
  friend bool operator==(const Capability&, const Capability&) = default;
};

struct Have {
  // The filter covers what the sender holds since these heads, so neither field means anything
  // without the other.
  std::vector<ChangeHash> last_sync;
  BloomFilter bloom;
  friend bool operator==(const Have&, const Have&) = default;
};

using ChunkList = std::vector<std::vector<std::uint8_t>>;

class ReadMessageError {
 public:
  enum class Kind { WrongType, Parse, ReadChangeOps, NotEnoughInput };
  static ReadMessageError wrong_type(std::uint8_t found) {
    return {Kind::WrongType, "expected [66, 67] but found " + std::to_string(found)};
  }
  static ReadMessageError parse_error(std::string text) { return {Kind::Parse, std::move(text)}; }
  static ReadMessageError not_enough_input() { return {Kind::NotEnoughInput, "not enough input"}; }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  ReadMessageError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

struct Message {
  MessageVersion version = MessageVersion::V1;
  std::vector<ChangeHash> heads;
  std::vector<ChangeHash> need;
  std::vector<Have> have;
  // The driver sends one chunk per change in V1, but at most one chunk of joined bytes in V2.
  ChunkList changes;
  // Absent means not repeated, rather than none: the receiver then keeps what it learned earlier.
  std::optional<std::vector<Capability>> supported_capabilities;

  std::vector<std::uint8_t> encode() const;
  static strata::expected<Message, ReadMessageError> decode(std::span<const std::uint8_t> bytes);
  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace plait::sync
