#pragma once
// OpSet::insert: writing a run of op records into every column at one row. Included by
// op_set.h; the record type is TxOp or ChangeOp.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "plait/engine/op_set2/column_edit.h"
#include "plait/engine/op_set2/tx_run.h"
#include "strata/check.h"

namespace plait::op_set2 {

// The column items of a run of records (deletes skipped), in the order of the columns.
struct RowItems {
  std::vector<std::optional<strata::ActorIdx>> id_actor, obj_actor, key_actor, succ_actor;
  std::vector<std::optional<std::int64_t>> id_ctr, key_ctr, succ_ctr, inc;
  std::vector<std::optional<std::uint64_t>> obj_ctr, succ_count, text;
  std::vector<std::optional<std::string_view>> key_str, mark_name;
  std::vector<std::optional<bool>> insert, expand, top, visible;
  std::vector<std::optional<strata::Action>> action;
  std::vector<std::optional<strata::ValueMeta>> meta;
  std::vector<std::uint8_t> raw;                          // every row's value bytes, in row order
  std::vector<std::pair<std::size_t, std::size_t>> raw_at;  // the non-empty ones' ranges in raw
  std::vector<std::optional<strata::Bytes>> values;        // the non-empty raw values, viewing raw
  std::vector<std::optional<MarkIndexEntry>> marks;

  template <class Record>
  void add(const Record& op, TextEncoding enc) {
    if constexpr (requires { op.run; }) {
      if (op.run) {
        for (std::size_t i = 0; i < op.run->size(); ++i) add(op.run->op(i), enc);
        return;
      }
    }
    id_actor.emplace_back(op.id.actor_idx());
    id_ctr.emplace_back(op.id.counter);
    if (op.obj.is_root()) {
      obj_actor.emplace_back();
      obj_ctr.emplace_back();
    } else {
      obj_actor.emplace_back(op.obj.id.actor_idx());
      obj_ctr.emplace_back(op.obj.id.counter);
    }
    if (const auto* k = std::get_if<std::string>(&op.key)) {
      key_actor.emplace_back();
      key_ctr.emplace_back();
      key_str.emplace_back(*k);
    } else {
      const ElemId e = std::get<ElemId>(op.key);
      if (e.is_head()) {
        key_actor.emplace_back();
      } else {
        key_actor.emplace_back(e.id.actor_idx());
      }
      key_ctr.emplace_back(e.id.counter);
      key_str.emplace_back();
    }
    insert.emplace_back(op.insert);
    action.emplace_back(op.action);
    expand.emplace_back(op.expand);
    if (op.mark_name) {
      mark_name.emplace_back(*op.mark_name);
    } else {
      mark_name.emplace_back();
    }
    meta.emplace_back(op.value.meta());
    const std::size_t raw_start = raw.size();
    op.value.encode_raw(raw);
    if (raw.size() > raw_start) raw_at.emplace_back(raw_start, raw.size());
    const auto& succ = op.succ();
    succ_count.emplace_back(succ.size());
    for (const SuccEntry& s : succ) {
      succ_actor.emplace_back(s.id.actor_idx());
      succ_ctr.emplace_back(s.id.counter);
      inc.emplace_back(s.inc);
    }
    marks.push_back(op.mark_index());
    const bool wins = op.top();
    text.emplace_back(wins ? std::optional<std::uint64_t>(op.width(true, enc)) : std::nullopt);
    top.emplace_back(wins);
    visible.emplace_back(op.visible());
  }

  // The items of ops, in place of what the lists held (their memory is kept for the next use).
  template <class Record>
  void fill(std::span<const Record> ops, TextEncoding enc) {
    for_each_list([](auto& list) { list.clear(); });
    for (const Record& op : ops)
      if (op.action != Action::Delete) add(op, enc);
    view_values();
  }

  // The values, once every op is added (they view raw, which must no longer grow).
  void view_values() {
    for (const auto& [start, end] : raw_at) values.emplace_back(strata::Bytes(raw.data() + start, end - start));
  }

  template <class Record>
  static RowItems of(std::span<const Record> ops, TextEncoding enc) {
    RowItems items;
    items.fill(ops, enc);
    return items;
  }

