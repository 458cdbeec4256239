#include "plait/engine/op_set2/change/batch_apply.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <numeric>
#include <string_view>
#include <utility>

#include "plait/engine/op_set2/change/batch_merge.h"
#include "plait/engine/op_set2/change/op_checks.h"
#include "plait/engine/op_set2/change/stable_sort_ops.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/op_set2/tx_run.h"
#include "plait/engine/storage/change_ops_for_apply.h"
#include "strata/check.h"

namespace plait::op_set2 {

namespace {
std::atomic<bool> intake_runs{true};
}  // namespace

void set_intake_runs(bool runs) { intake_runs = runs; }

std::size_t ActorIdHasher::operator()(const ActorId& a) const {
  std::size_t h = 14695981039346656037ull;
  for (std::uint8_t b : a.to_bytes()) h = (h ^ b) * 1099511628211ull;
  return h;
}

// ---- The batch's changes ----

void BatchApply::push(storage::Change change, std::optional<std::vector<ChangeOp>> local_ops) {
  STRATA_CHECK(!contains(change.hash()), "a change pushed twice into a batch");
  STRATA_CHECK(!has_actor_seq(change.actor(), change.seq()), "two changes with one actor and seq");
  ActorChanges& a = actors_[change.actor()];
  a.seqs.insert(change.seq());
  a.last_seq = std::max(a.last_seq, change.seq());
  a.max_op = std::max(a.max_op, change.max_op());
  max_ops_.emplace(change.hash(), change.max_op());
  changes_.push_back(std::move(change));
  local_ops_.push_back(std::move(local_ops));
}

bool BatchApply::has_actor_seq(const ActorId& actor, std::uint64_t seq) const {
  auto it = actors_.find(actor);
  return it != actors_.end() && it->second.seqs.count(seq) > 0;
}

std::uint64_t BatchApply::last_seq(const ActorId& actor) const {
  auto it = actors_.find(actor);
  return it == actors_.end() ? 0 : it->second.last_seq;
}

std::optional<std::uint64_t> BatchApply::max_op(const ChangeHash& hash) const {
  auto it = max_ops_.find(hash);
  if (it == max_ops_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t BatchApply::actor_max_op(const ActorId& actor) const {
  auto it = actors_.find(actor);
  return it == actors_.end() ? 0 : it->second.max_op;
}

void BatchApply::rebuild_index() {
  std::vector<storage::Change> changes = std::move(changes_);
  std::vector<std::optional<std::vector<ChangeOp>>> local_ops = std::move(local_ops_);
  changes_.clear();
  local_ops_.clear();
  max_ops_.clear();
  actors_.clear();
  for (std::size_t k = 0; k < changes.size(); ++k) push(std::move(changes[k]), std::move(local_ops[k]));
}

std::size_t BatchApply::remove_with_dependants(const ChangeHash& hash) {
  // Changes were pushed after their dependencies, so one forward pass finds every dependant.
  std::unordered_set<ChangeHash, ChangeHashHasher> gone{hash};
  std::unordered_map<ActorId, std::uint64_t, ActorIdHasher> cut;  // actor -> first seq cut
  std::vector<storage::Change> kept;
  std::vector<std::optional<std::vector<ChangeOp>>> kept_ops;
  for (std::size_t k = 0; k < changes_.size(); ++k) {
    storage::Change& c = changes_[k];
    auto seq_cut = cut.find(c.actor());
    bool drop = c.hash() == hash || (seq_cut != cut.end() && c.seq() > seq_cut->second);
    for (const ChangeHash& d : c.dependencies()) drop = drop || gone.count(d) > 0;
    if (drop) {
      gone.insert(c.hash());
      auto& first = cut.try_emplace(c.actor(), c.seq()).first->second;
      first = std::min(first, c.seq());
    } else {
      kept.push_back(std::move(c));
      kept_ops.push_back(std::move(local_ops_[k]));
    }
  }
  changes_ = std::move(kept);
  local_ops_ = std::move(kept_ops);
  rebuild_index();
  return changes_.size();
}

// ---- The checks' view of a batch op ----

namespace {

CheckedOp checked_op(const ChangeOp& op) {
  CheckedOp c;
  c.id = op.id;
  c.obj = op.obj;
  c.insert = op.insert;
  c.action = op.action;
  if (const auto* k = std::get_if<std::string>(&op.key)) {
    c.map_key = true;
    c.key = *k;
  } else {
    c.elem = std::get<ElemId>(op.key);
  }
  c.pred = op.pred;
  return c;
}

}  // namespace

// ---- Successor links ----

std::optional<OpFault> MergeContext::check_target(const ObjId& obj, const KeyRef& key,
                                                  std::optional<ElemId> elem,
                                                  const SuccLink& s) const {
  CheckedOp pred;
  pred.obj = obj;
  if (key.is_map()) {
    pred.map_key = true;
    pred.key = key.key_str();
  } else {
    pred.elem = elem.value_or(ElemId::head());
  }
  if (auto why = check_pred(pred, checked_op(ops_[s.op]))) return OpFault{s.op, std::move(*why)};
  return std::nullopt;
}

std::optional<OpFault> MergeContext::take_batch_succ(std::size_t i) {
  ChangeOp& op = ops_[i];
  const std::span<const SuccLink> links = succ_links_.take(op.id);
  if (links.empty()) return std::nullopt;
  if (op.action == Action::Delete) return OpFault{links.front().op, "a deletion as predecessor"};
  const bool map = std::holds_alternative<std::string>(op.key);
  const KeyRef key = map ? KeyRef(std::string_view(std::get<std::string>(op.key))) : KeyRef(elem_of(op));
  const std::optional<ElemId> elem = map ? std::nullopt : std::optional<ElemId>(elem_of(op));
  // An increment adds to a counter and hides any other value, as an overwrite does.
  const bool counter = op.value.is(ScalarKind::Counter);
  for (const SuccLink& s : links) {
    if (auto f = check_target(op.obj, key, elem, s)) return f;
    const SuccEntry entry = SuccLinks::entry_of(ops_[s.op]);
    op.succ_entries.push_back(SuccEntry{entry.id, counter ? entry.inc : std::nullopt});
  }
  return std::nullopt;
}

std::uint64_t MergeContext::succ_before(std::uint64_t pos) {
  const U64Column& counts = os_.cols().succ_count;
  // A row behind the cursor (a stray predecessor) is searched for.
  if (pos >= counts.len() || (succ_counts_ && succ_counts_->pos > pos)) return counts.acc_before(pos);
  if (!succ_counts_) succ_counts_.emplace(counts.iter());
  succ_counts_->advance_to(pos);
  return succ_counts_->acc();
}

std::optional<OpFault> MergeContext::take_existing_succ(const Op& e, bool& gains_removal) {
  const std::span<const SuccLink> links = succ_links_.take(e.id);
  if (links.empty()) return std::nullopt;
  const std::optional<ElemId> elem =
      e.key.is_map() ? std::nullopt : std::optional<ElemId>(e.elem());
  const std::uint64_t base = succ_before(e.pos);
  for (const SuccLink& s : links) {
    if (auto f = check_target(e.obj, e.key, elem, s)) return f;
    const SuccEntry entry = SuccLinks::entry_of(ops_[s.op]);
    const auto before = std::count_if(e.succ.begin(), e.succ.end(),
                                      [&](const SuccEntry& old) { return os_.id_order().less(old.id, entry.id); });
    const std::optional<std::int64_t> inc = e.is_counter() ? entry.inc : std::nullopt;
    succ_updates_.push_back(SuccInsert{inc, entry.id, e.pos, e.succ.size(),
                                       base + static_cast<std::uint64_t>(before)});
    if (!inc) gains_removal = true;
  }
  return std::nullopt;
}

namespace {

// One pass over every column costs about as much per row as one splice per place costs per
// place over 32 rows: below that density (or for a handful of places) splices win.
constexpr std::size_t kPlacesForOnePass = 16;
constexpr std::size_t kRowsPerPlace = 32;

// The elements an op stands for: a run's characters, else itself.
std::uint64_t elements_led(const ChangeOp& op) { return op.run ? op.run->size() : 1; }

// ---- Checks before the merge ----

// Which objects and elements the batch may name: those of the op set and those it makes.
class Names {
 public:
  Names(const OpSet& os, const std::vector<ChangeOp>& ops, const ExistingRows& rows)
      : os_(os), rows_(rows) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const ChangeOp& op = ops[i];
      if (auto t = made_type(op.action)) made_[ObjId{op.id}] = *t;
      if (op.insert) elems_.push_back(Elem{packed_id(op.id), elements_led(op), i, op.obj});
    }
    // A change's ops come in id order, so this is mostly sorted already.
    auto before = [](const Elem& a, const Elem& b) { return a.id != b.id ? a.id < b.id : a.index < b.index; };
    if (!std::is_sorted(elems_.begin(), elems_.end(), before)) std::sort(elems_.begin(), elems_.end(), before);
  }

  std::optional<ObjType> type(const ObjId& obj) const {
    auto it = made_.find(obj);
    if (it != made_.end()) return it->second;
    return os_.object_type(obj);
  }

  bool elem_in(const ObjId& obj, const ElemId& e) {
    // Of two batch inserts with one id (refused anyway), the later one counts.
    const std::uint64_t k = packed_id(e.id);
    auto b = std::partition_point(elems_.begin(), elems_.end(), [&](const Elem& x) { return x.id <= k; });
    if (b != elems_.begin() && k - std::prev(b)->id < std::prev(b)->count) return std::prev(b)->obj == obj;
    // An existing element: its first row lies among the object's rows and inserts.
    const auto row = rows_.row(e.id);
    if (!row) return false;
    auto range = obj_rows_.find(obj);
    if (range == obj_rows_.end()) range = obj_rows_.emplace(obj, os_.scope_to_obj(obj)).first;
    if (*row < range->second.start || *row >= range->second.end) return false;
    return os_.cols().insert.get(*row).value_or(std::nullopt).value_or(false);
  }

 private:
  // The batch's inserts, ascending by id and then by place in the batch.
  struct Elem {
    std::uint64_t id;
    std::uint64_t count;  // the elements it makes, ids id..id + count - 1 (a run's several)
    std::size_t index;
    ObjId obj;
  };

  const OpSet& os_;
  const ExistingRows& rows_;
  std::unordered_map<ObjId, ObjType, ObjIdHash> made_;
  std::vector<Elem> elems_;
  std::unordered_map<ObjId, RowRange, ObjIdHash> obj_rows_;
};

// For each change, the first of its op counters that an earlier change of the same author
// already used. A change's ops have consecutive counters, so ranges are compared, not ids.
// Nothing is worked out past the first such change: the checks stop there.
template <class IndexOf>
std::vector<std::optional<std::uint64_t>> first_reused_counters(const std::vector<storage::Change>& changes,
                                                                const IndexOf& index_of) {
  std::vector<std::optional<std::uint64_t>> reused(changes.size());
  std::map<std::pair<std::size_t, std::uint64_t>, std::uint64_t> used;  // (author, first) -> end
  for (std::size_t k = 0; k < changes.size(); ++k) {
    const storage::Change& c = changes[k];
    if (c.num_ops() == 0) continue;
    const std::size_t author = *index_of(c.actor());
    const std::uint64_t first = c.start_op();
    const std::uint64_t end = first + c.num_ops();
    const auto next = used.upper_bound({author, first});
    if (next != used.begin() && std::prev(next)->first.first == author && std::prev(next)->second > first) {
      reused[k] = first;
    } else if (next != used.end() && next->first.first == author && next->first.second < end) {
      reused[k] = next->first.second;
    }
    if (reused[k]) break;
    used.emplace(std::pair{author, first}, end);
  }
  return reused;
}

// ---- Order ----

// Sorts the batch's ops by object, then key or element, then id, keeping the batch's order
// among equals. Each op's ids are ranked once: a sort compares an op about log n times.
void sort_batch_ops(std::vector<ChangeOp>& ops, IdOrder order) {
  // An id as a number that orders as the id does: counter, then the actor's rank.
  const auto ranked = [&](const OpId& id) {
    return id.is_zero() ? 0 : (std::uint64_t{id.counter} << 32) | order.rank(id.actor);
  };
  struct SortKey {
    std::uint64_t obj;
    std::uint64_t elem;  // 0 under a map key
    std::uint64_t id;
    const std::string* map_key;
  };
  std::vector<SortKey> keys;
  keys.reserve(ops.size());
  for (const ChangeOp& op : ops) {
    const auto* k = std::get_if<std::string>(&op.key);
    keys.push_back(SortKey{ranked(op.obj.id), k ? 0 : ranked(elem_of(op).id), ranked(op.id), k});
  }
  const auto before = [&](std::size_t a, std::size_t b) {
    const SortKey& x = keys[a];
    const SortKey& y = keys[b];
    if (x.obj != y.obj) return x.obj < y.obj;
    if (x.map_key && y.map_key) {
      if (*x.map_key != *y.map_key) return *x.map_key < *y.map_key;
    } else if (!x.map_key && !y.map_key && x.elem != y.elem) {
      return x.elem < y.elem;
    }
    if (x.id != y.id) return x.id < y.id;
    return a < b;
  };
  std::vector<std::size_t> sorted(ops.size());
  std::iota(sorted.begin(), sorted.end(), std::size_t{0});
  // Sorted already when one change writes in order (a paste).
  if (std::is_sorted(sorted.begin(), sorted.end(), before)) return;
  std::sort(sorted.begin(), sorted.end(), before);
  permute_ops(ops.begin(), sorted);
}

// ---- Map merge ----

// A key whose history is long beside the batch's ops for it is merged without reading every
// row: a row the batch does not name as a predecessor and that is not visible changes
// nothing (no winner, no successor, and marks do not show in a map), so only visible rows
// and named ones are read, and each batch op's place is found by a galloping search of the
// id columns. A long overwritten history then costs its winners, not its length.
bool long_history(std::uint64_t rows, std::size_t batch_ops) {
  return rows > 64 && rows / 8 > batch_ops;
}

// The predecessors the batch has not given their successors yet, found together.
std::vector<OpId> find_waiting_predecessors(MergeContext& ctx) {
  std::vector<OpId> ids = ctx.succ_links().left();
  ctx.rows().add(ids);
  return ids;
}

// The rows of the existing ops the batch names as predecessors within the object, ascending.
std::vector<std::uint64_t> named_rows(MergeContext& ctx, const ObjectRun& run) {
  std::vector<std::uint64_t> rows;
  for (const OpId& id : find_waiting_predecessors(ctx)) {
    const auto row = ctx.rows().row(id);
    if (row && run.rows.start <= *row && *row < run.rows.end) rows.push_back(*row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

OpId id_at(const Columns& cols, std::uint64_t row) {
  const auto ctr = cols.id_ctr.get(row).value_or(std::nullopt);
  const auto actor = cols.id_actor.get(row).value_or(std::nullopt);
  STRATA_CHECK(ctr && actor, "an op row without its id");
  return OpId{static_cast<std::uint32_t>(*ctr), static_cast<std::uint32_t>(actor->value)};
}

// The first row of [lo, hi) (ascending by id) whose id is greater than id; hi when none.
std::uint64_t first_after(const Columns& cols, IdOrder order, std::uint64_t lo, std::uint64_t hi, const OpId& id) {
  auto before = [&](std::uint64_t row) { return order.less(id, id_at(cols, row)); };
  if (lo >= hi || !before(hi - 1)) return hi;
  if (before(lo)) return lo;
  std::uint64_t good = lo;  // its id is not greater
  std::uint64_t bad = hi - 1;  // its id is greater
  for (std::uint64_t step = 1; good + step < bad; step *= 2) {
    if (before(good + step)) {
      bad = good + step;
      break;
    }
    good += step;
  }
  while (bad - good > 1) {
    const std::uint64_t mid = good + (bad - good) / 2;
    if (before(mid)) {
      bad = mid;
    } else {
      good = mid;
    }
  }
  return bad;
}

std::optional<OpFault> merge_long_key(MergeContext& ctx, PatchState& ps, const std::string& key,
                                      std::size_t i, std::size_t last, std::uint64_t start,
                                      std::uint64_t end, const std::vector<std::uint64_t>& named) {
  const OpSet& os = ctx.os();
  const Columns& cols = os.cols();
  auto vis = cols.index.visible.iter_range(start, end);
  auto next_named = std::lower_bound(named.begin(), named.end(), start);
  // The first row of [from, to) that can matter, else to.
  auto next_row = [&](std::uint64_t from, std::uint64_t to) {
    while (next_named != named.end() && *next_named < from) ++next_named;
    std::uint64_t row = to;
    if (next_named != named.end()) row = std::min(row, *next_named);
    if (vis.pos < from) vis.advance_to(from);
    vis.advance_acc(0);
    if (vis.pos < end) row = std::min(row, vis.pos);
    return row;
  };
  std::uint64_t done = start;  // rows before it are merged
  auto merge_rows = [&](std::uint64_t to) -> std::optional<OpFault> {
    for (std::uint64_t r = next_row(done, to); r < to; r = next_row(r + 1, to)) {
      const Op e = os.read_op(r);
      bool removed = false;
      if (auto f = ctx.take_existing_succ(e, removed)) return f;
      ps.enter_key(key);
      ps.existing(e, removed);
    }
    done = to;
    return std::nullopt;
  };
  auto& ops = ctx.ops();
  for (; i < last; ++i) {
    if (auto f = ctx.take_batch_succ(i)) return f;
    ChangeOp& x = ops[i];
    const std::uint64_t at = first_after(cols, os.id_order(), done, end, x.id);
    if (auto f = merge_rows(at)) return f;
    x.pos = at;
    ps.enter_key(key);
    ps.batch(x);
  }
  return merge_rows(end);
}

std::optional<OpFault> merge_map(MergeContext& ctx, const ObjectRun& run, PatchState& ps) {
  // Only the keys the batch names are read: each is found by a search of the sorted key
  // column, and the row walk skips to it. A key the batch leaves alone keeps its winner and
  // logs nothing, so a small change costs the same in a map of any history.
  const Columns& cols = ctx.os().cols();
  auto& ops = ctx.ops();
  auto keys = cols.key_str.iter_range(run.rows.start, run.rows.end);
  std::optional<OpIter> it;  // made at the first key that has rows
  std::optional<std::vector<std::uint64_t>> named;  // made at the first long key
  for (std::size_t i = run.start; i < run.end;) {
    const std::string& key = std::get<std::string>(ops[i].key);
    std::size_t last = i + 1;
    while (last < run.end && std::get<std::string>(ops[last].key) == key) ++last;
    std::uint64_t start = run.rows.end;
    std::uint64_t end = run.rows.end;
    if (!run.rows.empty()) {
      const auto found = keys.seek_to_value(StrColumn::Item(std::string_view(key)));
      start = found.first;
      end = std::max(found.first, found.second);
    }
    if (long_history(end - start, last - i)) {
      if (!named) named = named_rows(ctx, run);
      if (auto f = merge_long_key(ctx, ps, key, i, last, start, end, *named)) return f;
      i = last;
      continue;
    }
    std::optional<Op> cur;
    if (start < end) {
      if (!it) it.emplace(cols, start, run.rows.end);
      cur = it->nth(start - it->pos());
    }
    auto consume = [&]() -> std::optional<OpFault> {
      bool removed = false;
      if (auto f = ctx.take_existing_succ(*cur, removed)) return f;
      ps.enter_key(key);
      ps.existing(*cur, removed);
      cur.reset();
      if (it->pos() < end) cur = it->next();
      return std::nullopt;
    };
    for (; i < last; ++i) {
      if (auto f = ctx.take_batch_succ(i)) return f;
      ChangeOp& x = ops[i];
      while (cur && !ctx.os().id_order().less(x.id, cur->id))
        if (auto f = consume()) return f;
      x.pos = cur ? cur->pos : end;
      ps.enter_key(key);
      ps.batch(x);
    }
    while (cur)
      if (auto f = consume()) return f;
  }
  ps.leave();
  return std::nullopt;
}

// A predecessor left over after the merges that lies in a map the batch touched, under a key
// it did not: the successor names another key. Reported for the first such row.
std::optional<OpFault> stray_predecessor(MergeContext& ctx, const std::vector<ObjectRun>& runs) {
  std::optional<std::pair<std::uint64_t, OpId>> first;
  for (const OpId& id : find_waiting_predecessors(ctx)) {
    const auto row = ctx.rows().row(id);
    if (!row || (first && first->first < *row)) continue;
    const bool in_map = std::any_of(runs.begin(), runs.end(), [&](const ObjectRun& r) {
      return !is_sequence(r.type) && r.rows.start <= *row && *row < r.rows.end;
    });
    if (in_map) first = {*row, id};
  }
  if (!first) return std::nullopt;
  bool removed = false;
  auto fault = ctx.take_existing_succ(ctx.os().read_op(first->first), removed);
  STRATA_CHECK(fault.has_value(), "a successor in a key the merge did not read names another key");
  return fault;
}

PatchState::Kind patch_kind(ObjType t) {
  if (t == ObjType::Text) return PatchState::Kind::Text;
  if (t == ObjType::List) return PatchState::Kind::List;
  return PatchState::Kind::Map;
}

// Characters [begin, end) of a run as one op: a run of its own when there are several.
ChangeOp stretch_of(const TxRun& run, std::size_t begin, std::size_t end) {
  ChangeOp op;
  static_cast<OpFields&>(op) = run.op(begin);
  if (end - begin == 1) return op;
  auto part = std::make_shared<TxRun>();
  part->first = run.id(begin);
  part->obj = run.obj;
  part->key = run.key_of(begin);
  part->obj_type = run.obj_type;
  const std::uint32_t from = static_cast<std::uint32_t>(run.begin_of(begin));
  part->text = std::make_shared<const std::vector<std::uint8_t>>(run.text->begin() + from,
                                                                 run.text->begin() + run.ends[end - 1]);
  part->ends.reserve(end - begin);
  for (std::size_t c = begin; c < end; ++c) part->ends.push_back(run.ends[c] - from);
  op.value = ScalarValue::str_in(part->text, 0, part->ends[0]);
  op.run = std::move(part);
  return op;
}

// Another op of the batch that names a character of a run (inserts after it, or updates it)
// needs that character as an op of its own: such a run is cut there, into the named
// characters and the stretches between them, each stretch a run whose last character the op
// after it follows. Typing into a paste taken in with it then costs the characters it names.
// first_op (each change's first op) is kept in step.
void split_named_runs(std::vector<ChangeOp>& ops, std::vector<std::size_t>& first_op) {
  std::vector<std::uint64_t> named;
  bool any_run = false;
  for (const ChangeOp& op : ops) {
    any_run = any_run || op.run;
    if (const auto* e = std::get_if<ElemId>(&op.key); e && !e->is_head()) named.push_back(packed_id(e->id));
    for (const OpId& p : op.pred) named.push_back(packed_id(p));
  }
  if (!any_run) return;
  std::sort(named.begin(), named.end());
  const auto is_named = [&](const ChangeOp& op) {
    if (!op.run) return false;
    const auto at = std::lower_bound(named.begin(), named.end(), packed_id(op.id));
    return at != named.end() && *at < packed_id(op.id) + op.run->size();
  };
  if (std::none_of(ops.begin(), ops.end(), is_named)) return;
  std::vector<ChangeOp> split;
  split.reserve(ops.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    for (; k < first_op.size() && first_op[k] == i; ++k) first_op[k] = split.size();
    if (!is_named(ops[i])) {
      split.push_back(std::move(ops[i]));
      continue;
    }
    const TxRun& run = *ops[i].run;
    const std::uint64_t first = packed_id(run.first);
    std::size_t done = 0;  // the characters before it are in split
    for (auto at = std::lower_bound(named.begin(), named.end(), first); at != named.end() && *at < first + run.size(); ++at) {
      const auto c = static_cast<std::size_t>(*at - first);
      if (c < done) continue;  // named twice
      if (c > done) split.push_back(stretch_of(run, done, c));
      split.push_back(stretch_of(run, c, c + 1));
      done = c + 1;
    }
    if (done < run.size()) split.push_back(stretch_of(run, done, run.size()));
  }
  for (; k < first_op.size(); ++k) first_op[k] = split.size();
  ops = std::move(split);
}

}  // namespace

// ---- Apply ----

std::optional<BatchRejection> BatchApply::apply_ops(OpSet& os, std::vector<BatchEvent>* events,
                                                    const ActorTableHooks& hooks) {
  if (changes_.empty()) return std::nullopt;
  auto index_of = [&](const ActorId& a) { return os.find_actor(a); };

  // The authors first, so every change's actors have their indexes while decoding; they go
  // behind the others and renumber nothing, so undoing them takes the newest first.
  std::vector<ActorId> added;
  for (const auto& c : changes_)
    if (!index_of(c.actor())) added.push_back(c.actor());
  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  if (!added.empty()) {
    if (hooks.insert) {
      hooks.insert(added);
    } else {
      os.insert_actors(added);
    }
  }
  auto refuse = [&](const ChangeHash& change, std::string reason) {
    for (auto a = added.rbegin(); a != added.rend(); ++a) {
      const std::size_t at = *index_of(*a);
      if (hooks.remove) {
        hooks.remove(at);
      } else {
        os.remove_actor(at);
      }
    }
    return std::optional<BatchRejection>(BatchRejection{change, std::move(reason)});
  };

  std::vector<ChangeOp> ops;
  std::size_t num_ops = 0;
  for (const auto& c : changes_) num_ops += c.num_ops();
  ops.reserve(num_ops);
  std::vector<std::size_t> first_op;  // of each change in ops
  for (std::size_t k = 0; k < changes_.size(); ++k) {
    const storage::Change& c = changes_[k];
    first_op.push_back(ops.size());
    std::vector<ActorIdx> table{ActorIdx{static_cast<std::uint32_t>(*index_of(c.actor()))}};
    for (const ActorId& other : c.other_actors()) {
      auto idx = index_of(other);
      if (!idx) return refuse(c.hash(), "an actor with no change in the document or batch");
      table.push_back(ActorIdx{static_cast<std::uint32_t>(*idx)});
    }
    // Taken once: a batch applied again after a refusal decodes its changes afresh.
    std::optional<std::vector<ChangeOp>> local = std::exchange(local_ops_[k], std::nullopt);
    auto decoded = !intake_runs ? storage::decode_change_ops_into(c, std::move(table), ops)
                   : local      ? storage::append_translated(std::move(*local), table, ops)
                                : storage::decode_change_runs_into(c, std::move(table), ops);
    if (!decoded) return refuse(c.hash(), decoded.error().message());
  }
  split_named_runs(ops, first_op);
  // The change that carries a batch op.
  auto change_of = [&](const OpId& id) {
    for (const auto& c : changes_) {
      if (index_of(c.actor()) == id.actor && id.counter >= c.start_op() &&
          id.counter < c.start_op() + c.num_ops())
        return c.hash();
    }
    return changes_.front().hash();
  };

  // The existing elements and predecessors the sequence ops name are found in one pass, for
  // the checks and the merges, instead of one search each.
  ExistingRows rows(os, ops);
  Names names(os, ops, rows);
  const auto reused = first_reused_counters(changes_, index_of);
  for (std::size_t i = 0, k = 0; i < ops.size(); ++i) {
    while (k + 1 < changes_.size() && i >= first_op[k + 1]) ++k;
    const ChangeOp& op = ops[i];
    // A run's later characters pass every check its first one passes, but may reuse an id.
    const bool reuses = reused[k] && *reused[k] >= op.id.counter && *reused[k] < op.id.counter + elements_led(op);
    if (reuses && reused[k] == op.id.counter) return refuse(change_of(op.id), "an op id used twice");
    if (auto why = check_op(checked_op(op), names, os.id_order())) return refuse(change_of(op.id), *why);
    if (reuses) return refuse(change_of(op.id), "an op id used twice");
  }

  sort_batch_ops(ops, os.id_order());
  MergeContext ctx(os, ops, rows);
  std::vector<ObjectRun> runs;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const ChangeOp& op = ops[i];
    if (runs.empty() || !(runs.back().obj == op.obj)) {
      runs.push_back(ObjectRun{op.obj, i, i + 1, *names.type(op.obj), os.scope_to_obj(op.obj)});
    } else {
      runs.back().end = i + 1;
    }
  }

  for (const ObjectRun& run : runs) {
    PatchState ps(run.obj, patch_kind(run.type), os.text_encoding(), os.id_order(),
                  events ? &ctx.events() : nullptr, ctx.top_changes());
    auto fault = is_sequence(run.type) ? merge_sequence(ctx, run, ps) : merge_map(ctx, run, ps);
    if (fault) return refuse(change_of(ops[fault->op].id), fault->reason);
  }
  if (auto stray = stray_predecessor(ctx, runs)) return refuse(change_of(ops[stray->op].id), stray->reason);
  if (!ctx.succ_links().empty()) {
    const SuccLink& s = ctx.succ_links().first_left();
    return refuse(change_of(ops[s.op].id), "a predecessor that exists nowhere");
  }
  for (const ChangeOp& op : ops) {
    if (!op.pos) return refuse(change_of(op.id), "an op with no place in its object");
  }

  // Every position below refers to the rows as they were before these writes.
  for (const auto& [row, top] : ctx.top_changes()) os.set_top(row, top);
  os.add_succ(ctx.succ_updates());
  // The ops of one place go in together; many places are written in one pass over the
  // columns, a few by one splice each.
  std::vector<std::pair<std::uint64_t, std::span<const ChangeOp>>> places;
  for (std::size_t i = 0; i < ops.size();) {
    std::size_t j = i + 1;
    while (j < ops.size() && ops[j].pos == ops[i].pos) ++j;
    const std::span<const ChangeOp> place(ops.data() + i, j - i);
    // A deletion writes no row of its own (its predecessors took their successor above): a
    // cut is no reason for a pass over every column.
    const auto writes_row = [](const ChangeOp& op) { return op.action != Action::Delete; };
    if (std::any_of(place.begin(), place.end(), writes_row)) places.emplace_back(*ops[i].pos, place);
    i = j;
  }
  if (places.size() >= kPlacesForOnePass && places.size() * kRowsPerPlace >= os.len()) {
    os.insert_runs<ChangeOp>(places);
  } else {
    std::uint64_t stored = 0;
    // At one place, a run goes in as a run and the ops between runs together.
    for (const auto& [pos, place] : places) {
      for (std::size_t i = 0; i < place.size();) {
        if (place[i].run) {
          TxRun run = *place[i].run;
          run.pos = pos + stored;
          stored += os.insert_run(run);
          ++i;
          continue;
        }
        std::size_t j = i + 1;
        while (j < place.size() && !place[j].run) ++j;
        stored += os.insert<ChangeOp>(pos + stored, place.subspan(i, j - i));
        i = j;
      }
    }
  }
  if (events) {
    for (auto& e : ctx.events()) events->push_back(std::move(e));
  }
  return std::nullopt;
}

}  // namespace plait::op_set2
