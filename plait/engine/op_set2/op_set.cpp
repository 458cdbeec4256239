#include "plait/engine/op_set2/op_set.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "plait/engine/op_set2/actor_shift.h"
#include "plait/engine/op_set2/column_edit.h"
#include "plait/engine/op_set2/op_iter.h"
#include "strata/check.h"

namespace plait::op_set2 {

namespace {

// n copies of one item, for a splice, without a list of them.
template <class Item>
auto same_items(std::uint64_t n, Item item) {
  using T = typename Item::value_type;
  return generated<T>(n, [item = std::move(item)](std::size_t) { return item; });
}

// Overwrites the n items from row start on with item, one splice per slab they cover.
template <class Col>
void fill(Col& col, std::uint64_t start, std::uint64_t n, const typename Col::Item& item) {
  if (n == 1) {
    col.splice(start, 1, same_items(1, item));  // one item lies in one slab: no search first
    return;
  }
  std::uint64_t done = 0;
  while (done < n) {
    const auto at = col.slab_at(start + done);
    const std::uint64_t k = std::min<std::uint64_t>(n - done, at.slab->len() - at.offset);
    STRATA_CHECK(k > 0, "filled rows within the column");
    col.splice(start + done, k, same_items(k, item));
    done += k;
  }
}

// Rows [from, end) taking one item of a column of numbers or flags (none: null).
struct FillRange {
  std::uint64_t from = 0;
  std::uint64_t end = 0;
  std::optional<std::uint64_t> item;
};

// The item lists of add_succ, kept by the thread from one deletion to the next; a large
// deletion's room is given back.
struct SuccScratch {
  std::vector<ActorColumn::Item> actors;
  std::vector<DeltaColumn::Item> ctrs;
  std::vector<I64Column::Item> incs;
  std::vector<FillRange> counts, hide, merged;
  void release_if_large() {
    constexpr std::size_t kKeepItems = 4096;
    if (actors.capacity() > kKeepItems || ctrs.capacity() > kKeepItems || incs.capacity() > kKeepItems ||
        hide.capacity() > kKeepItems || counts.capacity() > kKeepItems || merged.capacity() > kKeepItems)
      *this = SuccScratch{};
  }
};

// A column read forward by runs, asked whether ranges of it (ascending) hold only items ok
// takes.
template <class Col>
struct RunsRead {
  typename Col::Iter it;
  std::uint64_t known = 0;  // the rows from where the reading began up to here hold such items

