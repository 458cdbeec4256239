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

}  // namespace plait::patches
