#include "plait/engine/op_set2/change/doc_rebuild.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <type_traits>

#include <cstdlib>

#include "plait/engine/columnar/column_encoders.h"
#include "plait/engine/columnar/utf8.h"
#include "plait/engine/storage/chunk_header.h"
#include "plait/engine/storage/huge_pages.h"
#include "strata/pack.h"

namespace plait::op_set2 {

namespace {

constexpr std::uint64_t kMaxCounter = 0xFFFFFFFFull;

// The column specs of a change's op columns, in directory order.
namespace spec {
constexpr std::uint32_t kObjActor = 0x01, kObjCounter = 0x02, kKeyActor = 0x11, kKeyCounter = 0x13,
                        kKeyString = 0x15, kInsert = 0x34, kAction = 0x42, kValueMeta = 0x56, kValue = 0x57,
                        kPredGroup = 0x70, kPredActor = 0x71, kPredCounter = 0x73, kExpand = 0x94,
                        kMarkName = 0xA5;
}

// LEB128 and bytes written into room made beforehand.
struct BodyWriter {
  std::uint8_t* at;
  void uleb(std::uint64_t v) { at = strata::put_uleb(at, v); }
  void sleb(std::int64_t v) { at = strata::put_sleb(at, v); }
  void bytes(std::span<const std::uint8_t> b) {
    if (!b.empty()) std::memcpy(at, b.data(), b.size());
    at += b.size();
  }
};

// Room for at least n bytes at the start of buf. It grows and never shrinks, so the room a
// change is written into is not cleared again for every change.
std::uint8_t* room(std::vector<std::uint8_t>& buf, std::size_t n) {
  if (buf.size() < n) buf.resize(std::max(n, 2 * buf.size()));
  return buf.data();
}


// The records' room. A large one is taken in huge pages: it is written all over, an op at a
// time in key order, and in small pages each of its thousands of pages cost a fault and its
// writes missed the address cache.
void* room_for_records(std::size_t bytes) {
#if defined(__linux__)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (bytes >= kHuge) {
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (!p) throw std::bad_alloc();
    storage::advise_huge_pages(p, rounded);
    return p;
  }
#endif
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

bool pending_after(const auto& a, const auto& b) {
  if (a.succ != b.succ) return b.succ < a.succ;
  return a.order > b.order;
}

}  // namespace

std::optional<DocRebuild> DocRebuild::make(const storage::ChangeRows& rows, std::size_t num_actors,
                                           std::uint64_t max_slots) {
  DocRebuild r(rows, num_actors);
  r.start_.reserve(rows.size());
  r.base_.reserve(rows.size() + 1);
  r.by_actor_.resize(num_actors);
  r.starts_by_actor_.resize(num_actors);
  std::vector<std::uint64_t> last_seq(num_actors, 0), last_max(num_actors, 0);
  // Each actor's lists sized up front: grown change by change, a long one was copied a
  // dozen times over fresh pages.
  {
    std::vector<std::uint32_t> per_actor(num_actors, 0);
    for (const storage::ChangeRowView& row : rows.rows)
      if (row.actor < num_actors) ++per_actor[static_cast<std::size_t>(row.actor)];
    for (std::size_t a = 0; a < num_actors; ++a) {
      r.by_actor_[a].reserve(per_actor[a]);
      r.starts_by_actor_[a].reserve(per_actor[a]);
    }
  }
  std::uint64_t slots = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const storage::ChangeRowView& row = rows.rows[i];
    if (row.actor >= num_actors || row.max_op > kMaxCounter) return std::nullopt;
    std::uint64_t start = 1;
    for (std::uint64_t d : rows.deps_of(row)) {
      if (d >= i) return std::nullopt;
      start = std::max(start, rows.rows[d].max_op + 1);
    }
    if (row.max_op + 1 < start) return std::nullopt;
    // Each actor's changes follow one another by seq, their ops never going back.
    const auto a = static_cast<std::size_t>(row.actor);
    if (row.seq != last_seq[a] + 1 || row.max_op < last_max[a]) return std::nullopt;
    last_seq[a] = row.seq;
    last_max[a] = row.max_op;
    const std::uint64_t room = row.max_op + 1 - start;
    if (room > 0) {
      auto& mine = r.by_actor_[a];
      // Its ops follow the ops of the actor's change before.
      if (!mine.empty() && start <= rows.rows[mine.back()].max_op) return std::nullopt;
      mine.push_back(static_cast<std::uint32_t>(i));
      r.starts_by_actor_[a].push_back(start);
    }
    r.start_.push_back(start);
    r.base_.push_back(slots);
    slots += room;
    // The claimed ops must be there to be read: no more slots than rows and successors.
    if (slots > max_slots) return std::nullopt;
  }
  r.base_.push_back(slots);
  r.slots_.reset(static_cast<Rec*>(room_for_records(static_cast<std::size_t>(slots) * sizeof(Rec))));
  r.present_.assign(slots, 0);
  // Most ops name one predecessor or none.
  r.preds_.reserve(static_cast<std::size_t>(slots));
  // An actor whose changes hold most counters of its span gets a table by counter: a few
  // bytes per slot at most, so the memory stays bounded by the ops the document holds.
  r.dense_.resize(num_actors);
  r.dense_from_.assign(num_actors, 0);
  r.stretch_.assign(num_actors, Stretch{});
  for (std::size_t a = 0; a < num_actors && slots < 0xFFFFFFFFull; ++a) {
    const auto& mine = r.by_actor_[a];
    if (mine.empty()) continue;
    const std::uint64_t from = r.starts_by_actor_[a].front();
    const std::uint64_t span = rows.rows[mine.back()].max_op + 1 - from;
    std::uint64_t held = 0;
    for (std::uint32_t c : mine) held += r.base_[c + 1] - r.base_[c];
    // Its ops in one stretch of counters and one of slots (an actor writing alone, or the
    // only actor): the slot is the counter shifted, with no table to look in.
    bool one_stretch = span == held;
    for (std::size_t k = 1; one_stretch && k < mine.size(); ++k)
      one_stretch = r.base_[mine[k]] == r.base_[mine[k - 1] + 1];
    if (one_stretch) {
      r.stretch_[a] = Stretch{from, r.base_[mine.front()], held};
      continue;
    }
    if (span > 2 * held + 64) continue;
    auto& table = r.dense_[a];
    table.assign(span, 0);
    for (std::uint32_t c : mine) {
      const std::uint64_t at = r.start_[c] - from;
      for (std::uint64_t k = 0; k < r.base_[c + 1] - r.base_[c]; ++k)
        table[at + k] = static_cast<std::uint32_t>(r.base_[c] + k + 1);
    }
    r.dense_from_[a] = from;
  }
  return r;
}

