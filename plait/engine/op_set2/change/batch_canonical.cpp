#include "plait/engine/op_set2/change/batch_canonical.h"

#include <algorithm>
#include <span>
#include <vector>

#include "plait/engine/op_set2/tx_run.h"
#include "plait/engine/storage/change_ops_for_apply.h"
#include "plait/engine/storage/chunk_header.h"
#include "plait/engine/storage/raw_columns.h"
#include "plait/engine/storage/stored_lists.h"

namespace plait::op_set2 {

namespace {

// Whether the change's bytes are what the encoder writes for its own decoded ops, told without
// renumbering them: only when its other actors are exactly those its ops name, in byte order
// and without its own, and no op has several predecessors (whose order the encoder checks).
// Then the encoder would keep every op as it is, and the bytes it writes are the ones compared
// here; otherwise nothing, and the full check decides.
std::optional<bool> same_as_encoded(const storage::Change& change, std::optional<std::vector<ChangeOp>>* keep) {
  const auto& others = change.other_actors();
  // Decoded with change-local actor indexes, runs of inserted characters as runs: the
  // encoder writes a run without an op per character.
  std::vector<ActorIdx> table;
  for (std::size_t i = 0; i <= others.size(); ++i) table.push_back(ActorIdx{static_cast<std::uint32_t>(i)});
  std::vector<ChangeOp> decoded;
  decoded.reserve(change.num_ops());  // only what the ops touch is ever mapped in
  if (!storage::decode_change_runs_into(change, std::move(table), decoded)) return std::nullopt;
  std::vector<bool> named(others.size(), false);
  auto name = [&](std::uint32_t local) {
    if (local == 0) return true;
    if (local > others.size()) return false;
    named[local - 1] = true;
    return true;
  };
  // The ops outside runs are moved to the front of decoded, in order; the ops leading runs
  // are kept apart with their places, to be put back once the bytes are written.
  std::size_t kept = 0;
  std::vector<std::pair<std::size_t, ChangeOp>> run_ops;
  std::vector<storage::InsertedRun> runs;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    ChangeOp& op = decoded[i];
    if (op.pred.size() > 1) return std::nullopt;
    if (!op.obj.is_root() && !name(op.obj.id.actor)) return std::nullopt;
    if (const auto* e = std::get_if<ElemId>(&op.key); e && !e->is_head() && !name(e->id.actor)) return std::nullopt;
    for (const OpId& p : op.pred)
      if (!name(p.actor)) return std::nullopt;
    if (op.run) {
      const TxRun& r = *op.run;
      runs.push_back(storage::InsertedRun{r.obj, r.key, r.first.counter, 0, *r.text, r.ends});
      run_ops.emplace_back(i, std::move(op));
    } else {
      if (i != kept) decoded[kept] = std::move(op);
      ++kept;
    }
  }
  const std::span<const ChangeOp> ops(decoded.data(), kept);
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (!named[i] || others[i] == change.actor()) return std::nullopt;
    if (i > 0 && !(others[i - 1] < others[i])) return std::nullopt;
  }
  std::vector<std::uint8_t> columns;
  const storage::ChangeOpsColumns cols = storage::encode_change_op_columns(
      ops, runs, [](std::uint32_t local) { return local; }, columns);
  std::vector<std::uint8_t> out;
  out.reserve(change.bytes().size());
  storage::write_chunk_header(change.header(), out);
  storage::write_change_hashes(out, change.dependencies());
  storage::write_actor_id(out, change.actor());
  write_uleb128(out, change.seq());
  write_uleb128(out, change.start_op());
  write_sleb128(out, change.timestamp());
  const std::string_view message = change.message() ? std::string_view(*change.message()) : std::string_view();
  write_uleb128(out, message.size());
  out.insert(out.end(), message.begin(), message.end());
  write_uleb128(out, others.size());
  for (const auto& a : others) storage::write_actor_id(out, a);
  storage::RawColumns(cols.specs()).write(out);
  out.insert(out.end(), columns.begin(), columns.end());
  const auto extra = change.extra_bytes();
  out.insert(out.end(), extra.begin(), extra.end());
  const auto b = change.bytes();
  if (!std::equal(out.begin(), out.end(), b.begin(), b.end())) return std::nullopt;
  if (keep) {
    // Back to change order, from the end: an op never moves to a place before its own.
    std::size_t from = kept;
    auto run = run_ops.rbegin();
    for (std::size_t at = decoded.size(); at-- > 0;) {
      if (run != run_ops.rend() && run->first == at) {
        decoded[at] = std::move((run++)->second);
      } else if (--from != at) {
        decoded[at] = std::move(decoded[from]);
      }
    }
    *keep = std::move(decoded);
  }
  return true;
}

}  // namespace

std::optional<std::string> non_canonical_reason(const storage::Change& change,
                                                std::optional<std::vector<ChangeOp>>* decoded) {
  if (decoded) decoded->reset();
  if (same_as_encoded(change, decoded)) return std::nullopt;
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
