#pragma once
// Myers' O(ND) diff in linear space over sequences of text units. The script reaches the hook
// run by run, strictly from left to right, so a hook that edits in place can keep one running
// position. A shortest script costs the square of the edit distance to find, so the diff has a
// budget of steps in proportion to the texts. A part too long to search whole within its share
// is cut into smaller parts, first at lines both sides hold once, else at stretches of a few
// dozen units both sides hold once, else where the search got from either end; only a part
// whose share ran out before any cut is replaced whole. The script
// always turns old into new: shortest while the search fits, and past that still in
// proportion to the edit, so what stays keeps its units.

#include <cstddef>
#include <string_view>
#include <vector>

#include "plait/engine/error.h"
#include "plait/engine/text_diff/utils.h"
#include "strata/expected.h"

namespace plait::text_diff {

using Units = std::vector<std::string_view>;
using DiffResult = strata::expected<void, PlaitError>;

// Receives the script. The first error ends the diff at once: no further call is made.
class DiffHook {
 public:
  virtual ~DiffHook() = default;
  // len units at old[old_index] equal those at new[new_index].
  virtual DiffResult equal(std::size_t old_index, std::size_t new_index, std::size_t len) = 0;
  // old_len units at old[old_index] go; new_index is where this happens in new.
  virtual DiffResult remove(std::size_t old_index, std::size_t old_len, std::size_t new_index) = 0;
  // new_len units at new[new_index] come in at old_index of old.
  virtual DiffResult insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) = 0;
};

// A half-open range of unit indexes.
struct UnitRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t len() const { return end > start ? end - start : 0; }
};

// ceil((n + m) / 2) + 1: the fronts' reach for the whole problem.
std::size_t max_d(std::size_t n, std::size_t m);

// Search steps a diff of n and m units may take (a front entry visited, a unit compared, a unit
// read for its line): enough for a shortest script of every edit people make by hand, and for
// tens of thousands of scattered changes cut into parts.
std::size_t step_budget(std::size_t n, std::size_t m);

// Diffs old[old_range] against new[new_range] within step_budget of their lengths.
DiffResult myers_diff_start(DiffHook& hook, const Units& old_units, UnitRange old_range, const Units& new_units,
                            UnitRange new_range);

// The same within the given steps; those it leaves unspent stay in steps.
DiffResult myers_diff_within(DiffHook& hook, const Units& old_units, UnitRange old_range, const Units& new_units,
                             UnitRange new_range, std::size_t& steps);

struct UnitIds;

// Diffs lines numbered whole (equal lines, equal numbers), ids.old_ids against ids.new_ids,
// within the given steps (those left unspent stay in steps); the hook hears indexes into them.
// A part that would have to be cut where its search got, or replaced whole, stops the diff and
// sets guessed: among many equal lines such a cut can pair lines far apart.
DiffResult myers_diff_lines(DiffHook& hook, UnitIds ids, std::size_t& steps, bool& guessed);

}  // namespace plait::text_diff