  template <class Ok>
  bool holds(std::uint64_t from, std::uint64_t to, Ok ok) {
    if (to <= known) return true;
    from = std::max(from, known);
    // A range beginning inside a run already passed lies in one that held another item.
    if (from < it.pos) return false;
    it.advance_to(from);
    while (it.pos < to) {
      const auto run = it.next_run();
      if (!run || run->count == 0 || !ok(run->value)) return false;
      known = it.pos;
    }
    return true;
  }
};

// Fills rows [from, end) of each range (ascending, apart) with its item. Where the next range
// begins in the slab the last one ends in and the rows between already hold the same item (a
// deletion's walk passes rows deleted before), one fill takes them all: one splice for the
// slab rather than one per range. merged is room for the ranges as filled.
template <class Col>
void fill_ranges(Col& col, std::span<const FillRange> ranges, std::vector<FillRange>& merged) {
  using Item = typename Col::Item;
  merged.clear();
  std::optional<RunsRead<Col>> between;  // opened at the first rows between asked about
  for (const FillRange& r : ranges) {
    if (!merged.empty() && merged.back().item == r.item) {
      const std::uint64_t end = merged.back().end;
      const auto at = col.slab_at(end - 1);
      if (r.from < end - 1 - at.offset + at.slab->len()) {
        if (!between) between = RunsRead<Col>{col.iter_range(end, col.len()), end};
        const auto same = [want = r.item](const Item& v) {
          return v.has_value() == want.has_value() && (!v || static_cast<std::uint64_t>(*v) == *want);
        };
        if (between->holds(end, r.from, same)) {
          merged.back().end = r.end;
          continue;
        }
      } else {
        between.reset();  // a reading far ahead starts again from the tree
      }
    }
    merged.push_back(r);
  }
  for (const FillRange& r : merged)
    fill(col, r.from, r.end - r.from, r.item ? Item(static_cast<typename Col::Value>(*r.item)) : Item());
}

SuccScratch& succ_scratch() {
  thread_local SuccScratch scratch;
  return scratch;
}

std::string_view op_text(const Op& op) {
  if (op.value.is(ScalarKind::Str)) return op.value.as_str();
  return "\xEF\xBF\xBC";  // U+FFFC stands for every other element
}

}  // namespace

// ---- Writes ----

void OpSet::add_succ(std::span<const SuccInsert> updates) {
  drop_caret();
  for (const SuccInsert& u : updates) {
    STRATA_CHECK(u.rows > 0 && u.pos + u.rows <= len(), "successor update beyond the rows");
    STRATA_CHECK(u.rows == 1 || (u.count == 0 && !u.inc), "a run of successor updates on fresh rows");
  }
  const bool one_per_row =
      std::adjacent_find(updates.begin(), updates.end(), [](const SuccInsert& a, const SuccInsert& b) {
        return a.pos + a.rows > b.pos;
      }) == updates.end();
  // One update (a deleted character) needs no item lists either.
  if (!one_per_row || (updates.size() == 1 && updates[0].rows == 1)) {
    add_succ_each(updates);
    return;
  }
  // Successor entries sharing a place go in with one splice per column, the later places
  // first so that the earlier ones stay where they were. A stretch's entries are one actor,
  // no increment, and counters counting on: only the counters take a list, which is the
  // thread's from one deletion to the next.
  SuccScratch& scratch = succ_scratch();
  auto& actors = scratch.actors;
  auto& ctrs = scratch.ctrs;
  auto& incs = scratch.incs;
  for (std::size_t end = updates.size(); end > 0;) {
    std::size_t start = end - 1;
    while (start > 0 && updates[start - 1].succ_pos == updates[end - 1].succ_pos) --start;
    const std::uint64_t at = updates[start].succ_pos;
    ctrs.clear();
    for (std::size_t i = start; i < end; ++i)
      for (std::uint64_t k = 0; k < updates[i].rows; ++k)
        ctrs.emplace_back(std::int64_t{updates[i].id.counter} + static_cast<std::int64_t>(k));
    if (end - start == 1) {
      const SuccInsert& u = updates[start];
      cols_.succ_actor.splice(at, 0, same_items(u.rows, ActorColumn::Item(u.id.actor_idx())));
      cols_.succ_ctr.splice(at, 0, ctrs);
      cols_.index.inc.splice(at, 0, same_items(u.rows, I64Column::Item(u.inc)));
    } else {
      actors.clear();
      incs.clear();
      for (std::size_t i = start; i < end; ++i) {
        actors.insert(actors.end(), updates[i].rows, updates[i].id.actor_idx());
        incs.insert(incs.end(), updates[i].rows, updates[i].inc);
      }
      cols_.succ_actor.splice(at, 0, actors);
      cols_.succ_ctr.splice(at, 0, ctrs);
      cols_.index.inc.splice(at, 0, incs);
    }
    end = start;
  }
  // The rows' own columns: neighbouring rows taking the same values are written together (a
  // deleted run of elements is usually one row each, or runs of them).
  const auto follows = [&](std::size_t j) { return updates[j].pos == updates[j - 1].pos + updates[j - 1].rows; };
  auto& counts = scratch.counts;
  counts.clear();
  for (std::size_t start = 0; start < updates.size();) {
    std::size_t end = start + 1;
    std::uint64_t n = updates[start].rows;
    for (; end < updates.size() && follows(end) && updates[end].count == updates[start].count; ++end)
      n += updates[end].rows;
    counts.push_back({updates[start].pos, updates[start].pos + n, updates[start].count + 1});
    start = end;
  }
  fill_ranges(cols_.succ_count, std::span<const FillRange>(counts), scratch.merged);
  // A successor that is no increment hides its row.
  auto& hide = scratch.hide;
  hide.clear();
  for (std::size_t start = 0; start < updates.size();) {
    if (updates[start].inc) {
      ++start;
      continue;
    }
    std::size_t end = start + 1;
    std::uint64_t n = updates[start].rows;
    for (; end < updates.size() && follows(end) && !updates[end].inc; ++end) n += updates[end].rows;
    hide.push_back({updates[start].pos, updates[start].pos + n, 0});
    start = end;
  }
  // The flags go range by range: a range next to rows deleted before mostly only moves the
  // edge of their run, in place, which a fill over both would not.
  for (const FillRange& r : hide) {
    fill(cols_.index.visible, r.from, r.end - r.from, false);
    fill(cols_.index.top, r.from, r.end - r.from, false);
  }
  for (FillRange& r : hide) r.item.reset();
  fill_ranges(cols_.index.text, std::span<const FillRange>(hide), scratch.merged);
  scratch.release_if_large();
}

void OpSet::add_succ_each(std::span<const SuccInsert> updates) {
  drop_caret();
  std::uint64_t k = 0;
  std::optional<std::uint64_t> last_row;
  for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
    const SuccInsert& u = *it;
    STRATA_CHECK(u.rows == 1, "successor updates one row each");
    k = (last_row && *last_row == u.pos) ? k + 1 : 1;
    last_row = u.pos;
    replace(cols_.succ_count, u.pos, std::uint64_t{u.count + k});
    cols_.succ_actor.splice(u.succ_pos, 0, std::array<ActorColumn::Item, 1>{u.id.actor_idx()});
    cols_.succ_ctr.splice(u.succ_pos, 0, std::array<DeltaColumn::Item, 1>{std::int64_t{u.id.counter}});
    cols_.index.inc.splice(u.succ_pos, 0, std::array<I64Column::Item, 1>{u.inc});
    if (!u.inc) {
      replace(cols_.index.visible, u.pos, false);
      replace_null(cols_.index.text, u.pos);
      replace(cols_.index.top, u.pos, false);
    }
  }
}

void OpSet::update_top(std::uint64_t start, std::uint64_t end) {
  drop_caret();
  end = std::min(end, len());
  if (start >= end) return;
  auto vis = cols_.index.visible.iter_range(start, end);
  auto top = cols_.index.top.iter_range(start, end);
  std::optional<std::uint64_t> last_visible;
  std::vector<std::uint64_t> flagged;
  for (std::uint64_t r = start; r < end; ++r) {
    const bool v = vis.next().value_or(std::nullopt).value_or(false);
    const bool t = top.next().value_or(std::nullopt).value_or(false);
    STRATA_CHECK(!t || v, "winner flag on an invisible row");
    if (v) last_visible = r;
    if (t) flagged.push_back(r);
  }
  for (std::uint64_t r : flagged)
    if (r != last_visible) set_winner(r, false);
  if (last_visible && std::find(flagged.begin(), flagged.end(), *last_visible) == flagged.end())
    set_winner(*last_visible, true);
}

void OpSet::set_top(std::uint64_t pos, bool top) {
  drop_caret();
  STRATA_CHECK(pos < len(), "row beyond the op set");
  set_winner(pos, top);
}

void OpSet::set_winner(std::uint64_t pos, bool wins) {
  replace(cols_.index.top, pos, wins);
  replace(cols_.index.text, pos, wins ? U64Column::Item(elem_width(read_op(pos), true)) : U64Column::Item());
}

void OpSet::set_actors(std::vector<ActorId> actors) {
  drop_caret();
  actors_.replace(std::move(actors));
  rank_actors();
}

