#pragma once
// A hook that keeps a diff's script as changes, those with nothing kept between them made one.

#include <vector>

#include "plait/engine/text_diff/change.h"
#include "plait/engine/text_diff/myers.h"

namespace plait::text_diff {

class ChangeCollector : public DiffHook {
 public:
  std::vector<Change> changes;

  DiffResult equal(std::size_t, std::size_t, std::size_t) override { return {}; }
  DiffResult remove(std::size_t old_index, std::size_t old_len, std::size_t new_index) override;
  DiffResult insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) override;

 private:
  Change& at(std::size_t old_index, std::size_t new_index);
};

// Plays collected changes back to a hook from old unit o and new unit n on, with the kept units
// between them; moves o and n past the last.
DiffResult replay(DiffHook& hook, const std::vector<Change>& changes, std::size_t& o, std::size_t& n);

}  // namespace plait::text_diff
