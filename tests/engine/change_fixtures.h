/*
 * Builds small encoded changes whose actor, seq, ops and deps a test sets by hand, so expected
 * hashes and clocks can be worked out without a document behind them.
 */
#pragma once
// Small changes for the change and change-graph tests.

#include <string>
#include <vector>

#include "plait/engine/change.h"

namespace plait::test {

inline ActorId actor_n(std::uint8_t n) { return ActorId(std::vector<std::uint8_t>{n, n}); }

// n root-map puts by actor, keys "k0", "k1", ...
inline change::Change make_change(const ActorId& actor, std::uint64_t seq, std::uint64_t start_op,
                                  std::vector<ChangeHash> deps, std::size_t n = 1,
                                  std::optional<std::string> message = std::nullopt) {
  std::vector<storage::AuthoredOp> ops;
  for (std::size_t i = 0; i < n; ++i) {
    storage::AuthoredOp op;
    op.key = "k" + std::to_string(i);
    op.action = 1;
    op.val = plait::ScalarValue::int_(static_cast<std::int64_t>(i));
    ops.push_back(op);
  }
  // The encoder's result is dereferenced unchecked, so the arguments must form an encodable
  // change; deps keep the caller's order.
  storage::ChangeMeta meta{actor, seq, start_op, 0, std::move(message), std::move(deps), {}};
  return change::Change::from_verified(*storage::encode_change_chunk(meta, ops));
}

}  // namespace plait::test