void OpSet::rank_actors() {
  const auto& actors = this->actors();
  STRATA_CHECK(actors.size() <= std::numeric_limits<std::uint32_t>::max(), "actor index beyond 32 bits");
  by_rank_.resize(actors.size());
  for (std::size_t i = 0; i < actors.size(); ++i) by_rank_[i] = static_cast<std::uint32_t>(i);
  if (!std::is_sorted(actors.begin(), actors.end()))
    std::sort(by_rank_.begin(), by_rank_.end(),
              [&](std::uint32_t a, std::uint32_t b) { return actors[a] < actors[b]; });
  rank_.resize(actors.size());
  for (std::size_t r = 0; r < by_rank_.size(); ++r) rank_[by_rank_[r]] = static_cast<std::uint32_t>(r);
}

bool OpSet::actors_in_byte_order() const {
  for (std::size_t i = 0; i < rank_.size(); ++i)
    if (rank_[i] != i) return false;
  return true;
}

std::optional<std::size_t> OpSet::find_actor(const ActorId& actor) const {
  const auto& actors = this->actors();
  auto it = std::lower_bound(by_rank_.begin(), by_rank_.end(), actor,
                             [&](std::uint32_t i, const ActorId& a) { return actors[i] < a; });
  if (it == by_rank_.end() || actors[*it] != actor) return std::nullopt;
  return *it;
}

std::size_t OpSet::add_actor(ActorId actor) {
  insert_actors(std::span<const ActorId>(&actor, 1));
  return actors().size() - 1;
}

void OpSet::insert_actors(std::span<const ActorId> added) {
  if (added.empty()) return;
  drop_caret();
  const auto& actors = this->actors();
  STRATA_CHECK(actors.size() + added.size() <= std::numeric_limits<std::uint32_t>::max(),
               "actor index beyond 32 bits");
  // Each new actor's place in byte order is found by a search; the order is then rebuilt in
  // one pass of block copies, and only ranks from the first place taken on change.
  const auto first = static_cast<std::uint32_t>(actors.size());
  const auto before = [&](std::uint32_t i, const ActorId& a) { return actors[i] < a; };
  std::vector<std::uint32_t> merged;
  merged.reserve(by_rank_.size() + added.size());
  std::size_t changed_from = by_rank_.size();
  auto from = by_rank_.begin();
  for (std::size_t j = 0; j < added.size(); ++j) {
    STRATA_CHECK(j == 0 || added[j - 1] < added[j], "added actors ascending");
    const auto at = std::lower_bound(from, by_rank_.end(), added[j], before);
    STRATA_CHECK(at == by_rank_.end() || actors[*at] != added[j], "an added actor already in the table");
    merged.insert(merged.end(), from, at);
    changed_from = std::min(changed_from, merged.size());
    merged.push_back(first + static_cast<std::uint32_t>(j));
    from = at;
  }
  merged.insert(merged.end(), from, by_rank_.end());
  actors_.append(added);
  by_rank_ = std::move(merged);
  rank_.resize(actors.size());
  for (std::size_t r = changed_from; r < by_rank_.size(); ++r) rank_[by_rank_[r]] = static_cast<std::uint32_t>(r);
}

void OpSet::remove_actor(std::size_t idx) {
  drop_caret();
  STRATA_CHECK(idx < actors().size(), "actor index beyond the table");
  // New storage: a patch log sharing the old one holds the actor still.
  std::vector<ActorId> rest = actors();
  rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(idx));
  actors_.replace(std::move(rest));
  // The newest actor leaves without renumbering the rows (a batch or transaction undone).
  if (idx == actors().size()) {
    const std::uint32_t r = rank_[idx];
    rank_.pop_back();
    by_rank_.erase(by_rank_.begin() + r);
    for (std::size_t i = r; i < by_rank_.size(); ++i) rank_[by_rank_[i]] = static_cast<std::uint32_t>(i);
    return;
  }
  rank_actors();
  const auto k = static_cast<std::uint32_t>(idx);
  shift_actor_indices_down(cols_.id_actor, k);
  shift_actor_indices_down(cols_.obj_actor, k);
  shift_actor_indices_down(cols_.key_actor, k);
  shift_actor_indices_down(cols_.succ_actor, k);
  // Marks name actors too: lower them so clocks of the new table test the right actor.
  cols_.index.mark.remove_actor(k);
  renumber_object_actors([k](std::uint32_t a) -> std::optional<std::uint32_t> {
    if (a == k) return std::nullopt;
    return a > k ? a - 1 : a;
  });
}

void OpSet::renumber_object_actors(
    const std::function<std::optional<std::uint32_t>(std::uint32_t)>& renumber) {
  std::unordered_map<ObjId, ObjInfo, ObjIdHash> rebuilt;
  for (const auto& [id, entry] : obj_info_) {
    ObjId obj = id;
    ObjInfo info = entry;
    const auto actor = renumber(obj.id.actor);
    if (!actor) continue;
    obj.id.actor = *actor;
    if (!info.parent.is_root()) {
      const auto parent = renumber(info.parent.id.actor);
      if (!parent) continue;
      info.parent.id.actor = *parent;
    }
    rebuilt.emplace(obj, info);
  }
  obj_info_ = std::move(rebuilt);
}

// ---- Object queries ----

std::optional<ObjType> OpSet::object_type(const ObjId& obj) const {
  if (obj.is_root()) return ObjType::Map;
  auto it = obj_info_.find(obj);
  if (it == obj_info_.end()) return std::nullopt;
  return it->second.obj_type;
}

std::optional<ObjId> OpSet::object_parent(const ObjId& obj) const {
  if (obj.is_root()) return std::nullopt;
  auto it = obj_info_.find(obj);
  if (it == obj_info_.end()) return std::nullopt;
  return it->second.parent;
}

RowRange OpSet::scope_to_obj(const ObjId& obj) const {
  const auto [start, end] = ObjIdIter::rows_of(cols_, obj, 0, len(), id_order());
  return {start, end};
}

std::optional<std::uint64_t> OpSet::find_op_id(const OpId& id) const {
  // Rows with the counter, found run by run; slabs whose bounds exclude it are skipped.
  auto rows = cols_.id_ctr.find_by_value(std::int64_t{id.counter});
  while (auto r = rows.next()) {
    const auto a = cols_.id_actor.get(*r);
    if (a && *a && (*a)->value == id.actor) return *r;
  }
  return std::nullopt;
}

