/*
 * Walks the three key columns in step, taking one item from each per row and combining them into a
 * key. The reading methods all go through try_next_into, which fetches the items and leaves the
 * choice of key or error to decode. The three iterators must stay on the same row, so skip moves
 * them together.
 */
#include "plait/engine/op_set2/key_iter.h"

#include "plait/engine/op_set2/next_item.h"

namespace plait::op_set2 {

KeyIter::KeyIter(const Columns& cols, std::uint64_t start, std::uint64_t end)
    : key_str_(cols.key_str.iter_range(start, end)),
      key_actor_(cols.key_actor.iter_range(start, end)),
      key_ctr_(cols.key_ctr.iter_range(start, end)) {}

strata::expected<void, ReadOpError> KeyIter::decode(const StrColumn::Item& s, const ActorColumn::Item& actor,
                                                    const DeltaColumn::Item& c, KeyRef& out) const {
  using K = ReadOpError::Kind;
  const auto a = actor ? std::optional<std::uint32_t>(actor->value) : std::nullopt;
  if (!KeyRef::read_raw(s, a, c, out))
    return strata::unexpected(ReadOpError{(!s && !a && !c) ? K::MissingKey : K::InvalidKey, {}});
  return {};
}

strata::expected<KeyRef, ReadOpError> KeyIter::try_next() {
  // KeyRef has no empty state, so the head fills the place until the read overwrites it.
  KeyRef key(ElemId::head());
  auto read = try_next_into(key);
  if (!read) return strata::unexpected(std::move(read.error()));
  return key;
}

strata::expected<void, ReadOpError> KeyIter::try_next_into(KeyRef& out) {
  // The items are passed by reference and the key built in place: copied whole, they would be
  // loaded wider than they were stored.
  StrColumn::Item s;
  ActorColumn::Item a;
  DeltaColumn::Item c;
  // All three are read before any is checked, so a column that has ended does not leave the others
  // a row behind.
  const bool has_s = next_item(key_str_, s);
  const bool has_a = next_item(key_actor_, a);
  const bool has_c = next_item(key_ctr_, c);
  if (!has_s) return strata::unexpected(ReadOpError::missing("key_str"));
  if (!has_a) return strata::unexpected(ReadOpError::missing("key_actor"));
  if (!has_c) return strata::unexpected(ReadOpError::missing("key_ctr"));
  return decode(s, a, c, out);
}

std::optional<KeyRef> KeyIter::next() {
  // The end and an unreadable row look alike here; a caller that must tell them apart needs
  // try_next.
  auto key = try_next();
  if (!key) return std::nullopt;
  return *key;
}

void KeyIter::skip(std::uint64_t n) {
  // nth(n - 1) consumes n items, so skip(3) asks for nth(2). For 0 the unsigned subtraction would
  // wrap to a huge count.
  if (n == 0) return;
  key_str_.nth(n - 1);
  key_actor_.nth(n - 1);
  key_ctr_.nth(n - 1);
}

std::optional<KeyRef> KeyIter::nth(std::uint64_t n) {
  skip(n);
  return next();
}

}  // namespace plait::op_set2
