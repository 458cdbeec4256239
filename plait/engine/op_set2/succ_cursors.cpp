/*
 * Walks successor entries by reading the actor, counter and inc columns over one shared range,
 * with len_ counting the entries left. next leaves inc_ where it is, and next_inc leaves the two
 * id columns, so mixing either with the calls that return both would pair ids with the wrong incs.
 */
#include "plait/engine/op_set2/succ_cursors.h"

#include "strata/check.h"

namespace plait::op_set2 {

SuccCursors::SuccCursors(const Columns& cols, std::uint64_t first, std::uint64_t len)
    : actor_(cols.succ_actor.iter_range(first, first + len)),
      ctr_(cols.succ_ctr.iter_range(first, first + len)),
      inc_(cols.index.inc.iter_range(first, first + len)),
      len_(len) {}

SuccCursors SuccCursors::at(const Columns& cols, std::uint64_t row) {
  STRATA_CHECK(row < cols.len(), "row beyond the op set");
  // A missing or null count is taken as no successors.
  const std::uint64_t count = cols.succ_count.get(row).value_or(std::nullopt).value_or(0);
  return SuccCursors(cols, cols.succ_count.acc_before(row), count);
}

std::optional<OpId> SuccCursors::take_id() {
  const auto actor = actor_.next();
  const auto ctr = ctr_.next();
  if (!actor || !ctr || !*actor || !*ctr) return std::nullopt;
  STRATA_CHECK(**ctr >= 0 && **ctr <= 0xFFFFFFFFll, "successor counter beyond 32 bits");
  return OpId{static_cast<std::uint32_t>(**ctr), (*actor)->value};
}

std::optional<OpId> SuccCursors::next() {
  if (len_ == 0) return std::nullopt;
  --len_;
  return take_id();
}

// An empty outer optional means the end; an empty inner one is an entry without an inc.
std::optional<std::optional<std::int64_t>> SuccCursors::next_inc() {
  if (len_ == 0) return std::nullopt;
  auto inc = inc_.next();
  if (!inc) return std::nullopt;
  --len_;
  return *inc;
}

std::optional<SuccInc> SuccCursors::next_with_inc() {
  if (len_ == 0) return std::nullopt;
  --len_;
  auto id = take_id();
  // Read even when the id is missing, so that the three columns stay aligned.
  auto inc = inc_.next();
  if (!id) return std::nullopt;
  return SuccInc{*id, inc ? *inc : std::nullopt};
}

strata::expected<std::optional<SuccInc>, ReadOpError> SuccCursors::try_next_with_inc() {
  using K = ReadOpError::Kind;
  if (len_ == 0) return std::optional<SuccInc>();
  --len_;
  // All three advance before any test, so after an error the next call goes on with the following
  // entry.
  const auto actor = actor_.next();
  const auto ctr = ctr_.next();
  const auto inc = inc_.next();
  if (!actor || !ctr || !*actor || !*ctr)
    return strata::unexpected(ReadOpError{K::InvalidOpId, "missing actor or counter"});
  if (**ctr < 0) return strata::unexpected(ReadOpError{K::InvalidOpId, "negative counter"});
  if (**ctr > 0xFFFFFFFFll)
    return strata::unexpected(ReadOpError{K::InvalidOpId, "counter out of range"});
  return std::optional<SuccInc>(
      SuccInc{OpId{static_cast<std::uint32_t>(**ctr), (*actor)->value}, inc ? *inc : std::nullopt});
}

}  // namespace plait::op_set2
