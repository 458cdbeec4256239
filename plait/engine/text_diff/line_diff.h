#pragma once
// A diff by lines first, then by units inside the runs of lines that differ. A diff by units
// alone matches units wherever that makes the script shortest: where lines read alike (list
// items, headings, "line 12 typed on 0"), removing one line and adding another turns into a few
// letters changed across both, and a peer's concurrent edit of those lines then merges into
// pieces of lines. Diffed by lines, a line added or removed whole is added or removed whole;
// inside the lines that changed, units are diffed as before.

#include "plait/engine/text_diff/myers.h"

namespace plait::text_diff {

// Diffs old_units against new_units, both whole, within step_budget of their lengths: the lines
// first (with at most half the steps), then each run of changed lines, each run with a share of
// the steps left in proportion to its size. Lines that only a guess could pair (edits dense
// among many equal lines) are left to a diff of the units alone. The hook hears the script
// left to right, as from myers_diff_start.
DiffResult diff_by_lines(DiffHook& hook, const Units& old_units, const Units& new_units);

}  // namespace plait::text_diff
