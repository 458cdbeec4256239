/*
 * Joins a diff's separate removals and insertions into changes, and plays changes back to a hook
 * as such calls.
 */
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

// A call joins the last change only where it starts at that change's end on both sides: insert(5,
// 7, 2) then remove(5, 3, 9) makes one change, 3 units at 5 out for 2 at 7.
Change& ChangeCollector::at(std::size_t old_index, std::size_t new_index) {
  if (changes.empty() || changes.back().old_end() != old_index || changes.back().new_end() != new_index)
    changes.push_back({.old_start = old_index, .new_start = new_index});
  return changes.back();
}

DiffResult replay(DiffHook& hook, const std::vector<Change>& changes, std::size_t& o, std::size_t& n) {
  for (const Change& c : changes) {
    if (c.old_start > o) {
      if (auto done = hook.equal(o, n, c.old_start - o); !done) return done;
    }
    if (c.new_len > 0) {
      if (auto done = hook.insert(c.old_start, c.new_start, c.new_len); !done) return done;
    }
    // The insertion has gone first, so the removal is placed after it, at new_end().
    if (c.old_len > 0) {
      if (auto done = hook.remove(c.old_start, c.old_len, c.new_end()); !done) return done;
    }
    o = c.old_end();
    n = c.new_end();
  }
  return {};
}

}  // namespace plait::text_diff
