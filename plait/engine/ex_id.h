#pragma once
// ExId: an object id as it travels outside the engine. It carries the writer's bytes instead
// of a table index so it stays valid across documents; the hint (where the actor stood in the
// table of the document that made it) is only a shortcut and takes no part in equality or order.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/op_id.h"
#include "strata/expected.h"

namespace plait {

// Why bytes are not an ExId.
struct ObjIdFromBytesError {
  enum class Kind { NoVersion, InvalidVersion, InvalidType, ParseActorLen, ParseActor,
                    ParseCounter, ParseActorIdxHint };
  Kind kind = Kind::NoVersion;
  std::uint8_t tag = 0;  // InvalidVersion / InvalidType: the 4-bit value
  std::string text;      // ParseActorLen / ParseCounter / ParseActorIdxHint: the reader's message
  std::string message() const;
  friend bool operator==(const ObjIdFromBytesError&, const ObjIdFromBytesError&) = default;
};

class ExId {
 public:
  // The root object.
  ExId() = default;
  ExId(std::uint64_t counter, ActorId actor, std::size_t hint)
      : root_(false), counter_(counter), actor_(std::move(actor)), hint_(hint) {}

  bool is_root() const { return root_; }
  std::uint64_t counter() const { return counter_; }
  const ActorId& actor() const { return actor_; }
  std::size_t hint() const { return hint_; }

  // Root: 00. Id: 10, actor length, actor bytes, hint, counter (unsigned LEB128 each).
  std::vector<std::uint8_t> to_bytes() const;
  // Bytes after a complete id are ignored.
  static strata::expected<ExId, ObjIdFromBytesError> try_from(std::span<const std::uint8_t> in);

  // "_root", or counter@actorhex.
  std::string to_string() const;
  // "Root", or "Id(counter, ActorID(\"hex\"), hint)".
  std::string debug() const;

  // Root equals the root; an Id equals (c, a) when its counter is c and its hint is a. Only
  // meaningful for ids made by the same document; an id beyond 32 bits equals no ObjId.
  bool same_as(const ObjId& obj) const;

  friend bool operator==(const ExId& a, const ExId& b) {
    if (a.root_ || b.root_) return a.root_ == b.root_;
    return a.counter_ == b.counter_ && a.actor_ == b.actor_;
  }
  friend std::strong_ordering operator<=>(const ExId& a, const ExId& b) {
    if (a.root_ || b.root_) return b.root_ <=> a.root_;
    if (auto c = a.counter_ <=> b.counter_; c != 0) return c;
    return a.actor_ <=> b.actor_;
  }

 private:
  bool root_ = true;
  std::uint64_t counter_ = 0;
  ActorId actor_;
  std::size_t hint_ = 0;
};

}  // namespace plait
