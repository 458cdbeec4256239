#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/sync/merge/MergeChecks.h"

namespace inkslate::test {

// What a run of seeds found, by check: how many seeds failed it, and the smallest of them
// written out whole, so that a developer can make unit cases of them.
class MergeFindings {
public:
    static constexpr std::size_t examplesKept = 4;

    // A seed's violations, on look-alike lines or on a Markdown note; `describe` writes the
    // seed's texts, asked only for a seed that is among the smallest so far of some check.
    // `size` orders the seeds.
    void add(const std::vector<MergeChecks::Violation>& violations, bool lookAlike, std::size_t size,
             const std::function<std::string()>& describe) {
        std::map<MergeChecks::Check, std::string> details;
        for (const auto& violation : violations) details[violation.check] += "    " + violation.detail + "\n";
        if (std::ranges::any_of(details, [](const auto& each) { return MergeChecks::fails(each.first); })) ++failingSeeds_;
        std::string described;
        for (const auto& [check, detail] : details) {
            Found& found = found_[check];
            ++found.seeds;
            if (lookAlike) ++found.lookAlikeSeeds;
            if (found.examples.size() == examplesKept && found.examples.back().size <= size) continue;
            if (described.empty()) described = describe();
            found.examples.push_back({size, "  violated: " + std::string(MergeChecks::nameOf(check)) + "\n" + detail + described});
            std::ranges::stable_sort(found.examples, {}, &Example::size);
            if (found.examples.size() > examplesKept) found.examples.pop_back();
        }
    }

    // A seed's violations that git's line merge decides (it took the texts without a conflict,
    // and the check fails the same of its text): counted, never failed.
    void addClean(const std::vector<MergeChecks::Violation>& violations) {
        if (std::ranges::any_of(violations, [](const auto& violation) { return MergeChecks::fails(violation.check); })) ++cleanSeeds_;
    }

    bool failed() const {
        return std::ranges::any_of(found_, [](const auto& each) { return MergeChecks::fails(each.first); });
    }

    // Whether some check failed at more seeds than it may: `bounded` at most `most` seeds each,
    // every other failing check at none.
    bool failedBeyond(const std::vector<MergeChecks::Check>& bounded, std::size_t most) const {
        return std::ranges::any_of(found_, [&](const auto& each) {
            if (!MergeChecks::fails(each.first)) return false;
            return std::ranges::find(bounded, each.first) == bounded.end() || each.second.seeds > most;
        });
    }

    std::string summary(const std::string& run, std::size_t seeds) const {
        std::string text = run + ": " + std::to_string(seeds) + " seeds, " + std::to_string(failingSeeds_) + " failing, " +
                           std::to_string(cleanSeeds_) + " more where git's line merge made it\n";
        for (const MergeChecks::Check check : MergeChecks::allChecks) {
            const auto found = found_.find(check);
            const Found counted = found == found_.end() ? Found{} : found->second;
            text += "  " + std::string(MergeChecks::nameOf(check)) + ": " + std::to_string(counted.seeds) +
                    " seeds (look-alike lines " + std::to_string(counted.lookAlikeSeeds) + ", Markdown " +
                    std::to_string(counted.seeds - counted.lookAlikeSeeds) + ")\n";
        }
        return text;
    }

    std::string examples() const {
        std::string text;
        for (const auto& [check, found] : found_) {
            text += "--- " + std::string(MergeChecks::nameOf(check)) + ": " + std::to_string(found.seeds) +
                    " seeds; the smallest:\n";
            for (const Example& example : found.examples) text += example.text + "\n";
        }
        return text;
    }

private:
    struct Example {
        std::size_t size;
        std::string text;
    };
    struct Found {
        std::size_t seeds = 0;
        std::size_t lookAlikeSeeds = 0;
        std::vector<Example> examples;
    };
    std::map<MergeChecks::Check, Found> found_;
    std::size_t failingSeeds_ = 0;
    std::size_t cleanSeeds_ = 0;
};

}  // namespace inkslate::test
