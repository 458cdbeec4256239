#pragma once
// KeyIter: the key of each row from key_str, key_actor and key_ctr: a map key, an element id
// or the list head (the combinations KeyRef::from_raw accepts).

#include <cstdint>
#include <optional>

#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/key_ref.h"
#include "plait/engine/op_set2/read_op_error.h"
#include "strata/expected.h"

namespace plait::op_set2 {

class KeyIter {
 public:
  KeyIter() = default;
  // Rows [start, end); the caller clamps them to the row count.
  KeyIter(const Columns& cols, std::uint64_t start, std::uint64_t end);

  // The key of the next row. A column that has ended is "missing value: <column>"; all three
  // null is MissingKey, any other combination that is no key InvalidKey.
  strata::expected<KeyRef, ReadOpError> try_next();
  // The same read into out, in place (unchanged on an error).
  strata::expected<void, ReadOpError> try_next_into(KeyRef& out);
  // The same, with nothing for the end or a row that is no key.
  std::optional<KeyRef> next();
  // Skips n rows without decoding them, then reads one (nth(0) is next()).
  std::optional<KeyRef> nth(std::uint64_t n);
  // Skips n rows without decoding them.
  void skip(std::uint64_t n);

 private:
  // The key of one row's three items, all read.
  strata::expected<void, ReadOpError> decode(const StrColumn::Item& str, const ActorColumn::Item& actor,
                                             const DeltaColumn::Item& ctr, KeyRef& out) const;
  StrColumn::Iter key_str_;
  ActorColumn::Iter key_actor_;
  DeltaColumn::Iter key_ctr_;
};

}  // namespace plait::op_set2