ExId OpSet::id_to_exid(const OpId& id) const {
  if (id.is_zero()) return ExId();
  STRATA_CHECK(id.actor < actors().size(), "actor index beyond the table");
  return ExId(id.counter, actors()[id.actor], rank_[id.actor]);
}

std::optional<std::size_t> OpSet::exid_actor(const ExId& id) const {
  if (id.hint() < by_rank_.size() && actors()[by_rank_[id.hint()]] == id.actor()) return by_rank_[id.hint()];
  return find_actor(id.actor());
}

std::string OpSet::key_to_string(const KeyRef& key) const {
  if (key.is_map()) return std::string(key.key_str());
  const ElemId e = key.elem();
  if (e.is_head()) return "_head";
  STRATA_CHECK(e.id.actor < actors().size(), "actor index beyond the table");
  return std::to_string(e.id.counter) + "@" + actors()[e.id.actor].to_hex_string();
}

// ---- Rows ----

Op OpSet::read_op(std::uint64_t pos) const {
  OpIter it(cols_, pos, pos + 1);
  auto op = it.next();
  STRATA_CHECK(op.has_value(), "row beyond the op set");
  return std::move(*op);
}

std::vector<Op> OpSet::read_ops(RowRange range) const {
  std::vector<Op> out;
  OpIter it(cols_, range.start, range.end);
  while (auto op = it.next()) out.push_back(std::move(*op));
  return out;
}

// ---- Queries ----

std::uint64_t OpSet::elem_width(const Op& op, bool text_units) const {
  return base_width_of(op.action, op.value, text_units, text_encoding_);
}

std::vector<FoundOps> OpSet::key_groups(RowRange r, const Clock* clock) const {
  std::vector<FoundOps> groups;
  OpIter it(cols_, r.start, r.end);
  std::optional<KeyRef> group_key;
  while (auto op = it.next()) {
    const bool seq = !op->key.is_map();
    const bool starts = seq ? (op->insert || groups.empty())
                            : (!group_key || !(op->key == *group_key));
    if (starts) {
      groups.emplace_back();
      groups.back().range = {op->pos, op->pos};
      group_key = op->key;
    }
    FoundOps& g = groups.back();
    g.range.end = op->pos + 1;
    g.end_pos = g.range.end;
    if (op->action == Action::Mark) continue;
    if (op->scope_to_clock(clock)) g.ops.push_back(std::move(*op));
  }
  return groups;
}

RowRange OpSet::element_rows(RowRange obj_rows, std::uint64_t pos) const {
  std::uint64_t start = pos;
  if (!cols_.insert.get(pos).value_or(std::nullopt).value_or(false)) {
    const std::uint64_t n = cols_.insert.acc_before(pos);
    auto ins = cols_.insert.iter_range(0, obj_rows.end);
    if (n > 0) ins.advance_acc(n - 1);
    start = n > 0 ? std::max(ins.pos, obj_rows.start) : obj_rows.start;
  }
  auto ins = cols_.insert.iter_range(start + 1, obj_rows.end);
  ins.advance_acc(0);
  return {start, std::min(ins.pos, obj_rows.end)};
}

std::uint64_t OpSet::length(const ObjId& obj, const Clock* clock) const {
  const RowRange r = scope_to_obj(obj);
  if (r.empty()) return 0;
  const auto typ = object_type(obj);
  if (typ == ObjType::Text && !clock) return cols_.index.text.acc_between(r.start, r.end).first;
  if (typ == ObjType::List && !clock) return cols_.index.top.acc_between(r.start, r.end).first;
  // Each element counts once, by its winner, however many values it holds.
  std::uint64_t n = 0;
  for (const auto& g : key_groups(r, clock))
    if (!g.ops.empty()) n += elem_width(g.ops.back(), typ == ObjType::Text);
  return n;
}

std::string OpSet::text(const ObjId& obj, const Clock* clock) const {
  const RowRange r = scope_to_obj(obj);
  if (!clock) {
    if (auto now = text_now(r)) return std::move(*now);
  } else if (const auto typ = object_type(obj); typ == ObjType::Text || typ == ObjType::List) {
    return text_at(r, *clock);
  }
  std::string out;
  for (const auto& g : key_groups(r, clock))
    if (!g.ops.empty()) out += op_text(g.ops.back());
  return out;
}

// Now, each element's text is its winning row's: the top index flags exactly those rows, so
// only their action and value are read, and the deleted and overwritten rows are passed by run
// lengths in every column. Winners that share one run of action and of value_meta (a pasted
// stretch of one-byte characters) are taken together, their value bytes copied at once. A
// mark row that inserts is an element of its own with no text; one that does not could hide
// the element's winner from the flag, so that rare text is left to the full walk (nothing).
std::optional<std::string> OpSet::text_now(RowRange r) const {
  constexpr std::uint8_t kStrCode = 6;
  std::string out;
  if (r.empty()) return out;
  auto top = cols_.index.top.iter_range(r.start, r.end);
  auto action = cols_.action.iter_range(r.start, r.end);
  auto insert = cols_.insert.iter_range(r.start, r.end);  // read at mark rows only
  auto meta = cols_.value_meta.iter_range(r.start, r.end);
  auto raw = cols_.value.iter_range(cols_.value_meta.acc_before(r.start), cols_.value.len());
  const auto pass = [](auto& it, std::uint64_t n) {
    if (n > 0) it.nth(n - 1);
  };
  const auto append = [&](std::uint64_t n) {
    const auto took = raw.take_bytes(n, [&](strata::Bytes b) {
      out.append(reinterpret_cast<const char*>(b.data()), b.size());
    });
    STRATA_CHECK(took == n, "value bytes short of their lengths");
  };
  while (auto run = top.next_run()) {
    if (!run->value.value_or(false)) {
      const auto before = meta.acc();
      pass(meta, run->count);
      pass(raw, meta.acc() - before);
      pass(action, run->count);
      continue;
    }
    for (std::uint64_t left = run->count; left > 0;) {
      const auto a = action.peek_run();
      const auto m = meta.peek_run();
      STRATA_CHECK(a && m, "a winner flag beyond the rows");
      const auto& value = m->value;
      const std::uint64_t len = !value || value->word < 16 ? 0 : value->length();
      if (a->value == Action::Mark) {
        insert.advance_to(action.pos);
        if (!insert.next().value_or(std::nullopt).value_or(false)) return std::nullopt;
        action.next();
        meta.next();
        pass(raw, len);
        left -= 1;
        continue;
      }
      const std::uint64_t n = std::min({left, a->count, m->count});
      if (value && value->type_code() == kStrCode) {
        append(n * len);
      } else {
        pass(raw, n * len);
        for (std::uint64_t k = 0; k < n; ++k) out += "\xEF\xBF\xBC";  // as op_text
      }
      pass(action, n);
      pass(meta, n);
      left -= n;
    }
  }
  return out;
}