inline std::uint64_t DocRebuild::slot_of(OpId id) {
  if (id.actor >= by_actor_.size()) return kNoSlot;
  if (const Stretch& st = stretch_[id.actor]; st.len > 0) {
    const std::uint64_t at = std::uint64_t{id.counter} - st.from;
    if (id.counter < st.from || at >= st.len) return kNoSlot;
    return st.slot + at;
  }
  return slot_by_change(id);
}

std::uint64_t DocRebuild::slot_by_change(OpId id) {
  if (const auto& table = dense_[id.actor]; !table.empty()) {
    const std::uint64_t at = std::uint64_t{id.counter} - dense_from_[id.actor];
    if (id.counter < dense_from_[id.actor] || at >= table.size() || table[at] == 0) return kNoSlot;
    return table[at] - 1;
  }
  const auto& mine = by_actor_[id.actor];
  const auto& starts = starts_by_actor_[id.actor];
  const std::uint64_t counter = id.counter;
  // Ops come by key, so the change of the op before, or the one after it, often holds this one.
  std::size_t k;
  if (last_actor_ == id.actor && last_k_ < starts.size() && starts[last_k_] <= counter &&
      (last_k_ + 1 == starts.size() || counter < starts[last_k_ + 1])) {
    k = last_k_;
  } else if (last_actor_ == id.actor && last_k_ + 2 < starts.size() && starts[last_k_ + 1] <= counter &&
             counter < starts[last_k_ + 2]) {
    k = last_k_ + 1;
  } else {
    // The last change of the actor starting at or before the counter.
    auto it = std::upper_bound(starts.begin(), starts.end(), counter);
    if (it == starts.begin()) return kNoSlot;
    k = static_cast<std::size_t>(it - starts.begin()) - 1;
  }
  last_actor_ = id.actor;
  last_k_ = k;
  const std::uint32_t c = mine[k];
  const std::uint64_t index = counter - starts[k];
  if (index >= base_[c + 1] - base_[c]) return kNoSlot;
  return base_[c] + index;
}

