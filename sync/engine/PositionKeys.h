#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Uuid.h"

namespace inkslate {

// Fractional position keys: the tab order travels as one key per note whose ascending text order
// is the tab order, so moving or inserting a tab changes only that tab's key.

// The 62 digits of a key, in ascending character order; a digit's value is its index.
inline constexpr std::string_view positionAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A key after `lower` (absent or empty counts as the empty key) and, when `upper` is given and not
// empty, before `upper`: provided `lower` sorts before `upper` and `upper` is not `lower` followed
// only by "0"s. With both absent the key is "V". Keys made from alphabet keys never end in "0", so
// another key always fits between two made keys. A byte outside the alphabet reads as digit 0.
// Never fails.
std::string keyBetween(std::optional<std::string_view> lower, std::optional<std::string_view> upper);

// New keys for the ids of `order` that do not keep theirs. An id keeps its key when it is in
// `stable` and has one in `positions`, except where its key equals the key kept before it and an
// id is placed between them: that id would have no room, so the later of the two is keyed anew.
// Every other id gets a key after the kept or new key before it and, where a kept key that sorts
// after that one follows it, before that kept key. Kept ids are not in the result.
std::unordered_map<Uuid, std::string> assignPositions(
    std::span<const Uuid> order, const std::unordered_map<Uuid, std::string>& positions,
    const std::unordered_set<Uuid>& stable);

// The indices of one longest strictly increasing subsequence of `values`: of several, the one the
// patience method rebuilds from its last tail (so of 1, 0 it is index 1). Which notes keep their
// keys across devices depends on this exact choice.
std::set<std::size_t> longestIncreasingSubsequence(std::span<const std::size_t> values);

}  // namespace inkslate