// At a clock, an element's text is its last row the clock shows (covered, not an increment,
// no covered successor but increments), a mark row never. A read at older heads walks the whole
// history, so each row costs only the columns that decide this and its value's length; value
// bytes are copied for the winners alone. Runs of rows that each put in one string element of
// one writer, none or one deletion each (typing or a paste, kept or deleted as a stretch), are
// judged at once: along the run the counters rise or fall evenly, so the rows the clock covers,
// and those whose deletion it covers, are each one end of the run.
std::string OpSet::text_at(RowRange r, const Clock& clock) const {
  constexpr std::uint8_t kStrCode = 6;
  std::string out;
  if (r.empty()) return out;
  auto insert = cols_.insert.iter_range(r.start, r.end);
  auto action = cols_.action.iter_range(r.start, r.end);
  auto actor = cols_.id_actor.iter_range(r.start, r.end);
  auto ctr = cols_.id_ctr.iter_range(r.start, r.end);
  auto count = cols_.succ_count.iter_range(r.start, r.end);
  auto meta = cols_.value_meta.iter_range(r.start, r.end);
  const std::uint64_t first_entry = cols_.succ_count.acc_before(r.start);
  auto succ_actor = cols_.succ_actor.iter_range(first_entry, cols_.succ_actor.len());
  auto succ_ctr = cols_.succ_ctr.iter_range(first_entry, cols_.succ_ctr.len());
  auto succ_inc = cols_.index.inc.iter_range(first_entry, cols_.index.inc.len());
  auto raw = cols_.value.iter_range(cols_.value_meta.acc_before(r.start), cols_.value.len());
  std::uint64_t value_at = raw.pos;  // where the next row's value bytes begin

  const auto append = [&](std::uint64_t at, std::uint64_t n) {
    if (n == 0) return;
    if (at > raw.pos) raw.nth(at - raw.pos - 1);
    const auto took = raw.take_bytes(n, [&](strata::Bytes b) {
      out.append(reinterpret_cast<const char*>(b.data()), b.size());
    });
    STRATA_CHECK(took == n, "value bytes short of their lengths");
  };
  struct Winner {
    std::uint64_t at = 0;
    std::uint64_t len = 0;
    bool str = false;
  };
  std::optional<Winner> winner;  // of the element being read
  const auto close = [&] {
    if (!winner) return;
    if (winner->str)
      append(winner->at, winner->len);
    else
      out += "\xEF\xBF\xBC";  // as op_text
    winner.reset();
  };
  const auto covers = [&](std::int64_t counter, std::uint32_t who) {
    return counter >= 0 && counter <= 0xFFFFFFFFll && clock.covers(OpId{static_cast<std::uint32_t>(counter), who});
  };
  // How many of n counters first, first + d, ... (d > 0) the clock's entry `to` covers.
  const auto covered_prefix = [](std::int64_t first, std::int64_t d, std::int64_t to, std::uint64_t n) {
    return first > to ? 0 : std::min<std::uint64_t>(n, static_cast<std::uint64_t>((to - first) / d) + 1);
  };

  std::int64_t last_ctr = 0;
  std::optional<std::int64_t> last_succ_ctr;  // of the last successor entry read
  for (std::uint64_t pos = r.start; pos < r.end;) {
    const auto ins = insert.next();
    const auto act = action.next();
    const auto who = actor.next();
    const auto id_ctr = ctr.next();
    const auto n = count.next();
    const auto m = meta.next();
    STRATA_CHECK(ins && act && *act && who && *who && id_ctr && *id_ctr && n && *n && m,
                 "an op row without its id, action or successor count");
    if (ins->value_or(false)) close();
    last_ctr = **id_ctr;
    bool shown = **act != Action::Increment && covers(**id_ctr, (*who)->value);
    for (std::uint64_t e = 0; e < **n; ++e) {
      const auto sc = succ_ctr.next();
      const auto sa = succ_actor.next();
      const auto inc = succ_inc.next();
      STRATA_CHECK(sc && *sc && sa && *sa && inc, "a successor entry without its id");
      last_succ_ctr = **sc;
      if (!*inc && covers(**sc, (*sa)->value)) shown = false;
    }
    const std::uint64_t len = *m ? (*m)->length() : 0;
    const bool str = *m && (*m)->type_code() == kStrCode;
    if (shown && **act != Action::Mark) winner = Winner{value_at, len, str};
    value_at += len;
    ++pos;
    if (!ins->value_or(false) || **act != Action::Set || **n > 1 || !str) continue;

    // Then a run of rows like this one, when one follows.
    const auto ins_run = insert.peek_run();
    const auto act_run = action.peek_run();
    const auto who_run = actor.peek_run();
    const auto ctr_run = ctr.peek_run();
    const auto n_run = count.peek_run();
    const auto m_run = meta.peek_run();
    if (!ins_run || !ins_run->value.value_or(false) || !act_run || act_run->value != Action::Set || !who_run ||
        !who_run->value || !ctr_run || !ctr_run->value || *ctr_run->value < 1 || !n_run || !n_run->value ||
        *n_run->value > 1 || !m_run || !m_run->value || m_run->value->type_code() != kStrCode)
      continue;
    std::uint64_t rows = std::min({ins_run->count, act_run->count, who_run->count, ctr_run->count, n_run->count,
                                   m_run->count});
    const bool deleted = *n_run->value == 1;
    std::optional<strata::Run<strata::ActorIdx>> by_run;
    std::optional<strata::Run<std::int64_t>> succ_run;
    if (deleted) {
      by_run = succ_actor.peek_run();
      succ_run = succ_ctr.peek_run();
      const auto inc_run = succ_inc.peek_run();
      if (!last_succ_ctr || !by_run || !by_run->value || !succ_run || !succ_run->value || !inc_run ||
          inc_run->value)
        continue;
      rows = std::min({rows, by_run->count, succ_run->count, inc_run->count});
    }
    if (rows < 2) continue;
    const std::int64_t d = *ctr_run->value;
    const std::uint64_t each = m_run->value->length();
    // Rows [lo, hi) of the run show: the clock covers them and not their deletion.
    std::uint64_t lo = 0;
    std::uint64_t hi = covered_prefix(last_ctr + d, d, clock.get(who_run->value->value), rows);
    if (deleted) {
      const std::int64_t d2 = *succ_run->value;
      const std::int64_t first = *last_succ_ctr + d2;
      const std::int64_t to = clock.get(by_run->value->value);
      if (d2 > 0) {
        lo = covered_prefix(first, d2, to, rows);
      } else if (d2 < 0) {
        // Falling counters: the covered deletions are the last rows.
        const std::int64_t last = first + static_cast<std::int64_t>(rows - 1) * d2;
        hi = std::min(hi, rows - covered_prefix(last, -d2, to, rows));
      } else if (first <= to) {
        hi = 0;
      }
    }
    close();
    if (lo < hi) {
      // The last element may take more rows after the run.
      if (hi == rows) {
        append(value_at + lo * each, (rows - 1 - lo) * each);
        winner = Winner{value_at + (rows - 1) * each, each, true};
      } else {
        append(value_at + lo * each, (hi - lo) * each);
      }
    }
    value_at += rows * each;
    insert.nth(rows - 1);
    action.nth(rows - 1);
    actor.nth(rows - 1);
    const auto last = ctr.nth(rows - 1);
    STRATA_CHECK(last && *last && **last == last_ctr + static_cast<std::int64_t>(rows) * d, "a counter run out of step");
    last_ctr = **last;
    count.nth(rows - 1);
    meta.nth(rows - 1);
    if (deleted) {
      succ_actor.nth(rows - 1);
      succ_inc.nth(rows - 1);
      const auto last_succ = succ_ctr.nth(rows - 1);
      STRATA_CHECK(last_succ && *last_succ && **last_succ == *last_succ_ctr + static_cast<std::int64_t>(rows) * *succ_run->value,
                   "a successor counter run out of step");
      last_succ_ctr = **last_succ;
    }
    pos += rows;
  }
  close();
  return out;
}