DocRebuild::Text DocRebuild::keep(std::string_view s) {
  if (texts_.size() + s.size() > 0xFFFFFFFFull) failed_ = true;
  const Text t{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(s.size())};
  texts_.insert(texts_.end(), s.begin(), s.end());
  return t;
}

DocRebuild::Rec* DocRebuild::place(OpId id) {
  const std::uint64_t s = slot_of(id);
  if (s == kNoSlot || present_[s]) {
    failed_ = true;
    return nullptr;
  }
  present_[s] = 1;
  static_assert(std::is_trivially_destructible_v<Rec> && std::is_trivially_copyable_v<Rec>);
  return &slots_[s];
}

void DocRebuild::take_preds(Rec* rec, OpId id, bool no_bytes) {
  if (preds_.size() > 0xFFFFFFFFull) failed_ = true;
  const std::size_t begin = preds_.size();
  while (!pending_.empty() && pending_.front().succ == id) {
    preds_.push_back(pending_.front().pred);
    std::pop_heap(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return pending_after(a, b); });
    pending_.pop_back();
  }
  // An op with more predecessors than a record holds is left to the collector.
  const std::size_t count = preds_.size() - begin;
  if (count > 0xFFFF) failed_ = true;
  rec->pred_count = static_cast<std::uint16_t>(count);
  if (count == 1 && no_bytes) {
    const OpId p = preds_.back();
    preds_.pop_back();
    rec->raw_at = p.counter;
    rec->pred_begin = p.actor;
  } else {
    rec->pred_begin = static_cast<std::uint32_t>(begin);
  }
}

void DocRebuild::delete_until(const OpId* bound) {
  // A successor no op of the group answered is a delete of the group's key.
  while (!failed_ && !pending_.empty() && (!bound || pending_.front().succ < *bound)) {
    const OpId id = pending_.front().succ;
    Rec* d = place(id);
    if (!d) return;
    d->obj = group_obj_.id;
    if (group_map_) d->key_str = group_str_;
    else d->key_elem = group_elem_;
    d->raw_at = 0;
    d->meta = 0;
    d->action = static_cast<std::uint8_t>(Action::Delete);
    d->flags = group_map_ ? Rec::kMapKey : 0;
    take_preds(d, id, true);
  }
}

void DocRebuild::flush_group() {
  delete_until(nullptr);
  in_group_ = false;
}

void DocRebuild::visit(const Op& op) {
  if (failed_) return;
  max_op_ = std::max<std::uint64_t>(max_op_, op.id.counter);
  const bool map = !op.insert && op.key.is_map();
  const std::string_view str = map ? op.key.key_str() : std::string_view();
  const OpId elem = op.insert ? op.id : (map ? OpId{} : op.key.elem().id);
  const bool new_group =
      !in_group_ || group_obj_ != op.obj || group_map_ != map || (map ? text(group_str_) != str : !(group_elem_ == elem));
  if (checks_) {
    check_row_order(op, new_group);
    if (failed_) return;
  }
  if (new_group) {
    flush_group();
    in_group_ = true;
    group_obj_ = op.obj;
    group_map_ = map;
    group_str_ = map ? keep(str) : Text{};
    group_elem_ = elem;
  }
  delete_until(&op.id);
  Rec* const r = place(op.id);
  if (!r) return;
  std::uint8_t flags = 0;
  r->obj = op.obj.id;
  if (op.key.is_map()) {
    r->key_str = keep(op.key.key_str());
    flags |= Rec::kMapKey;
  } else {
    r->key_elem = op.key.elem().id;
  }
  if (op.insert) flags |= Rec::kInsert;
  if (op.expand) flags |= Rec::kExpand;
  if (op.value.is(ScalarKind::Int) || op.value.is(ScalarKind::Uint)) flags |= Rec::kIntValue;
  // The op's texts and value bytes may view the walk's own buffers: they are copied.
  const std::size_t at = values_.size();
  op.value.encode_raw(values_);
  const std::uint64_t meta = op.value.meta().word;
  // A value too long for a record's metadata is left to the collector too.
  if (values_.size() > 0xFFFFFFFFull || meta >> 4 != values_.size() - at || meta > 0xFFFFFFFFull) {
    failed_ = true;
    return;
  }
  r->raw_at = static_cast<std::uint32_t>(at);
  r->meta = static_cast<std::uint32_t>(meta);
  r->action = static_cast<std::uint8_t>(op.action);
  if (op.mark_name) {
    flags |= Rec::kHasMark;
    mark_names_[static_cast<std::uint64_t>(r - slots_.get())] = keep(*op.mark_name);
  }
  r->flags = flags;
  take_preds(r, op.id, meta >> 4 == 0);
  for (const SuccEntry& s : op.succ) {
    max_op_ = std::max<std::uint64_t>(max_op_, s.id.counter);
    // The successor's record is written when its group ends: its room, far off in a change
    // made later, is fetched now.
    if (const std::uint64_t slot = slot_of(s.id); slot != kNoSlot) __builtin_prefetch(slots_.get() + slot, 1);
    pending_.push_back(Pending{s.id, order_++, op.id});
    std::push_heap(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) { return pending_after(a, b); });
  }
}

