#pragma once

#include <algorithm>
#include <vector>

namespace inkslate::bench {

// Durations in milliseconds, and their percentiles.
class Latencies {
public:
    void add(double milliseconds) { values_.push_back(milliseconds); }
    void merge(const Latencies& other) { values_.insert(values_.end(), other.values_.begin(), other.values_.end()); }
    std::size_t count() const { return values_.size(); }
    // The value below which `fraction` of them lie; 0 when there are none.
    double percentile(double fraction) {
        if (values_.empty()) return 0;
        std::sort(values_.begin(), values_.end());
        std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(values_.size() - 1) + 0.5);
        return values_[std::min(index, values_.size() - 1)];
    }

private:
    std::vector<double> values_;
};

}  // namespace inkslate::bench