FoundOps OpSet::seek_ops_by_map_key(const ObjId& obj, std::string_view key,
                                    const Clock* clock) const {
  const RowRange r = scope_to_obj(obj);
  FoundOps found;
  auto [s, e] = cols_.key_str.seek_to_value(StrColumn::Item(key), r.start, r.end);
  e = std::max(s, e);
  found.range = {s, e};
  found.end_pos = e;
  if (!clock) {
    found.ops = visible_ops(found.range);
    return found;
  }
  OpIter it(cols_, s, e);
  while (auto op = it.next())
    if (op->scope_to_clock(clock)) found.ops.push_back(std::move(*op));
  return found;
}

FoundOps OpSet::seek_ops_by_index(const ObjId& obj, std::uint64_t index, bool text_units,
                                  const Clock* clock) const {
  const RowRange r = scope_to_obj(obj);
  FoundOps not_found;
  not_found.index = index;
  not_found.end_pos = r.end;
  not_found.range = {r.end, r.end};
  if (clock) {
    std::uint64_t acc = 0;
    for (auto& g : key_groups(r, clock)) {
      const std::uint64_t w = g.ops.empty() ? 0 : elem_width(g.ops.back(), text_units);
      if (index < acc + w) {
        g.index = acc;
        return std::move(g);
      }
      acc += w;
    }
    return not_found;
  }
  // The index lands on the element's winner, the one row of it that counts; every visible op
  // of the element, the others before it included, is found from the element's first row.
  const auto at = seek_element(obj, index, text_units);
  if (!at) return not_found;
  FoundOps found;
  found.index = at->index;
  found.range = element_rows(r, at->row);
  found.end_pos = found.range.end;
  found.ops = visible_ops(found.range);
  std::erase_if(found.ops, [](const Op& op) { return op.action == Action::Mark; });
  return found;
}

// A key or element written many times holds one visible row among many overwritten ones: the
// visible column passes the hidden runs without decoding a row of them.
std::vector<Op> OpSet::visible_ops(RowRange rows) const {
  std::vector<Op> out;
  OpIter it(cols_, rows.start, rows.end);
  auto vis = cols_.index.visible.iter_range(rows.start, rows.end);
  std::uint64_t hidden = 0;  // rows to pass before the next visible one
  while (auto run = vis.next_run()) {
    if (!run->value.value_or(false)) {
      hidden += run->count;
      continue;
    }
    for (std::uint64_t i = 0; i < run->count; ++i) {
      auto op = it.nth(std::exchange(hidden, 0));
      STRATA_CHECK(op.has_value(), "a visible flag beyond the rows");
      STRATA_CHECK(op->scope_to_clock(nullptr), "a visible flag on a hidden row");
      out.push_back(std::move(*op));
    }
  }
  return out;
}

