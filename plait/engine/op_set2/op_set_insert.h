#pragma once
// OpSet::insert: writing a run of op records into every column at one row. Included by
// op_set.h; the record type is TxOp or ChangeOp.

#include <optional>
#include <string_view>
#include <vector>

#include "strata/check.h"

namespace plait::op_set2 {

template <class Record>
std::uint64_t OpSet::insert_ops(std::uint64_t pos, std::span<const Record> ops) {
  STRATA_CHECK(pos <= len(), "insert position beyond the rows");
  using strata::ActorIdx;
  std::vector<std::optional<ActorIdx>> id_actor, obj_actor, key_actor, succ_actor;
  std::vector<std::optional<std::int64_t>> id_ctr, key_ctr, succ_ctr, inc;
  std::vector<std::optional<std::uint64_t>> obj_ctr, succ_count, text;
  std::vector<std::optional<std::string_view>> key_str, mark_name;
  std::vector<std::optional<bool>> insert, expand, top, visible;
  std::vector<std::optional<strata::Action>> action;
  std::vector<std::optional<strata::ValueMeta>> meta;
  std::vector<std::vector<std::uint8_t>> raw;
  std::vector<std::optional<MarkIndexEntry>> marks;
  for (const Record& op : ops) {
    if (op.action == Action::Delete) continue;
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
    raw.emplace_back();
    op.value.encode_raw(raw.back());
    const auto& succ = op.succ();
    succ_count.emplace_back(succ.size());
    for (const SuccEntry& s : succ) {
      succ_actor.emplace_back(s.id.actor_idx());
      succ_ctr.emplace_back(s.id.counter);
      inc.emplace_back(s.inc);
    }
    marks.push_back(op.mark_index());
    const bool vis = op.visible();
    text.emplace_back(vis ? std::optional<std::uint64_t>(op.width(true, text_encoding_))
                          : std::nullopt);
    top.emplace_back(op.top());
    visible.emplace_back(vis);
  }
  const std::uint64_t added = id_actor.size();
  if (added == 0) return 0;
  cols_.id_actor.splice(pos, 0, id_actor);
  cols_.id_ctr.splice(pos, 0, id_ctr);
  cols_.obj_actor.splice(pos, 0, obj_actor);
  cols_.obj_ctr.splice(pos, 0, obj_ctr);
  cols_.key_actor.splice(pos, 0, key_actor);
  cols_.key_ctr.splice(pos, 0, key_ctr);
  cols_.key_str.splice(pos, 0, key_str);
  cols_.insert.splice(pos, 0, insert);
  cols_.action.splice(pos, 0, action);
  cols_.expand.splice(pos, 0, expand);
  cols_.mark_name.splice(pos, 0, mark_name);
  const std::uint64_t value_at = cols_.value_meta.splice(pos, 0, meta);
  std::vector<std::optional<strata::Bytes>> values;
  for (const auto& r : raw)
    if (!r.empty()) values.emplace_back(strata::Bytes(r));
  cols_.value.splice(value_at, 0, values);
  const std::uint64_t succ_at = cols_.succ_count.splice(pos, 0, succ_count);
  cols_.succ_actor.splice(succ_at, 0, succ_actor);
  cols_.succ_ctr.splice(succ_at, 0, succ_ctr);
  cols_.index.inc.splice(succ_at, 0, inc);
  cols_.index.mark.splice(pos, marks);
  cols_.index.text.splice(pos, 0, text);
  cols_.index.top.splice(pos, 0, top);
  cols_.index.visible.splice(pos, 0, visible);
  return added;
}

template <class Record>
std::uint64_t OpSet::insert(std::uint64_t pos, std::span<const Record> ops) {
  const std::uint64_t added = insert_ops(pos, ops);
  for (const Record& op : ops)
    if (auto info = op.obj_info()) obj_info_[ObjId{op.id}] = *info;
  return added;
}

}  // namespace plait::op_set2
