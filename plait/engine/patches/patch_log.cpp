#include "plait/engine/patches/patch_log.h"

#include <string>

namespace plait::patches {

void PatchLog::delete_map(const ObjId& obj, std::string_view key) {
  push(obj, event::DeleteMap{std::string(key)});
}

void PatchLog::delete_seq(const ObjId& obj, std::size_t index, std::size_t num) {
  push(obj, event::DeleteSeq{index, num});
}

void PatchLog::flag_conflict(const ObjId& obj, const Prop& prop) {
  if (prop.is_map())
    flag_conflict_map(obj, prop.key());
  else
    push(obj, event::FlagConflictSeq{prop.index()});
}

void PatchLog::flag_conflict_map(const ObjId& obj, std::string_view key) {
  push(obj, event::FlagConflictMap{std::string(key)});
}

void PatchLog::increment_map(const ObjId& obj, std::string_view key, std::int64_t n, OpId id) {
  push(obj, event::IncrementMap{std::string(key), n, id});
}

void PatchLog::increment_seq(const ObjId& obj, std::size_t index, std::int64_t n, OpId id) {
  push(obj, event::IncrementSeq{index, n, id});
}

void PatchLog::put_map(const ObjId& obj, std::string_view key, Value value, OpId id,
                       bool conflict, bool expose) {
  if (expose && value.is_object()) expose_.insert(ObjId{id});
  push(obj, event::PutMap{std::string(key), std::move(value), id, conflict});
}

void PatchLog::put_seq(const ObjId& obj, std::size_t index, Value value, OpId id, bool conflict,
                       bool expose) {
  if (expose && value.is_object()) expose_.insert(ObjId{id});
  push(obj, event::PutSeq{index, std::move(value), id, conflict});
}

void PatchLog::insert(const ObjId& obj, std::size_t index, Value value, OpId id, bool conflict,
                      bool expose) {
  if (expose && value.is_object()) expose_.insert(ObjId{id});
  push(obj, event::Insert{index, std::move(value), id, conflict});
}

void PatchLog::splice(const ObjId& obj, std::size_t index, std::string text,
                      const SharedMarkSet& marks) {
  std::vector<MarkData> m;
  if (marks)
    for (const auto& [name, value] : *marks) m.push_back(MarkData{name, value});
  push(obj, event::Splice{index, std::move(text), std::move(m)});
}

void PatchLog::mark(const ObjId& obj, std::size_t index, std::size_t len, const MarkSet& marks) {
  std::vector<marks::Mark> ranges;
  for (const auto& [name, value] : marks) ranges.push_back(marks::Mark{index, index + len, name, value});
  if (!events_.empty() && events_.back().first == obj) {
    if (auto* last = std::get_if<event::Mark>(&events_.back().second.v)) {
      last->marks.insert(last->marks.end(), ranges.begin(), ranges.end());
      return;
    }
  }
  push(obj, event::Mark{std::move(ranges)});
}

}  // namespace plait::patches
