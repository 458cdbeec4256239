#pragma once
// OpSet::insert: writing a run of op records into every column at one row. Included by
// op_set.h; the record type is TxOp or ChangeOp.

#include <optional>
#include <string_view>
#include <vector>

#include "plait/engine/op_set2/column_edit.h"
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
    const bool vis = op.visible();
    text.emplace_back(vis ? std::optional<std::uint64_t>(op.width(true, enc)) : std::nullopt);
    top.emplace_back(op.top());
    visible.emplace_back(vis);
  }

  // The items of ops, in place of what the lists held (their memory is kept for the next use).
  template <class Record>
  void fill(std::span<const Record> ops, TextEncoding enc) {
    for_each_list([](auto& list) { list.clear(); });
    for (const Record& op : ops)
      if (op.action != Action::Delete) add(op, enc);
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

template <class Record>
std::uint64_t OpSet::insert_ops(std::uint64_t pos, std::span<const Record> ops) {
  STRATA_CHECK(pos <= len(), "insert position beyond the rows");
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
  return added;
}

template <class Record>
std::uint64_t OpSet::insert_runs(std::span<const std::pair<std::uint64_t, std::span<const Record>>> runs) {
  caret_.reset();
  // Every place is taken in the rows as they are, before any column changes.
  std::vector<RowItems> items;
  std::vector<std::uint64_t> rows, value_at, succ_at;
  items.reserve(runs.size());
  std::uint64_t added = 0;
  for (const auto& [pos, ops] : runs) {
    STRATA_CHECK(pos <= len(), "insert position beyond the rows");
    STRATA_CHECK(rows.empty() || rows.back() <= pos, "insert runs in row order");
    items.push_back(RowItems::of(ops, text_encoding_));
    rows.push_back(pos);
    value_at.push_back(cols_.value_meta.acc_before(pos));
    succ_at.push_back(cols_.succ_count.acc_before(pos));
    added += items.back().rows();
  }
  auto each = [&]<class Col, class Items>(Col& col, const std::vector<std::uint64_t>& at,
                                          Items RowItems::*member) {
    std::vector<std::pair<std::uint64_t, const Items*>> placed;
    placed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) placed.emplace_back(at[i], &(items[i].*member));
    insert_runs_into(col, std::span<const std::pair<std::uint64_t, const Items*>>(placed));
  };
  each(cols_.id_actor, rows, &RowItems::id_actor);
  each(cols_.id_ctr, rows, &RowItems::id_ctr);
  each(cols_.obj_actor, rows, &RowItems::obj_actor);
  each(cols_.obj_ctr, rows, &RowItems::obj_ctr);
  each(cols_.key_actor, rows, &RowItems::key_actor);
  each(cols_.key_ctr, rows, &RowItems::key_ctr);
  each(cols_.key_str, rows, &RowItems::key_str);
  each(cols_.insert, rows, &RowItems::insert);
  each(cols_.action, rows, &RowItems::action);
  each(cols_.expand, rows, &RowItems::expand);
  each(cols_.mark_name, rows, &RowItems::mark_name);
  each(cols_.value_meta, rows, &RowItems::meta);
  each(cols_.value, value_at, &RowItems::values);
  each(cols_.succ_count, rows, &RowItems::succ_count);
  each(cols_.succ_actor, succ_at, &RowItems::succ_actor);
  each(cols_.succ_ctr, succ_at, &RowItems::succ_ctr);
  each(cols_.index.inc, succ_at, &RowItems::inc);
  each(cols_.index.text, rows, &RowItems::text);
  each(cols_.index.top, rows, &RowItems::top);
  each(cols_.index.visible, rows, &RowItems::visible);
  std::vector<std::pair<std::uint64_t, const std::vector<std::optional<MarkIndexEntry>>*>> marks;
  marks.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) marks.emplace_back(rows[i], &items[i].marks);
  cols_.index.mark.insert_runs(marks);
  for (const auto& [pos, ops] : runs)
    for (const Record& op : ops)
      if (auto info = op.obj_info()) obj_info_[ObjId{op.id}] = *info;
  return added;
}

template <class Record>
std::uint64_t OpSet::insert(std::uint64_t pos, std::span<const Record> ops) {
  caret_.reset();
  const std::uint64_t added = insert_ops(pos, ops);
  for (const Record& op : ops)
    if (auto info = op.obj_info()) obj_info_[ObjId{op.id}] = *info;
  return added;
}

}  // namespace plait::op_set2
