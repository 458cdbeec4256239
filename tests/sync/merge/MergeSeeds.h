#pragma once

#include <cstdlib>

namespace inkslate::test {

// The seeds a run of a merge property takes: INKSLATE_MERGE_SEED=N runs seed N alone and writes
// it out, passing or not; INKSLATE_MERGE_SEEDS=count runs seeds 0 to count - 1 (by hand, for
// many); otherwise the few that CI runs.
struct MergeSeeds {
    unsigned first = 0;
    unsigned count = 0;
    bool one = false;

    static MergeSeeds fromEnvironment(unsigned ciCount) {
        if (const char* one = std::getenv("INKSLATE_MERGE_SEED"); one && *one) {
            return {static_cast<unsigned>(std::strtoul(one, nullptr, 10)), 1, true};
        }
        if (const char* count = std::getenv("INKSLATE_MERGE_SEEDS"); count && *count) {
            return {0, static_cast<unsigned>(std::strtoul(count, nullptr, 10)), false};
        }
        return {0, ciCount, false};
    }
};

}  // namespace inkslate::test