void DocRebuild::check_row_order(const Op& op, bool new_group) {
  // Within a key or an element, ops follow one another by id.
  if (!new_group && !id_order_.less(last_in_group_, op.id)) failed_ = true;
  last_in_group_ = op.id;
  if (!op.insert || op.key.is_map()) return;
  if (!seq_obj_ || *seq_obj_ != op.obj) {
    seq_obj_ = op.obj;
    seq_path_.clear();
  }
  // The element an insert follows is on the path to the element before it; the insert comes
  // after the later siblings' subtrees, and a sibling met before it must be greater.
  const ElemId after = op.key.elem();
  std::optional<OpId> sibling;
  while (!seq_path_.empty() && (after.is_head() || !(seq_path_.back() == after.id))) {
    sibling = seq_path_.back();
    seq_path_.pop_back();
  }
  if (!after.is_head() && seq_path_.empty()) failed_ = true;
  if (sibling && !id_order_.less(op.id, *sibling)) failed_ = true;
  seq_path_.push_back(op.id);
}

const DocRebuild::Rec* DocRebuild::placed(OpId id) {
  const std::uint64_t s = slot_of(id);
  if (s == kNoSlot || !present_[s]) return nullptr;
  return &slots_[s];
}

CheckedOp DocRebuild::checked(const Rec& r, OpId id, OpId& lone) const {
  CheckedOp c;
  c.id = id;
  c.obj = ObjId{r.obj};
  c.insert = r.insert();
  c.action = static_cast<Action>(r.action);
  c.map_key = r.map_key();
  if (c.map_key) c.key = text(r.key_str);
  else c.elem = ElemId{r.key_elem};
  if (r.lone_pred()) {
    lone = pred(r, 0);
    c.pred = std::span<const OpId>(&lone, 1);
  } else if (r.pred_count > 0) {
    c.pred = std::span<const OpId>(preds_.data() + r.pred_begin, r.pred_count);
  }
  return c;
}

bool DocRebuild::ops_as_received(std::size_t i, std::span<const Rec> ops) {
  // The objects and elements ops may name: those of any change here, as the intake takes a
  // batch's own with the document's.
  struct Names {
    DocRebuild& r;
    std::optional<ObjType> type(const ObjId& obj) {
      if (obj.id.is_zero()) return ObjType::Map;
      const Rec* made = r.placed(obj.id);
      if (!made) return std::nullopt;
      return made_obj_type(static_cast<Action>(made->action));
    }
    bool elem_in(const ObjId& obj, const ElemId& e) {
      const Rec* at = r.placed(e.id);
      return at && at->insert() && at->obj == obj.id;
    }
  } names{*this};
  const auto actor = static_cast<std::uint32_t>(rows_->rows[i].actor);
  for (std::size_t k = 0; k < ops.size(); ++k) {
    // A change's ops take consecutive counters from its start.
    const Rec& r = ops[k];
    const OpId id{static_cast<std::uint32_t>(start_[i] + k), actor};
    OpId lone;
    const CheckedOp op = checked(r, id, lone);
    if (check_op(op, names, id_order_)) return false;
    for (const OpId& p : op.pred) {
      const Rec* before = placed(p);
      if (!before) return false;
      OpId unused;
      if (check_pred(checked(*before, p, unused), op)) return false;
    }
  }
  return true;
}

