#include "plait/engine/text_diff/change_collector.h"

namespace plait::text_diff {

DiffResult ChangeCollector::remove(std::size_t old_index, std::size_t old_len, std::size_t new_index) {
  at(old_index, new_index).old_len += old_len;
  return {};
}

DiffResult ChangeCollector::insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) {
  at(old_index, new_index).new_len += new_len;
  return {};
}

Change& ChangeCollector::at(std::size_t old_index, std::size_t new_index) {
  if (changes.empty() || changes.back().old_end() != old_index || changes.back().new_end() != new_index)
    changes.push_back({.old_start = old_index, .new_start = new_index});
  return changes.back();
}

}  // namespace plait::text_diff