std::uint64_t OpSet::element_winner_row(RowRange r, std::uint64_t n) const {
  const auto winner_row = [&](std::uint64_t k) {
    auto top = cols_.index.top.iter_range(r.start, r.end);
    top.advance_acc(k);
    return top.pos;
  };
  const auto& marks = cols_.index.mark.data();
  if (marks.is_all_null()) return winner_row(n);
  // Each winning mark row up to the row found moves it one winner on, until a look finds no
  // new one (every mark row has an entry in the mark index).
  std::uint64_t counted = r.start, skipped = 0;
  for (;;) {
    const std::uint64_t p = winner_row(n + skipped);
    if (p >= r.end) return r.end;
    std::uint64_t found = 0;
    auto entries = marks.iter_range(counted, p + 1);
    while (auto run = entries.next_run()) {
      if (!run->value) continue;
      for (std::uint64_t row = entries.pos - run->count; row < entries.pos; ++row)
        found += cols_.index.top.get(row).value_or(std::nullopt).value_or(false);
    }
    if (found == 0) return p;
    skipped += found;
    counted = p + 1;
  }
}

bool OpSet::elements_at_most_one_unit(const ObjId& obj) const {
  const RowRange r = scope_to_obj(obj);
  auto widths = cols_.index.text.iter_range(r.start, r.end);
  while (auto run = widths.next_run())
    if (run->value && *run->value > 1) return false;
  return true;
}

std::optional<ElementAt> OpSet::seek_element(const ObjId& obj, std::uint64_t index, bool text_units) const {
  const RowRange r = scope_to_obj(obj);
  if (r.empty()) return std::nullopt;
  // The winner's row: only it counts, in elements or in text units.
  std::uint64_t p = 0;
  std::uint64_t begins = index;
  if (!text_units) {
    p = element_winner_row(r, index);
    if (p >= r.end) return std::nullopt;
  } else {
    auto text = cols_.index.text.iter_range(r.start, r.end);
    const std::uint64_t obj_acc = text.acc();
    text.advance_acc(index);
    p = text.pos;
    if (p >= r.end) return std::nullopt;
    STRATA_CHECK(text.acc() >= obj_acc, "text weight before the object's start");
    begins = text.acc() - obj_acc;
  }
  // Mostly the element is that one row; values put on it come after its first row.
  const bool first = cols_.insert.get(p).value_or(std::nullopt).value_or(false);
  return ElementAt{first ? p : element_rows(r, p).start, begins, r};
}

void OpSet::visible_elements_from(RowRange r, std::uint64_t from, std::uint64_t units, bool text_units,
                                  VisibleElements& out) const {
  out.elems.clear();
  out.ops.clear();
  out.runs.clear();
  if (from >= r.end || units == 0) return;
  from = std::max(from, r.start);
  // Only the columns a delete needs walk along; hidden runs are passed by their length. The
  // actions matter only for the marks in a text, and every mark row has a mark-index entry.
  const bool marks = !cols_.index.mark.data().is_all_null();
  auto vis = cols_.index.visible.iter_range(from, r.end);
  auto ins = cols_.insert.iter_range(from, r.end);
  auto action = marks ? cols_.action.iter_range(from, r.end) : ActionColumn::Iter();
  auto actor = cols_.id_actor.iter_range(from, r.end);
  auto ctr = cols_.id_ctr.iter_range(from, r.end);
  auto succ = cols_.succ_count.iter_range(from, r.end);
  auto widths = cols_.index.text.iter_range(from, r.end);
  std::uint64_t covered = 0;
  // The element being gathered: whether one is open, and its winner so far.
  bool open = false;
  std::optional<std::uint64_t> winner_width;
  bool winner_inserts = false;
  // Whether the open element is one row so far, which inserted it and has no successors: row
  // plain_row, id plain_id.
  bool open_plain = false;
  std::uint64_t plain_row = 0;
  OpId plain_id;
  const auto close = [&] {
    open = false;
    open_plain = false;
    const auto begin = out.elems.empty() ? 0u : out.elems.back().ops_end;
    const auto end = static_cast<std::uint32_t>(out.ops.size());
    if (begin == end) return;
    const VisibleElements::VisibleOp& winner = out.ops.back();
    const std::uint64_t w = text_units ? winner_width.value_or(0) : 1;
    if (w == 0) {
      out.ops.resize(begin);
      return;
    }
    VisibleElements::Element e;
    e.width = w;
    e.ops_begin = begin;
    e.ops_end = end;
    if (winner_inserts) {
      e.elem = ElemId{winner.id};
    } else {
      // An update (rare in a sequence): its key names the element.
      const Op op = read_op(winner.pos);
      e.map_key = op.key.is_map();
      if (!e.map_key) e.elem = op.key.elem();
    }
    covered += w;
    out.elems.push_back(e);
  };
  std::uint64_t row = from;
  while (row < r.end) {
    auto run = vis.next_run();
    if (!run || run->count == 0) break;
    const std::uint64_t run_end = row + run->count;
    if (!run->value.value_or(false)) {
      // An element begun among the hidden rows ends the open one; mostly the first of them
      // begins one (a character deleted before), and a walk that has its units stops there.
      if (open) {
        bool begins = ins.next().value_or(std::nullopt).value_or(false);
        if (!begins && run->count > 1) {
          const auto before = ins.acc();
          ins.advance_to(run_end);
          begins = ins.acc() > before;
        }
        if (begins) {
          close();
          if (covered >= units) break;
        }
      }
      ins.advance_to(run_end);
      if (marks) action.advance_to(run_end);
      actor.advance_to(run_end);
      ctr.advance_to(run_end);
      succ.advance_to(run_end);
      widths.advance_to(run_end);
      row = run_end;
      continue;
    }
    bool done = false;
    while (row < run_end) {
      // Rows that each begin an element of one row (inserted, never overwritten) on from the
      // open element, itself such a row right before, with ids counting on from its id: all
      // but the last are whole elements, taken as one run.
      if (open_plain && plain_row + 1 == row && !marks) {
        std::uint64_t n = run_end - row;
        const auto i_run = ins.peek_run();
        const auto s_run = succ.peek_run();
        const auto a_run = actor.peek_run();
        const auto c_run = ctr.peek_run();
        n = std::min(n, i_run && i_run->value.value_or(false) ? i_run->count : 0);
        n = std::min(n, s_run && s_run->value == std::uint64_t{0} ? s_run->count : 0);
        n = std::min(n, a_run && a_run->value && a_run->value->value == plain_id.actor ? a_run->count : 0);
        n = std::min(n, c_run && c_run->value == std::int64_t{1} ? c_run->count : 0);
        std::uint64_t w = 1;
        if (text_units && n > 1) {
          const auto w_run = widths.peek_run();
          w = w_run && w_run->value ? *w_run->value : 0;
          n = std::min(n, w > 0 ? w_run->count : 0);
        }
        if (n > 1) {
          close();
          if (covered >= units) {
            done = true;
            break;
          }
          // The run's elements but its last, and no more than the units call for.
          const std::uint64_t take = std::min(n - 1, (units - covered + w - 1) / w);
          VisibleElements::Run run_of;
          run_of.row = row;
          run_of.first = OpId{plain_id.counter + 1, plain_id.actor};
          run_of.count = take;
          run_of.width = take * w;
          run_of.entries_before = succ.acc();
          run_of.elems_before = out.elems.size();
          out.runs.push_back(run_of);
          covered += take * w;
          open_plain = false;
          if (covered >= units) {
            done = true;
            break;
          }
          row += take;
          ins.advance_to(row);
          actor.advance_to(row);
          ctr.advance_to(row);
          succ.advance_to(row);
          widths.advance_to(row);
          continue;
        }
      }
      const bool inserts = ins.next().value_or(std::nullopt).value_or(false);
      if (inserts && open) {
        close();
        if (covered >= units) {
          done = true;
          break;
        }
      }
      const bool element_begins = !open;
      open = true;
      const bool mark = marks && action.next().value_or(std::nullopt) == Action::Mark;
      const auto id_actor = actor.next().value_or(std::nullopt);
      const auto id_ctr = ctr.next().value_or(std::nullopt);
      const std::uint64_t before = succ.acc();
      const std::uint64_t count = succ.next().value_or(std::nullopt).value_or(0);
      const auto w = widths.next().value_or(std::nullopt);
      STRATA_CHECK(id_actor && id_ctr, "a row without an id");
      ++row;
      if (mark) {
        open_plain = false;
        continue;
      }
      const OpId id{static_cast<std::uint32_t>(*id_ctr), id_actor->value};
      out.ops.push_back({row - 1, id, count, before});
      winner_width = w;
      winner_inserts = inserts;
      open_plain = inserts && element_begins && count == 0;
      plain_row = row - 1;
      plain_id = id;
    }
    if (done) break;
  }
  if (open && covered < units) close();
}