  template <class F>
  void for_each_list(F f) {
    f(id_actor), f(obj_actor), f(key_actor), f(succ_actor), f(id_ctr), f(key_ctr), f(succ_ctr), f(inc);
    f(obj_ctr), f(succ_count), f(text), f(key_str), f(mark_name), f(insert), f(expand), f(top), f(visible);
    f(action), f(meta), f(raw), f(raw_at), f(values), f(marks);
  }

  std::uint64_t rows() const { return id_actor.size(); }
};

// The items of one row, each column's as a list of one.
template <class T>
using OneItem = std::array<std::optional<T>, 1>;

// One op without successors or a mark entry (a typed character, the commonest insert): every
// column takes its item straight from the record, with no lists filled first.
template <class Record>
void OpSet::insert_one(std::uint64_t pos, const Record& op) {
  using strata::ActorIdx;
  cols_.id_actor.splice(pos, 0, OneItem<ActorIdx>{op.id.actor_idx()});
  cols_.id_ctr.splice(pos, 0, OneItem<std::int64_t>{op.id.counter});
  if (op.obj.is_root()) {
    cols_.obj_actor.splice(pos, 0, OneItem<ActorIdx>{});
    cols_.obj_ctr.splice(pos, 0, OneItem<std::uint64_t>{});
  } else {
    cols_.obj_actor.splice(pos, 0, OneItem<ActorIdx>{op.obj.id.actor_idx()});
    cols_.obj_ctr.splice(pos, 0, OneItem<std::uint64_t>{op.obj.id.counter});
  }
  if (const auto* k = std::get_if<std::string>(&op.key)) {
    cols_.key_actor.splice(pos, 0, OneItem<ActorIdx>{});
    cols_.key_ctr.splice(pos, 0, OneItem<std::int64_t>{});
    cols_.key_str.splice(pos, 0, OneItem<std::string_view>{std::string_view(*k)});
  } else {
    const ElemId e = std::get<ElemId>(op.key);
    cols_.key_actor.splice(pos, 0, e.is_head() ? OneItem<ActorIdx>{} : OneItem<ActorIdx>{e.id.actor_idx()});
    cols_.key_ctr.splice(pos, 0, OneItem<std::int64_t>{e.id.counter});
    cols_.key_str.splice(pos, 0, OneItem<std::string_view>{});
  }
  cols_.insert.splice(pos, 0, OneItem<bool>{op.insert});
  cols_.action.splice(pos, 0, OneItem<strata::Action>{op.action});
  cols_.expand.splice(pos, 0, OneItem<bool>{op.expand});
  cols_.mark_name.splice(pos, 0, op.mark_name ? OneItem<std::string_view>{std::string_view(*op.mark_name)}
                                              : OneItem<std::string_view>{});
  const std::uint64_t value_at = cols_.value_meta.splice(pos, 0, OneItem<strata::ValueMeta>{op.value.meta()});
  // A string's or byte value's stored bytes are its own; a number's are encoded first.
  strata::Bytes raw;
  static thread_local std::vector<std::uint8_t> encoded;
  if (op.value.is(ScalarKind::Str) || op.value.is(ScalarKind::Bytes) || op.value.is(ScalarKind::Unknown)) {
    raw = op.value.as_bytes();
  } else {
    encoded.clear();
    op.value.encode_raw(encoded);
    raw = encoded;
  }
  if (!raw.empty()) cols_.value.splice(value_at, 0, OneItem<strata::Bytes>{raw});
  cols_.succ_count.splice(pos, 0, OneItem<std::uint64_t>{0});
  cols_.index.mark.insert_null(pos);
  const bool wins = op.top();
  cols_.index.text.splice(pos, 0, wins ? OneItem<std::uint64_t>{op.width(true, text_encoding_)} : OneItem<std::uint64_t>{});
  cols_.index.top.splice(pos, 0, OneItem<bool>{wins});
  cols_.index.visible.splice(pos, 0, OneItem<bool>{op.visible()});
}

template <class Record>
std::uint64_t OpSet::insert_ops(std::uint64_t pos, std::span<const Record> ops) {
  STRATA_CHECK(pos <= len(), "insert position beyond the rows");
  bool lone = ops.size() == 1 && ops[0].action != Action::Delete && ops[0].action != Action::Mark && ops[0].succ().empty();
  if constexpr (requires { ops[0].run; }) lone = lone && !ops[0].run;
  if (lone) {
    insert_one(pos, ops[0]);
    return 1;
  }
  // One typed character is one row: the lists are reused rather than allocated per insert.
  static thread_local RowItems scratch;
  RowItems& items = scratch;
  items.fill(ops, text_encoding_);
  const std::uint64_t added = items.rows();
  if (added == 0) return 0;
  cols_.id_actor.splice(pos, 0, items.id_actor);
  cols_.id_ctr.splice(pos, 0, items.id_ctr);
  cols_.obj_actor.splice(pos, 0, items.obj_actor);
  cols_.obj_ctr.splice(pos, 0, items.obj_ctr);
  cols_.key_actor.splice(pos, 0, items.key_actor);
  cols_.key_ctr.splice(pos, 0, items.key_ctr);
  cols_.key_str.splice(pos, 0, items.key_str);
  cols_.insert.splice(pos, 0, items.insert);
  cols_.action.splice(pos, 0, items.action);
  cols_.expand.splice(pos, 0, items.expand);
  cols_.mark_name.splice(pos, 0, items.mark_name);
  const std::uint64_t value_at = cols_.value_meta.splice(pos, 0, items.meta);
  cols_.value.splice(value_at, 0, items.values);
  const std::uint64_t succ_at = cols_.succ_count.splice(pos, 0, items.succ_count);
  if (!items.succ_actor.empty()) {  // new ops mostly have no successors
    cols_.succ_actor.splice(succ_at, 0, items.succ_actor);
    cols_.succ_ctr.splice(succ_at, 0, items.succ_ctr);
    cols_.index.inc.splice(succ_at, 0, items.inc);
  }
  cols_.index.mark.splice(pos, items.marks);
  cols_.index.text.splice(pos, 0, items.text);
  cols_.index.top.splice(pos, 0, items.top);
  cols_.index.visible.splice(pos, 0, items.visible);
  // A large insert's room goes back with it rather than staying with the thread.
  constexpr std::size_t kKeepRows = 4096;
  if (items.id_actor.capacity() > kKeepRows || items.succ_actor.capacity() > kKeepRows ||
      items.raw.capacity() > 16 * kKeepRows)
    items = RowItems();
  return added;
}

template <class Record>
std::uint64_t OpSet::insert_runs(std::span<const std::pair<std::uint64_t, std::span<const Record>>> runs) {
  drop_caret();
  // Every place is taken in the rows as they are, before any column changes. The items of all
  // runs go into one set of vectors; each run is a range of them.
  struct Run {
    std::uint64_t row = 0, value_at = 0, succ_at = 0;
    std::size_t rows_from = 0, rows_to = 0, values_from = 0, values_to = 0, succ_from = 0, succ_to = 0;
  };
  RowItems all;
  std::vector<Run> placed_runs;
  placed_runs.reserve(runs.size());
  // The places ascend, so the value and successor offsets before each are read by two forward
  // walks rather than a search per place.
  auto value_weight = cols_.value_meta.iter();
  auto succ_weight = cols_.succ_count.iter();
  for (const auto& [pos, ops] : runs) {
    STRATA_CHECK(pos <= len(), "insert position beyond the rows");
    STRATA_CHECK(placed_runs.empty() || placed_runs.back().row <= pos, "insert runs in row order");
    Run r;
    r.row = pos;
    value_weight.advance_to(pos);
    succ_weight.advance_to(pos);
    r.value_at = value_weight.acc();
    r.succ_at = succ_weight.acc();
    r.rows_from = all.id_actor.size();
    r.values_from = all.raw_at.size();
    r.succ_from = all.succ_actor.size();
    for (const Record& op : ops)
      if (op.action != Action::Delete) all.add(op, text_encoding_);
    r.rows_to = all.id_actor.size();
    r.values_to = all.raw_at.size();
    r.succ_to = all.succ_actor.size();
    placed_runs.push_back(r);
  }
  all.view_values();
  const std::uint64_t added = all.rows();
  auto each = [&]<class Col, class Item>(Col& col, std::uint64_t Run::*at, std::size_t Run::*from,
                                         std::size_t Run::*to, const std::vector<Item>& items) {
    std::vector<std::span<const Item>> spans;
    spans.reserve(placed_runs.size());
    for (const Run& r : placed_runs) spans.emplace_back(items.data() + r.*from, r.*to - r.*from);
    std::vector<std::pair<std::uint64_t, const std::span<const Item>*>> placed;
    placed.reserve(placed_runs.size());
    for (std::size_t i = 0; i < placed_runs.size(); ++i) placed.emplace_back(placed_runs[i].*at, &spans[i]);
    insert_runs_into(col, std::span<const std::pair<std::uint64_t, const std::span<const Item>*>>(placed));
  };
  constexpr auto row = &Run::row, value_at = &Run::value_at, succ_at = &Run::succ_at;
  constexpr auto rf = &Run::rows_from, rt = &Run::rows_to;
  each(cols_.id_actor, row, rf, rt, all.id_actor);
  each(cols_.id_ctr, row, rf, rt, all.id_ctr);
  each(cols_.obj_actor, row, rf, rt, all.obj_actor);
  each(cols_.obj_ctr, row, rf, rt, all.obj_ctr);
  each(cols_.key_actor, row, rf, rt, all.key_actor);
  each(cols_.key_ctr, row, rf, rt, all.key_ctr);
  each(cols_.key_str, row, rf, rt, all.key_str);
  each(cols_.insert, row, rf, rt, all.insert);
  each(cols_.action, row, rf, rt, all.action);
  each(cols_.expand, row, rf, rt, all.expand);
  each(cols_.mark_name, row, rf, rt, all.mark_name);
  each(cols_.value_meta, row, rf, rt, all.meta);
  each(cols_.value, value_at, &Run::values_from, &Run::values_to, all.values);
  each(cols_.succ_count, row, rf, rt, all.succ_count);
  each(cols_.succ_actor, succ_at, &Run::succ_from, &Run::succ_to, all.succ_actor);
  each(cols_.succ_ctr, succ_at, &Run::succ_from, &Run::succ_to, all.succ_ctr);
  each(cols_.index.inc, succ_at, &Run::succ_from, &Run::succ_to, all.inc);
  each(cols_.index.text, row, rf, rt, all.text);
  each(cols_.index.top, row, rf, rt, all.top);
  each(cols_.index.visible, row, rf, rt, all.visible);
  std::vector<std::vector<std::optional<MarkIndexEntry>>> marks_by_run;
  std::vector<std::pair<std::uint64_t, const std::vector<std::optional<MarkIndexEntry>>*>> marks;
  marks_by_run.reserve(placed_runs.size());
  marks.reserve(placed_runs.size());
  for (const Run& r : placed_runs) {
    marks_by_run.emplace_back(all.marks.begin() + static_cast<std::ptrdiff_t>(r.rows_from),
                              all.marks.begin() + static_cast<std::ptrdiff_t>(r.rows_to));
    marks.emplace_back(r.row, &marks_by_run.back());
  }
  cols_.index.mark.insert_runs(marks);
  for (const auto& [pos, ops] : runs)
    for (const Record& op : ops)
      if (auto info = op.obj_info()) obj_info_[ObjId{op.id}] = *info;
  return added;
}

// The items f(0) .. f(n - 1), made as a column's splice reads them (a pasted run's columns
// are mostly one value or a counter counting on, which need no list of their own).
template <class T, class F>
class GeneratedItems {
 public:
  GeneratedItems(std::size_t n, F f) : n_(n), f_(std::move(f)) {}

