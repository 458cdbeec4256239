#include "sync/merge/EditPairing.h"

#include <algorithm>
#include <utility>

namespace inkslate {

namespace {

// The pairs (base line, side line) of one stretch, in order.
using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

class StretchAlignment {
public:
    StretchAlignment(const TextLines& base, const TextLines& side, const Hunk& hunk, LineLikeness& likeness)
        : base_(base), side_(side), hunk_(hunk), likeness_(likeness), rows_(hunk.baseTo - hunk.baseFrom),
          columns_(hunk.sideTo - hunk.sideFrom), small_(rows_ * columns_ <= EditPairing::mostComparisons),
          alike_(small_ ? rows_ * columns_ : 0, -1) {}

    Pairs clearPairs() {
        Pairs pairs = small_ ? best() : inPlace();
        std::erase_if(pairs, [&](const auto& pair) { return !clear(pair.first, pair.second); });
        return pairs;
    }

private:
    double alike(std::size_t row, std::size_t column) {
        if (!small_) return measure(row, column);
        double& known = alike_[row * columns_ + column];
        if (known < 0) known = measure(row, column);
        return known;
    }
    double measure(std::size_t row, std::size_t column) {
        const std::size_t baseLine = hunk_.baseFrom + row;
        const std::size_t sideLine = hunk_.sideFrom + column;
        if (base_.values[baseLine] == TextLines::missingEnd || side_.values[sideLine] == TextLines::missingEnd) return 0;
        return likeness_.of(base_.line(baseLine), side_.line(sideLine));
    }

    // The alignment most alike in all: no two pairs cross, and ties go to the pairing that keeps
    // lines in their places from the end of the stretch.
    Pairs best() {
        std::vector<double> total((rows_ + 1) * (columns_ + 1), 0);
        auto at = [&](std::size_t row, std::size_t column) -> double& { return total[row * (columns_ + 1) + column]; };
        for (std::size_t row = 1; row <= rows_; ++row) {
            for (std::size_t column = 1; column <= columns_; ++column) {
                const double pair = alike(row - 1, column - 1);
                double most = std::max(at(row - 1, column), at(row, column - 1));
                if (pair > 0) most = std::max(most, at(row - 1, column - 1) + pair);
                at(row, column) = most;
            }
        }
        Pairs pairs;
        for (std::size_t row = rows_, column = columns_; row > 0 && column > 0;) {
            const double pair = alike(row - 1, column - 1);
            if (pair > 0 && at(row, column) == at(row - 1, column - 1) + pair) {
                pairs.emplace_back(row - 1, column - 1);
                --row;
                --column;
            } else if (at(row, column) == at(row - 1, column)) {
                --row;
            } else {
                --column;
            }
        }
        std::ranges::reverse(pairs);
        return pairs;
    }

    // For a stretch too large to compare every pair: lines in the same place, as many on each side.
    Pairs inPlace() {
        Pairs pairs;
        if (rows_ != columns_) return pairs;
        for (std::size_t row = 0; row < rows_; ++row) {
            if (alike(row, row) > 0) pairs.emplace_back(row, row);
        }
        return pairs;
    }

    // A pairing is clearly right where no other line of the stretch, of another text, is nearly
    // as alike to either of the two.
    bool clear(std::size_t row, std::size_t column) {
        const double bar = alike(row, column) * LineLikeness::clearMargin;
        // In a large stretch only the neighbours are compared.
        const std::size_t near = 2;
        const std::size_t rowFrom = small_ ? 0 : row - std::min(row, near);
        const std::size_t rowTo = small_ ? rows_ : std::min(rows_, row + near + 1);
        const std::size_t columnFrom = small_ ? 0 : column - std::min(column, near);
        const std::size_t columnTo = small_ ? columns_ : std::min(columns_, column + near + 1);
        const std::uint32_t baseValue = base_.values[hunk_.baseFrom + row];
        const std::uint32_t sideValue = side_.values[hunk_.sideFrom + column];
        for (std::size_t other = rowFrom; other < rowTo; ++other) {
            if (other != row && base_.values[hunk_.baseFrom + other] != baseValue && alike(other, column) >= bar) return false;
        }
        for (std::size_t other = columnFrom; other < columnTo; ++other) {
            if (other != column && side_.values[hunk_.sideFrom + other] != sideValue && alike(row, other) >= bar) return false;
        }
        return true;
    }

    const TextLines& base_;
    const TextLines& side_;
    const Hunk& hunk_;
    LineLikeness& likeness_;
    std::size_t rows_;
    std::size_t columns_;
    bool small_;                 // every pair is compared, and remembered
    std::vector<double> alike_;  // worked out as asked; -1 not yet
};

}  // namespace

std::vector<Hunk> EditPairing::split(const TextLines& base, const TextLines& side, const std::vector<Hunk>& hunks,
                                     LineLikeness& likeness, const std::function<bool(const Hunk&)>& keepWhole) {
    std::vector<Hunk> split;
    for (const Hunk& hunk : hunks) {
        if (hunk.baseFrom == hunk.baseTo || hunk.sideFrom == hunk.sideTo || keepWhole(hunk)) {
            split.push_back(hunk);
            continue;
        }
        std::size_t baseAt = hunk.baseFrom;
        std::size_t sideAt = hunk.sideFrom;
        for (const auto& [row, column] : StretchAlignment(base, side, hunk, likeness).clearPairs()) {
            const std::size_t baseLine = hunk.baseFrom + row;
            const std::size_t sideLine = hunk.sideFrom + column;
            if (baseLine > baseAt || sideLine > sideAt) split.push_back({baseAt, baseLine, sideAt, sideLine});
            if (!split.empty() && split.back().edits && split.back().baseTo == baseLine && split.back().sideTo == sideLine) {
                ++split.back().baseTo;
                ++split.back().sideTo;
            } else {
                split.push_back({baseLine, baseLine + 1, sideLine, sideLine + 1, true});
            }
            baseAt = baseLine + 1;
            sideAt = sideLine + 1;
        }
        if (baseAt < hunk.baseTo || sideAt < hunk.sideTo) split.push_back({baseAt, hunk.baseTo, sideAt, hunk.sideTo});
    }
    return split;
}

}  // namespace inkslate
