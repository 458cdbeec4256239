#include "sync/engine/PositionKeys.h"

#include <cstdint>

namespace inkslate {

namespace {

using Digits = std::vector<std::uint8_t>;
constexpr int base = static_cast<int>(positionAlphabet.size());

Digits digitsOf(std::string_view key) {
    Digits digits;
    digits.reserve(key.size());
    for (char byte : key) {
        const auto place = positionAlphabet.find(byte);
        digits.push_back(place == std::string_view::npos ? 0 : static_cast<std::uint8_t>(place));
    }
    return digits;
}

// The midpoint of the digit sequences `lower` and `upper`; an empty `upper` is no upper bound.
// Written as a loop rather than recursion because keys read from a pulled workspace may be of
// any length.
Digits midpoint(std::span<const std::uint8_t> lower, std::span<const std::uint8_t> upper) {
    Digits result;
    for (;;) {
        if (!upper.empty()) {
            // The common prefix, a place beyond the end of the lower key counting as digit 0.
            std::size_t n = 0;
            while (n < upper.size() && upper[n] == (n < lower.size() ? lower[n] : 0)) ++n;
            if (n > 0) {
                result.insert(result.end(), upper.begin(), upper.begin() + n);
                lower = n < lower.size() ? lower.subspan(n) : std::span<const std::uint8_t>{};
                upper = upper.subspan(n);
                continue;
            }
        }
        const int a = lower.empty() ? 0 : lower[0];
        const int c = upper.empty() ? base : upper[0];
        if (c - a >= 2) {
            result.push_back(static_cast<std::uint8_t>((a + c + 1) / 2));
            return result;
        }
        if (upper.size() >= 2) {
            result.push_back(upper[0]);
            return result;
        }
        result.push_back(static_cast<std::uint8_t>(a));
        lower = lower.empty() ? lower : lower.subspan(1);
        upper = {};
    }
}

}  // namespace

std::string keyBetween(std::optional<std::string_view> lower, std::optional<std::string_view> upper) {
    // An absent key and an empty one read alike: no digits.
    const Digits mid = midpoint(digitsOf(lower.value_or("")), digitsOf(upper.value_or("")));
    std::string key;
    key.reserve(mid.size());
    for (auto digit : mid) key.push_back(positionAlphabet[digit]);
    return key;
}

std::unordered_map<Uuid, std::string> assignPositions(
    std::span<const Uuid> order, const std::unordered_map<Uuid, std::string>& positions,
    const std::unordered_set<Uuid>& stable) {
    auto stableKey = [&](const Uuid& id) -> const std::string* {
        if (!stable.contains(id)) return nullptr;
        const auto found = positions.find(id);
        return found == positions.end() ? nullptr : &found->second;
    };
    // The kept key of each place. Two computers that each add a tab at the end before they
    // synchronise give both tabs one key, which leaves no key between them: when an id is
    // placed between two such tabs, the later one is keyed anew after it, so the place chosen
    // holds instead of the id landing after both.
    std::vector<const std::string*> keptKey(order.size(), nullptr);
    const std::string* lastKept = nullptr;
    bool placedSinceLastKept = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string* key = stableKey(order[i]);
        if (!key || (lastKept && placedSinceLastKept && *key == *lastKept)) {
            placedSinceLastKept = true;
            continue;
        }
        keptKey[i] = key;
        lastKept = key;
        placedSinceLastKept = false;
    }
    // The key of the first kept id after each place, found in one backward sweep.
    std::vector<const std::string*> nextKept(order.size(), nullptr);
    for (std::size_t i = order.size(); i-- > 1;) nextKept[i - 1] = keptKey[i] ? keptKey[i] : nextKept[i];

    std::unordered_map<Uuid, std::string> result;
    std::optional<std::string> previous;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (const std::string* kept = keptKey[i]) {
            previous = *kept;
            continue;
        }
        std::optional<std::string_view> next;
        if (nextKept[i]) next = *nextKept[i];
        // Kept keys out of order: place after the previous key with no upper bound.
        if (previous && next && !(*previous < *next)) next.reset();
        std::string key = keyBetween(previous, next);
        previous = key;
        result.insert_or_assign(order[i], std::move(key));
    }
    return result;
}

std::set<std::size_t> longestIncreasingSubsequence(std::span<const std::size_t> values) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> tails;
    std::vector<std::size_t> predecessor(values.size(), none);
    for (std::size_t c = 0; c < values.size(); ++c) {
        std::size_t low = 0, high = tails.size();
        while (low < high) {
            const std::size_t mid = (low + high) / 2;
            if (values[tails[mid]] < values[c]) low = mid + 1;
            else high = mid;
        }
        if (low > 0) predecessor[c] = tails[low - 1];
        if (low == tails.size()) tails.push_back(c);
        else tails[low] = c;
    }
    std::set<std::size_t> indices;
    if (tails.empty()) return indices;
    for (std::size_t at = tails.back(); at != none; at = predecessor[at]) indices.insert(at);
    return indices;
}

}  // namespace inkslate