std::optional<FoundElement> OpSet::seek_list_opid(const ObjId& obj, const OpId& id,
                                                  bool text_units, const Clock* clock) const {
  const RowRange r = scope_to_obj(obj);
  if (!clock) {
    const auto p = find_op_id(id);
    if (!p || *p < r.start || *p >= r.end) return std::nullopt;
    FoundElement f{read_op(*p), 0, false};
    // Counted up to the element's first row, whichever of its rows the id names.
    const std::uint64_t elem = f.op.insert ? *p : element_rows(r, *p).start;
    if (!text_units) {
      f.index = cols_.index.top.acc_between(r.start, elem).first;
      f.visible = cols_.index.top.get(*p).value_or(std::nullopt).value_or(false);
    } else {
      f.index = cols_.index.text.acc_between(r.start, elem).first;
      f.visible = cols_.index.visible.get(*p).value_or(std::nullopt).value_or(false);
    }
    return f;
  }
  // The row does not depend on the clock; only the elements before it are walked.
  const auto p = find_op_id(id);
  if (!p || *p < r.start || *p >= r.end) return std::nullopt;
  Op target = read_op(*p);
  std::uint64_t acc = 0;
  for (const auto& g : key_groups({r.start, *p + 1}, clock)) {
    if (target.pos < g.end_pos) {
      const bool vis = std::any_of(g.ops.begin(), g.ops.end(),
                                   [&](const Op& o) { return o.id == id; });
      return FoundElement{std::move(target), acc, vis};
    }
    acc += g.ops.empty() ? 0 : elem_width(g.ops.back(), text_units);
  }
  return std::nullopt;
}

std::optional<Parent> OpSet::parent_object(const ObjId& obj, const Clock* clock) const {
  if (obj.is_root()) return std::nullopt;
  const auto p = find_op_id(obj.id);
  if (!p) return std::nullopt;
  Op creator = read_op(*p);
  bool visible;
  if (!clock) {
    visible = cols_.index.top.get(*p).value_or(std::nullopt).value_or(false);
  } else {
    visible = creator.scope_to_clock(clock);
    OpIter it(cols_, *p + 1, len());
    auto same_group = [&](const Op& n) {
      if (!(n.obj == creator.obj)) return false;
      if (creator.key.is_map()) return n.key == creator.key;
      return !n.insert && n.elem() == creator.elem();
    };
    while (visible) {
      auto next = it.next();
      if (!next || !same_group(*next)) break;
      if (next->scope_to_clock(clock)) visible = false;
    }
  }
  const auto typ = object_type(creator.obj);
  if (!typ) return std::nullopt;
  if (creator.key.is_map()) {
    return Parent{Prop(std::string(creator.key.key_str())), creator.obj, visible, *typ};
  }
  if (!is_sequence(*typ)) {
    const std::string why = "unexpected object type " + std::string(to_string(*typ)) +
                            " for seq key " + key_to_string(creator.key);
    STRATA_CHECK(false, why.c_str());
  }
  auto found = seek_list_opid(creator.obj, creator.id, *typ == ObjType::Text, clock);
  if (!found) return std::nullopt;
  return Parent{Prop(static_cast<std::size_t>(found->index)), creator.obj, visible, *typ};
}

}  // namespace plait::op_set2