  class iterator {
   public:
    using value_type = std::optional<T>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using iterator_category = std::forward_iterator_tag;
    iterator() = default;
    iterator(const GeneratedItems* items, std::size_t i) : items_(items), i_(i) {}
    value_type operator*() const { return items_->f_(i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const GeneratedItems* items_ = nullptr;
    std::size_t i_ = 0;
  };

  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, n_); }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

 private:
  std::size_t n_;
  F f_;
};

template <class T, class F>
GeneratedItems<T, F> generated(std::size_t n, F f) {
  return GeneratedItems<T, F>(n, std::move(f));
}

inline std::uint64_t OpSet::insert_run(const TxRun& run, std::uint64_t pos) {
  using strata::ActorIdx;
  drop_caret();
  const std::size_t n = run.size();
  if (n == 0) return 0;
  const auto same = [n]<class T>(std::optional<T> v) { return generated<T>(n, [v](std::size_t) { return v; }); };
  cols_.id_actor.splice(pos, 0, same(std::optional<ActorIdx>(run.first.actor_idx())));
  const std::int64_t first = run.first.counter;
  cols_.id_ctr.splice(pos, 0, generated<std::int64_t>(n, [first](std::size_t i) {
                        return std::optional<std::int64_t>(first + static_cast<std::int64_t>(i));
                      }));
  if (run.obj.is_root()) {
    cols_.obj_actor.splice(pos, 0, same(std::optional<ActorIdx>()));
    cols_.obj_ctr.splice(pos, 0, same(std::optional<std::uint64_t>()));
  } else {
    cols_.obj_actor.splice(pos, 0, same(std::optional<ActorIdx>(run.obj.id.actor_idx())));
    cols_.obj_ctr.splice(pos, 0, same(std::optional<std::uint64_t>(run.obj.id.counter)));
  }
  const std::optional<ActorIdx> key_actor =
      run.key.is_head() ? std::nullopt : std::optional<ActorIdx>(run.key.id.actor_idx());
  cols_.key_actor.splice(pos, 0, generated<ActorIdx>(n, [&](std::size_t i) {
                           return i == 0 ? key_actor : std::optional<ActorIdx>(run.first.actor_idx());
                         }));
  const std::int64_t key_ctr = run.key.id.counter;
  cols_.key_ctr.splice(pos, 0, generated<std::int64_t>(n, [&](std::size_t i) {
                         return std::optional<std::int64_t>(i == 0 ? key_ctr : first + static_cast<std::int64_t>(i) - 1);
                       }));
  cols_.key_str.splice(pos, 0, same(std::optional<std::string_view>()));
  cols_.insert.splice(pos, 0, same(std::optional<bool>(true)));
  cols_.action.splice(pos, 0, same(std::optional<strata::Action>(Action::Set)));
  cols_.expand.splice(pos, 0, same(std::optional<bool>(false)));
  cols_.mark_name.splice(pos, 0, same(std::optional<std::string_view>()));
  const std::uint64_t value_at = cols_.value_meta.splice(pos, 0, generated<strata::ValueMeta>(n, [&](std::size_t i) {
    return std::optional<strata::ValueMeta>(ScalarValue::str(run.piece(i)).meta());
  }));
  // The value column holds one item per byte: the text goes in as it is, in pieces of about a
  // quarter slab rather than one per character. A slab is only ever cut between pieces, and a
  // value's bytes must lie in one slab, so each piece ends where an element does.
  constexpr std::size_t kPiece = strata::RawCursor::kSlabBytes / 4;
  const strata::Bytes text(*run.text);
  std::vector<std::uint32_t> cuts;
  cuts.reserve(text.size() / kPiece + 2);
  for (std::size_t at = 0; at < text.size();) {
    // The last element end within a piece's length of at; past it when one element is longer.
    const auto beyond = std::upper_bound(run.ends.begin(), run.ends.end(), at + kPiece);
    at = beyond != run.ends.begin() && *(beyond - 1) > at ? *(beyond - 1) : *beyond;
    cuts.push_back(static_cast<std::uint32_t>(at));
  }
  cols_.value.splice(value_at, 0, generated<strata::Bytes>(cuts.size(), [&](std::size_t i) {
                       const std::size_t from = i == 0 ? 0 : cuts[i - 1];
                       return std::optional<strata::Bytes>(text.subspan(from, cuts[i] - from));
                     }));
  cols_.succ_count.splice(pos, 0, same(std::optional<std::uint64_t>(0)));
  cols_.index.mark.splice_sparse(pos, n, {});
  cols_.index.text.splice(pos, 0, generated<std::uint64_t>(n, [&](std::size_t i) {
                            return std::optional<std::uint64_t>(run.width(i, text_encoding_));
                          }));
  cols_.index.top.splice(pos, 0, same(std::optional<bool>(true)));
  cols_.index.visible.splice(pos, 0, same(std::optional<bool>(true)));
  return n;
}

template <class Record>
std::uint64_t OpSet::insert(std::uint64_t pos, std::span<const Record> ops) {
  drop_caret();
  const std::uint64_t added = insert_ops(pos, ops);
  for (const Record& op : ops)
    if (auto info = op.obj_info()) obj_info_[ObjId{op.id}] = *info;
  return added;
}

}  // namespace plait::op_set2
