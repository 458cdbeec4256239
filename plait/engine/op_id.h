#pragma once
// Op ids and the object and element ids built from them. An OpId is a 32-bit Lamport counter
// with the index of its actor in the document's actor table. The table keeps actors in the
// order they arrived, so a new writer renumbers nothing; ids order by counter, then by their
// actors' bytes, which IdOrder gives through the table's ranks. The operators below order by
// raw index: fit for lookups, never for an order anyone sees. (0, 0) names no op: as an ObjId
// it is the root object, as an ElemId the head of a sequence.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "strata/actor_idx.h"
#include "strata/expected.h"

namespace plait {

using strata::ActorIdx;

// An actor index beyond a rebasing map, as the document reports it: "invalid actor index `{}`".
struct InvalidActorIndex {
  std::size_t index = 0;
  std::string message() const { return "invalid actor index `" + std::to_string(index) + "`"; }
  friend bool operator==(const InvalidActorIndex&, const InvalidActorIndex&) = default;
};

struct OpId {
  std::uint32_t counter = 0;
  std::uint32_t actor = 0;

  // Narrows both to 32 bits; a value that does not fit is a broken invariant (ids from stored
  // bytes go through try_from_parts first).
  static OpId make(std::uint64_t counter, std::size_t actor);
  // Both parts present and the counter in 0..2^32-1; otherwise "missing actor or counter",
  // "negative counter" or "counter out of range".
  static strata::expected<OpId, std::string> try_from_parts(std::optional<ActorIdx> actor,
                                                            std::optional<std::int64_t> counter);
  // Both present: the id; both absent: (0, 0); one missing: nothing.
  static std::optional<OpId> from_parts(std::optional<ActorIdx> actor,
                                        std::optional<std::uint64_t> counter);

  ActorIdx actor_idx() const { return ActorIdx{actor}; }
  bool is_zero() const { return counter == 0 && actor == 0; }
  // The id's actor through a table of old index -> new index.
  strata::expected<OpId, InvalidActorIndex> map_actor(std::span<const std::size_t> map) const;

  friend bool operator==(const OpId&, const OpId&) = default;
  friend std::strong_ordering operator<=>(const OpId& a, const OpId& b) {
    if (auto c = a.counter <=> b.counter; c != 0) return c;
    return a.actor <=> b.actor;
  }
};

// The id of the op that created an object; the root is (0, 0).
struct ObjId {
  OpId id;

  static ObjId root() { return {}; }
  bool is_root() const { return id.counter == 0; }
  // Both absent, or a counter of 0: the root. One absent: "missing actor or counter". A negative
  // counter or one above 2^32-1 fails too ("negative counter", "counter out of range").
  static strata::expected<ObjId, std::string> from_parts(std::optional<ActorIdx> actor,
                                                         std::optional<std::int64_t> counter);
  // The root stays the root.
  strata::expected<ObjId, InvalidActorIndex> map_actor(std::span<const std::size_t> map) const;

  friend bool operator==(const ObjId&, const ObjId&) = default;
  friend auto operator<=>(const ObjId&, const ObjId&) = default;
};

// Why the element of a key cannot be built (no text).
struct KeyPartsError {
  friend bool operator==(const KeyPartsError&, const KeyPartsError&) = default;
};

// The id of the op that inserted a sequence element; the head is (0, 0).
struct ElemId {
  OpId id;

  static ElemId head() { return {}; }
  bool is_head() const { return id.is_zero(); }
  static strata::expected<ElemId, std::string> from_parts(std::optional<ActorIdx> actor,
                                                          std::optional<std::int64_t> counter);
  // The element named by a row's key columns: none for a map key (both absent), the head for a
  // lone counter of 0, the element for an actor and a positive counter; anything else fails.
  static strata::expected<std::optional<ElemId>, KeyPartsError> try_key_from_parts(
      std::optional<ActorIdx> actor, std::optional<std::int64_t> counter);
  // The head stays the head.
  strata::expected<ElemId, InvalidActorIndex> map_actor(std::span<const std::size_t> map) const;

  friend bool operator==(const ElemId&, const ElemId&) = default;
  friend auto operator<=>(const ElemId&, const ElemId&) = default;
};

// Orders ids as their actors' bytes do: by counter, then by the rank of the actor's bytes in
// the table. Borrows the rank table (index -> place in byte order) of a document, which must
// outlive it; a table in byte order already needs none.
class IdOrder {
 public:
  static IdOrder by_index() { return IdOrder(nullptr); }
  explicit IdOrder(const std::vector<std::uint32_t>* rank) : rank_(rank) {}

  std::uint32_t rank(std::uint32_t actor) const { return rank_ ? (*rank_)[actor] : actor; }
  std::strong_ordering cmp(const OpId& a, const OpId& b) const {
    if (auto c = a.counter <=> b.counter; c != 0) return c;
    if (a.actor == b.actor) return std::strong_ordering::equal;
    return rank(a.actor) <=> rank(b.actor);
  }
  bool less(const OpId& a, const OpId& b) const { return cmp(a, b) < 0; }
  bool operator()(const OpId& a, const OpId& b) const { return less(a, b); }
  bool operator()(const ObjId& a, const ObjId& b) const { return less(a.id, b.id); }
  bool operator()(const ElemId& a, const ElemId& b) const { return less(a.id, b.id); }

 private:
  const std::vector<std::uint32_t>* rank_;
};

}  // namespace plait
