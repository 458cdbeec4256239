/*
 * Walks base and side in step and cuts a hunk between kept lines, whose side positions must
 * ascend.
 */
#include "sync/merge/Hunk.h"

#include "sync/merge/LineDiff.h"

namespace inkslate {

std::vector<Hunk> Hunk::of(const std::vector<std::int32_t>& kept, std::size_t sideSize) {
    std::vector<Hunk> hunks;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < kept.size() || j < sideSize) {
        if (i < kept.size() && kept[i] == static_cast<std::int32_t>(j)) {
            ++i;
            ++j;
            continue;
        }
        Hunk hunk{i, i, j, j};
        while (i < kept.size() && kept[i] == LineDiff::none) ++i;
        hunk.baseTo = i;
        // With kept {0, 2} and three side lines, no base line is skipped, giving the insertion {1,
        // 1, 1, 2}.
        hunk.sideTo = i < kept.size() ? static_cast<std::size_t>(kept[i]) : sideSize;
        j = hunk.sideTo;
        hunks.push_back(hunk);
    }
    return hunks;
}

}  // namespace inkslate
