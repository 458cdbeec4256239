#pragma once
// The changes of one writer putting integers into the root map, a fixed number of puts per
// change, each change on the last. Keys are "key<i>" for distinct keys, or cycle over a key
// count, each put then naming the writer's previous put of its key as predecessor. Encoded
// directly, so building 10^6 ops costs no document work.

#include <cstdint>
#include <string>
#include <vector>

#include "plait/engine/change.h"
#include "plait/engine/op_set2/action.h"
#include "plait/engine/storage/change.h"

namespace plait::test {

struct MapPuts {
  MapPuts(ActorId who, std::size_t n, std::size_t per = 1000, std::size_t key_count = 0)
      : actor(std::move(who)), ops(n), per_change(per), keys(key_count) {}
  // The first change continues a history: its seq, start op and deps.
  MapPuts& after(std::uint64_t seq, std::uint64_t op, std::vector<ChangeHash> on) {
    first_seq = seq;
    first_op = op;
    deps = std::move(on);
    return *this;
  }
  MapPuts& from_key(std::size_t k) {
    first_key = k;
    return *this;
  }

  ActorId actor;
  std::size_t ops = 0;
  std::size_t per_change = 1000;
  std::size_t keys = 0;  // 0: every put a new key
  std::uint64_t first_seq = 1;
  std::uint64_t first_op = 1;
  std::vector<ChangeHash> deps;  // of the first change
  std::size_t first_key = 0;     // the number of the first key
};

inline std::vector<change::Change> map_put_changes(const MapPuts& p) {
  std::vector<change::Change> out;
  std::vector<ChangeHash> deps = p.deps;
  for (std::size_t done = 0, c = 0; done < p.ops; ++c) {
    const std::size_t n = std::min(p.per_change, p.ops - done);
    std::vector<storage::AuthoredOp> authored(n);
    for (std::size_t i = 0; i < n; ++i, ++done) {
      auto& op = authored[i];
      const std::size_t k = p.keys == 0 ? done : done % p.keys;
      op.key = "key" + std::to_string(p.first_key + k);
      op.action = static_cast<std::uint64_t>(strata::Action::Set);
      op.val = ScalarValue::int_(static_cast<std::int64_t>(done));
      if (p.keys != 0 && done >= p.keys) op.pred.push_back({p.first_op + done - p.keys, p.actor});
    }
    storage::ChangeMeta meta{p.actor, p.first_seq + c, p.first_op + done - n, 0, std::nullopt, deps, {}};
    auto stored = storage::encode_change_chunk(meta, authored);
    if (!stored) std::abort();
    out.push_back(change::Change::from_verified(std::move(*stored)));
    deps = {out.back().hash()};
  }
  return out;
}

}  // namespace plait::test