// One op's columns, each a single value: a literal run of one (or one boolean run), as the
// column encoders write them; a column holding only a null or false is left out. Written in
// place into room made for their longest form (a number takes at most 10 bytes).
template <class Add>
std::span<const std::uint8_t> DocRebuild::encode_single(const Rec& op, std::uint64_t slot, Add&& add) {
  const std::string_view key = op.map_key() ? text(op.key_str) : std::string_view();
  const std::string_view mark = op.has_mark() ? text(mark_names_.at(slot)) : std::string_view();
  std::uint8_t* const base = room(single_, 14 * 11 + key.size() + op.raw_len() + mark.size());
  BodyWriter w{base};
  const auto column = [&](std::uint32_t spec, const std::uint8_t* start) {
    add(spec, storage::ByteRange{static_cast<std::size_t>(start - base), static_cast<std::size_t>(w.at - base)});
  };
  auto literal = [&](std::uint32_t spec, std::uint64_t v) {
    const std::uint8_t* start = w.at;
    *w.at++ = 0x7f;
    w.uleb(v);
    column(spec, start);
  };
  auto literal_signed = [&](std::uint32_t spec, std::int64_t v) {
    const std::uint8_t* start = w.at;
    *w.at++ = 0x7f;
    w.sleb(v);
    column(spec, start);
  };
  auto literal_text = [&](std::uint32_t spec, std::string_view t) {
    const std::uint8_t* start = w.at;
    *w.at++ = 0x7f;
    w.uleb(t.size());
    w.bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
    column(spec, start);
  };
  auto boolean = [&](std::uint32_t spec, bool b, bool force) {
    const std::uint8_t* start = w.at;
    if (b) {
      *w.at++ = 0;
      *w.at++ = 1;
    } else if (force) {
      *w.at++ = 1;
    }
    column(spec, start);
  };
  if (op.obj.counter != 0) {
    literal(spec::kObjActor, local(op.obj.actor));
    literal(spec::kObjCounter, op.obj.counter);
  }
  if (op.map_key()) {
    literal_text(spec::kKeyString, key);
  } else {
    if (op.key_elem.counter != 0) literal(spec::kKeyActor, local(op.key_elem.actor));
    literal_signed(spec::kKeyCounter, op.key_elem.counter);
  }
  boolean(spec::kInsert, op.insert(), true);
  literal(spec::kAction, op.action);
  literal(spec::kValueMeta, op.meta);
  const std::uint8_t* raw_start = w.at;
  if (op.raw_len() > 0) w.bytes(std::span<const std::uint8_t>(values_).subspan(op.raw_at, op.raw_len()));
  column(spec::kValue, raw_start);
  literal(spec::kPredGroup, op.pred_count);
  if (op.pred_count == 1) {
    const OpId p = pred(op, 0);
    literal(spec::kPredActor, local(p.actor));
    literal_signed(spec::kPredCounter, p.counter);
  }
  boolean(spec::kExpand, op.expand(), false);
  if (op.has_mark()) literal_text(spec::kMarkName, mark);
  return {base, static_cast<std::size_t>(w.at - base)};
}

