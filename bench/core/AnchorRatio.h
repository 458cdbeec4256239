#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// Times a piece of work and its anchor (the same job done by a reference) in the same round,
// one right after the other, so that both meet the same machine: on a busy one both slow down
// alike and the median of the rounds' ratios stays put where their times do not.
namespace inkslate::bench {

class AnchorRatio {
public:
    // Runs ours, then anchor; answers the seconds ours took.
    template <typename Ours, typename Anchor>
    double round(Ours&& ours, Anchor&& anchor) {
        const auto start = std::chrono::steady_clock::now();
        ours();
        const auto middle = std::chrono::steady_clock::now();
        anchor();
        const auto end = std::chrono::steady_clock::now();
        const std::chrono::duration<double> own = middle - start, reference = end - middle;
        ratios_.push_back(own / reference);
        times_.push_back(own.count());
        return own.count();
    }

    // The median seconds ours took: on a busy machine a few rounds wait for the processor
    // far longer than the work takes, which the mean shows and the median does not.
    double medianSeconds() {
        if (times_.empty()) return 0;
        std::sort(times_.begin(), times_.end());
        return times_[times_.size() / 2];
    }

    // The median ratio ours / anchor of the rounds so far.
    double median() {
        if (ratios_.empty()) return 0;
        std::sort(ratios_.begin(), ratios_.end());
        return ratios_[ratios_.size() / 2];
    }

private:
    std::vector<double> ratios_;
    std::vector<double> times_;
};

}  // namespace inkslate::bench
