/*
 * Builds ids from separate actor and counter parts, and rewrites their actor indexes through a
 * table. Input that may be malformed gets an error result, while OpId::make treats a value beyond
 * 32 bits as a broken invariant. Object and element ids share id_from_parts, which unlike
 * try_from_parts lets absent parts mean (0, 0).
 */
#include "plait/engine/op_id.h"

#include <limits>

#include "strata/check.h"

namespace plait {

namespace {
// Held as a signed 64-bit value so that it compares with the signed counters without a conversion:
// 4294967295 passes, 4294967296 is out of range.
constexpr std::int64_t kMaxCounter = std::numeric_limits<std::uint32_t>::max();
const char* const kMissing = "missing actor or counter";
const char* const kNegative = "negative counter";
const char* const kOutOfRange = "counter out of range";
}  // namespace

OpId OpId::make(std::uint64_t counter, std::size_t actor) {
  STRATA_CHECK(counter <= std::numeric_limits<std::uint32_t>::max(), "op counter beyond 32 bits");
  STRATA_CHECK(actor <= std::numeric_limits<std::uint32_t>::max(), "actor index beyond 32 bits");
  return OpId{static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(actor)};
}

strata::expected<OpId, std::string> OpId::try_from_parts(std::optional<ActorIdx> actor,
                                                         std::optional<std::int64_t> counter) {
  if (!actor || !counter) return strata::unexpected(std::string(kMissing));
  if (*counter < 0) return strata::unexpected(std::string(kNegative));
  if (*counter > kMaxCounter) return strata::unexpected(std::string(kOutOfRange));
  return OpId{static_cast<std::uint32_t>(*counter), actor->value};
}

std::optional<OpId> OpId::from_parts(std::optional<ActorIdx> actor,
                                     std::optional<std::uint64_t> counter) {
  if (!actor && !counter) return OpId{};
  if (!actor || !counter) return std::nullopt;
  // A counter above 2^32-1 stops at the check in make; it is not reported as nothing.
  return OpId::make(*counter, actor->value);
}

strata::expected<OpId, InvalidActorIndex> OpId::map_actor(
    std::span<const std::size_t> map) const {
  // With the map {0, 2}, actor 1 becomes 2 and actor 2 fails. No exception is made for (0, 0): if
  // map[0] is 1 it becomes (0, 1), which is why ObjId and ElemId return their root and head before
  // calling this.
  if (actor >= map.size()) return strata::unexpected(InvalidActorIndex{actor});
  return OpId::make(counter, map[actor]);
}

namespace {
strata::expected<OpId, std::string> id_from_parts(std::optional<ActorIdx> actor,
                                                  std::optional<std::int64_t> counter) {
  if (!actor && !counter) return OpId{};
  if (!actor || !counter) return strata::unexpected(std::string(kMissing));
  // Drops the actor, so actor 3 with counter 0 becomes (0, 0); ElemId::is_head tests both parts
  // and would not see a head otherwise.
  if (*counter == 0) return OpId{};
  if (*counter < 0) return strata::unexpected(std::string(kNegative));
  if (*counter > kMaxCounter) return strata::unexpected(std::string(kOutOfRange));
  return OpId{static_cast<std::uint32_t>(*counter), actor->value};
}
}  // namespace

strata::expected<ObjId, std::string> ObjId::from_parts(std::optional<ActorIdx> actor,
                                                       std::optional<std::int64_t> counter) {
  auto id = id_from_parts(actor, counter);
  if (!id) return strata::unexpected(id.error());
  return ObjId{*id};
}

strata::expected<ObjId, InvalidActorIndex> ObjId::map_actor(
    std::span<const std::size_t> map) const {
  if (is_root()) return *this;
  auto id2 = id.map_actor(map);
  if (!id2) return strata::unexpected(id2.error());
  return ObjId{*id2};
}

strata::expected<ElemId, std::string> ElemId::from_parts(std::optional<ActorIdx> actor,
                                                         std::optional<std::int64_t> counter) {
  auto id = id_from_parts(actor, counter);
  if (!id) return strata::unexpected(id.error());
  return ElemId{*id};
}

strata::expected<std::optional<ElemId>, KeyPartsError> ElemId::try_key_from_parts(
    std::optional<ActorIdx> actor, std::optional<std::int64_t> counter) {
  std::optional<ElemId> elem;  // none: a map key
  bool ok = true;
  // Both absent: elem stays empty and ok stays true, which is how a map key is reported.
  if (!actor && !counter) {
  } else if (!counter) {
    ok = false;
  } else if (!actor) {
    // Unlike in id_from_parts, a lone counter of 0 is accepted here, and 0 with an actor is
    // refused below.
    ok = *counter == 0;
    if (ok) elem = ElemId::head();
  } else if (*counter <= 0 || *counter > kMaxCounter) {
    ok = false;
  } else {
    elem = ElemId{OpId{static_cast<std::uint32_t>(*counter), actor->value}};
  }
  if (!ok) return strata::unexpected(KeyPartsError{});
  return elem;
}

strata::expected<ElemId, InvalidActorIndex> ElemId::map_actor(
    std::span<const std::size_t> map) const {
  if (is_head()) return *this;
  auto id2 = id.map_actor(map);
  if (!id2) return strata::unexpected(id2.error());
  return ElemId{*id2};
}

}  // namespace plait