std::optional<std::span<const std::uint8_t>> DocRebuild::encode_change(std::size_t i,
                                                                       const std::vector<ActorId>& actors,
                                                                       std::span<const ChangeHash> hashes) {
  using encoding::encode_items;
  const storage::ChangeRowView& row = rows_->rows[i];
  const std::span<const std::uint64_t> deps = rows_->deps_of(row);
  // Every op of the change must have been placed before its record is read.
  for (std::uint64_t s = base_[i]; s < base_[i + 1]; ++s)
    if (!present_[s]) return std::nullopt;
  const std::span<const Rec> ops(slots_.get() + base_[i], slots_.get() + base_[i + 1]);
  const auto own = static_cast<std::size_t>(row.actor);
  // A document of one actor numbers every actor of a change 0, its own: nothing to map.
  one_actor_ = actors.size() == 1;
  if (!one_actor_) mapper_.reset(actors.size());
  for (const Rec& op : ops) {
    // What a change's bytes cannot carry is left to the collector to name.
    if (op.action > 7) return std::nullopt;
    if (op.action == static_cast<std::uint8_t>(Action::Increment) && !op.int_value()) return std::nullopt;
    if (one_actor_) continue;
    if (op.obj.counter != 0) mapper_.mark(op.obj.actor);
    if (!op.map_key() && op.key_elem.counter != 0) mapper_.mark(op.key_elem.actor);
    for (std::uint32_t k = 0; k < op.pred_count; ++k) mapper_.mark(pred(op, k).actor);
  }
  if (!one_actor_) mapper_.finish(own);
  if (checks_ && !ops_as_received(i, ops)) return std::nullopt;
  const std::vector<std::size_t>& others = one_actor_ ? no_others_ : mapper_.others();
  if (row.message && !row.message->empty() &&
      utf8_fault(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(row.message->data()),
                                               row.message->size())))
    return std::nullopt;

  // The op columns, each encoded as a change's own writer encodes it.
  // Left uninitialised: only the first n entries are written and read.
  struct Column {
    std::uint32_t spec;
    std::size_t len;
  };
  std::array<Column, 14> dir;
  std::size_t n = 0;
  auto add = [&](std::uint32_t s, storage::ByteRange r) {
    if (!r.empty()) dir[n++] = Column{s, r.len()};
  };
  std::span<const std::uint8_t> columns;
  if (ops.size() == 1 && ops[0].pred_count <= 1) {
    columns = encode_single(ops[0], base_[i], add);
  } else if (!ops.empty()) {
    columns_.clear();
    auto& f = feeds_;
    f.start();
    // One pass feeds every run-length column; the booleans and the value bytes are written
    // in their places below.
    std::uint64_t key_previous = 0, pred_previous = 0;
    const auto delta = [](std::uint64_t x, std::uint64_t& running) {
      const auto diff = static_cast<std::int64_t>(x - running);
      running = x;
      return diff;
    };
    for (std::size_t k = 0; k < ops.size(); ++k) {
      const Rec& op = ops[k];
      if (op.obj.counter == 0) {
        f.obj_actor.push_null();
        f.obj_counter.push_null();
      } else {
        f.obj_actor.push(local(op.obj.actor));
        f.obj_counter.push(op.obj.counter);
      }
      if (op.map_key()) {
        f.key_actor.push_null();
        f.key_counter.push_null();
        f.key_str.push(text(op.key_str));
      } else {
        if (op.key_elem.counter != 0) f.key_actor.push(local(op.key_elem.actor));
        else f.key_actor.push_null();
        f.key_counter.push(delta(op.key_elem.counter, key_previous));
        f.key_str.push_null();
      }
      f.action.push(op.action);
      f.meta.push(op.meta);
      f.pred_group.push(op.pred_count);
      for (std::uint32_t j = 0; j < op.pred_count; ++j) {
        const OpId p = pred(op, j);
        f.pred_actor.push(local(p.actor));
        f.pred_counter.push(delta(p.counter, pred_previous));
      }
      if (op.has_mark()) f.mark.push(text(mark_names_.at(base_[i] + k)));
      else f.mark.push_null();
    }
    const auto obj_actor = f.obj_actor.finish(columns_);
    const auto obj_counter = f.obj_counter.finish(columns_);
    if (!obj_actor.empty() && !obj_counter.empty()) {
      add(spec::kObjActor, obj_actor);
      add(spec::kObjCounter, obj_counter);
    }
    add(spec::kKeyActor, f.key_actor.finish(columns_));
    add(spec::kKeyCounter, f.key_counter.finish(columns_));
    add(spec::kKeyString, f.key_str.finish(columns_));
    add(spec::kInsert, encode_items<encoding::BooleanColumn, storage::ByteRange>(
                           columns_, ops, [](const Rec& op) { return op.insert(); }, true));
    add(spec::kAction, f.action.finish(columns_));
    add(spec::kValueMeta, f.meta.finish(columns_));
    // The value bytes, sized first and copied in: inserting op by op went through the
    // vector's general insert for every op with bytes.
    const std::size_t raw_start = columns_.size();
    std::size_t raw_total = 0;
    for (const Rec& op : ops) raw_total += op.raw_len();
    columns_.resize(raw_start + raw_total);
    std::uint8_t* raw = columns_.data() + raw_start;
    for (const Rec& op : ops) {
      if (op.raw_len() == 0) continue;
      std::memcpy(raw, values_.data() + op.raw_at, op.raw_len());
      raw += op.raw_len();
    }
    add(spec::kValue, storage::ByteRange{raw_start, columns_.size()});
    add(spec::kPredGroup, f.pred_group.finish(columns_));
    add(spec::kPredActor, f.pred_actor.finish(columns_));
    add(spec::kPredCounter, f.pred_counter.finish(columns_));
    add(spec::kExpand, encode_items<encoding::BooleanColumn, storage::ByteRange>(
                           columns_, ops, [](const Rec& op) { return op.expand(); }));
    add(spec::kMarkName, f.mark.finish(columns_));
    columns = columns_;
  }

  // The body, laid out as every change of the engine lays it out: sized once for its longest
  // form (a number takes at most 10 bytes) and written in place.
  const std::string_view message = row.message.value_or(std::string_view());
  std::size_t bound = 10 + 32 * deps.size() + 10 + actors[own].size() + 4 * 10 + message.size() + 10 + 10 +
                      2 * 10 * n + columns.size() + row.extra.size();
  for (std::size_t a : others) bound += 10 + actors[a].size();
  std::uint8_t* const start = room(body_, bound);
  BodyWriter w{start};
  w.uleb(deps.size());
  for (std::uint64_t d : deps) w.bytes(hashes[d].bytes);
  w.uleb(actors[own].size());
  w.bytes(actors[own].to_bytes());
  w.uleb(row.seq);
  w.uleb(start_[i]);
  w.sleb(row.timestamp);
  w.uleb(message.size());
  w.bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  w.uleb(others.size());
  for (std::size_t a : others) {
    w.uleb(actors[a].size());
    w.bytes(actors[a].to_bytes());
  }
  w.uleb(n);
  for (std::size_t k = 0; k < n; ++k) {
    w.uleb(dir[k].spec);
    w.uleb(dir[k].len);
  }
  w.bytes(columns);
  w.bytes(row.extra);
  return std::span<const std::uint8_t>(start, static_cast<std::size_t>(w.at - start));
}

