#include "plait/engine/op_set2/change/batch_canonical.h"

#include <algorithm>
#include <vector>

namespace plait::op_set2 {

std::optional<std::string> non_canonical_reason(const storage::Change& change) {
  const auto& others = change.other_actors();
  auto actor = [&](std::uint32_t local) -> const ActorId* {
    if (local == 0) return &change.actor();
    return local <= others.size() ? &others[local - 1] : nullptr;
  };
  auto authored = [&](const OpId& id) -> std::optional<storage::AuthoredId> {
    const ActorId* a = actor(id.actor);
    if (!a) return std::nullopt;
    return storage::AuthoredId{id.counter, *a};
  };
  std::vector<storage::AuthoredOp> ops;
  auto it = change.iter_ops();
  for (;;) {
    auto next = it.next();
    if (!next) return "its ops do not decode";
    if (!*next) break;
    const storage::StoredOp& s = **next;
    storage::AuthoredOp op;
    if (!s.obj.is_root()) {
      op.obj = authored(s.obj.id);
      if (!op.obj) return "an actor index beyond its actors";
    }
    if (const auto* k = std::get_if<std::string>(&s.key)) {
      op.key = *k;
    } else if (std::get<ElemId>(s.key).is_head()) {
      op.key = storage::ListHead{};
    } else {
      auto e = authored(std::get<ElemId>(s.key).id);
      if (!e) return "an actor index beyond its actors";
      op.key = *e;
    }
    op.insert = s.insert;
    op.action = s.action;
    op.val = s.val;
    for (const OpId& p : s.pred) {
      auto a = authored(p);
      if (!a) return "an actor index beyond its actors";
      op.pred.push_back(*a);
    }
    op.expand = s.expand;
    op.mark_name = s.mark_name;
    ops.push_back(std::move(op));
  }
  storage::ChangeMeta meta;
  meta.actor = change.actor();
  meta.seq = change.seq();
  meta.start_op = change.start_op();
  meta.timestamp = change.timestamp();
  meta.message = change.message();
  meta.dependencies = change.dependencies();
  const auto extra = change.extra_bytes();
  meta.extra_bytes.assign(extra.begin(), extra.end());
  auto rebuilt = storage::encode_change_chunk(meta, ops);
  if (!rebuilt) return "predecessors out of order";
  const auto a = rebuilt->bytes();
  const auto b = change.bytes();
  if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) return "not in canonical form";
  return std::nullopt;
}

}  // namespace plait::op_set2
