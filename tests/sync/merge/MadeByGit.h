#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/sync/merge/CleanLineMerge.h"
#include "tests/sync/merge/MergeChecks.h"
#include "tests/sync/merge/RandomWriter.h"

namespace inkslate::test {

// Where the merge is git's text, whatever git does to a moved or look-alike line, a check that
// fails of the merge fails of git too: such violations are git's, not the merge's.
struct MadeByGit {
    // A merge's violations that git's line merge made: those its text shows (of one that
    // conflicts, the text around the conflicts, and there only words and lines it placed) and
    // neither text it merged shows. Taken out of `violations` and returned.
    static std::vector<MergeChecks::Violation> takeOut(std::vector<MergeChecks::Violation>& violations,
                                                       const std::vector<std::string>& base, const CleanLineMerge& git,
                                                       const std::vector<RandomWriter>& writers,
                                                       const std::vector<std::pair<std::string, std::vector<RandomWriter>>>& sides) {
        using Check = MergeChecks::Check;
        auto same = [](const MergeChecks::Violation& x, const MergeChecks::Violation& y) { return x.check == y.check && x.detail == y.detail; };
        std::vector<MergeChecks::Violation> made = MergeChecks::of(base, writers, git.text);
        if (!git.clean) {
            std::erase_if(made, [](const MergeChecks::Violation& violation) {
                return violation.check != Check::wordInAnotherLine && violation.check != Check::wordRepeated &&
                       violation.check != Check::originsMixed && violation.check != Check::removedLineStands;
            });
        }
        for (const auto& [text, writersOfSide] : sides) {
            for (const MergeChecks::Violation& violation : MergeChecks::of(base, writersOfSide, text)) {
                std::erase_if(made, [&](const MergeChecks::Violation& found) { return same(found, violation); });
            }
        }
        std::vector<MergeChecks::Violation> exempt;
        std::erase_if(violations, [&](const MergeChecks::Violation& violation) {
            const bool byGit = std::ranges::any_of(made, [&](const MergeChecks::Violation& found) { return same(found, violation); });
            if (byGit) exempt.push_back(violation);
            return byGit;
        });
        return exempt;
    }
};

}  // namespace inkslate::test