std::optional<DocRebuilt> DocRebuild::finish(const std::vector<ActorId>& actors) {
  flush_group();
  if (failed_) return std::nullopt;
  const std::size_t num_rows = rows_->size();
  // The ops of a change and their predecessors were placed in key order, not change order:
  // they are fetched a few changes ahead of their encoding.
  constexpr std::size_t kAhead = 4;
  const auto fetch = [&](std::size_t i) {
    if (i + 2 * kAhead < num_rows) __builtin_prefetch(slots_.get() + base_[i + 2 * kAhead]);
    if (i + kAhead >= num_rows) return;
    for (std::uint64_t s = base_[i + kAhead]; s < base_[i + kAhead + 1] && s < base_[i + kAhead] + 4; ++s) {
      const Rec& r = slots_[s];
      if (present_[s] && r.pred_count > 0 && !r.lone_pred()) __builtin_prefetch(preds_.data() + r.pred_begin);
    }
  };
  // Each change is encoded and hashed as the graph takes its row: its deps' hashes are the
  // graph's already.
  const auto row_at = [&](std::size_t i, std::span<const ChangeHash> hashes, ChangeGraph::Row& node) {
    fetch(i);
    const auto body = encode_change(i, actors, hashes);
    if (!body) return false;
    const storage::ChangeRowView& row = rows_->rows[i];
    node.hash = ChangeHash{storage::chunk_checksum(static_cast<std::uint8_t>(storage::ChunkType::Change), *body)};
    node.actor = static_cast<std::uint32_t>(row.actor);
    node.seq = row.seq;
    node.max_op = row.max_op;
    node.num_ops = base_[i + 1] - base_[i];
    node.timestamp = row.timestamp;
    // A change reads an empty message back as none.
    if (row.message && !row.message->empty()) node.message = *row.message;
    else node.message.reset();
    node.extra_bytes = row.extra;
    node.deps = rows_->deps_of(row);
    return true;
  };
  auto graph = ChangeGraph::from_rows(num_rows, row_at, rows_->deps.size(), actors.size());
  if (!graph) return std::nullopt;
  std::vector<ChangeHash> heads = graph->heads_vec();
  return DocRebuilt{std::move(*graph), std::move(heads), max_op_};
}

}  // namespace plait::op_set2
