#pragma once

#include <cstdlib>

namespace inkslate::test {

// The seeds a run of a merge property takes: INKSLATE_MERGE_SEED=N runs seed N alone and writes
// it out, passing or not; INKSLATE_MERGE_SEEDS=count runs seeds 0 to count - 1 (by hand, for
// many), from INKSLATE_MERGE_FIRST where set (to split a long run into parts run side by side);
// otherwise the few that CI runs.
struct MergeSeeds {
    unsigned first = 0;
    unsigned count = 0;
    bool one = false;

    static MergeSeeds fromEnvironment(unsigned ciCount) {
        if (const char* one = std::getenv("INKSLATE_MERGE_SEED"); one && *one) {
            return {static_cast<unsigned>(std::strtoul(one, nullptr, 10)), 1, true};
        }
        if (const char* count = std::getenv("INKSLATE_MERGE_SEEDS"); count && *count) {
            const char* first = std::getenv("INKSLATE_MERGE_FIRST");
            return {first && *first ? static_cast<unsigned>(std::strtoul(first, nullptr, 10)) : 0,
                    static_cast<unsigned>(std::strtoul(count, nullptr, 10)), false};
        }
        return {0, ciCount, false};
    }
};

}  // namespace inkslate::test
