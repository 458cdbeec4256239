#pragma once

#include <string>
#include <vector>

#include "sync/merge/MergeState.h"

namespace inkslate {

// The merged lines, region by region: git's text where it is clean (with the moves found put in
// and the spare copies of git's changes), and each conflict merged by ConflictMerge over what
// each side wrote there; then those lines as one text.
struct MergeOutput {
    static void emitRegions(MergeState& m, const std::vector<MergeState::Region>& regions);
    // The lines put together; a line without its line end that another follows takes one.
    static std::string text(const MergeState& m);
};

}  // namespace inkslate
