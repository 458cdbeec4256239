/*
 * Finds cut points for a diff by hashing the old range in consecutive blocks and sliding a window
 * of the same length over the new range one unit at a time. A bit filter turns away most windows
 * before the hash map is asked. Blocks counted once on each side are compared unit by unit, then
 * reduced to a run in order.
 */
#include "plait/engine/text_diff/stretch_anchors.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>

namespace plait::text_diff {

namespace {

constexpr std::uint64_t hash_base = 0x100000001b3;

// Polynomial hash modulo 2^64, first unit at the highest power, which is what lets the caller roll
// it forward. The caller must ensure a whole stretch fits from start.
std::uint64_t stretch_hash(Ids ids, std::size_t start) {
  std::uint64_t h = 0;
  for (std::size_t i = start; i < start + anchor_stretch; ++i) h = h * hash_base + ids[i];
  return h;
}

// Most windows of the new part match no old stretch: a bit per slot, set for the old stretches'
// hashes, spares them the map.
class Filter {
 public:
  // The table gets a power of two bits, over 16 per entry: 100 entries give 1600, so 2048 bits and
  // a shift of 53. The floor of 6 keeps at least one 64-bit word.
  explicit Filter(std::size_t entries)
      : shift_(64 - std::max<unsigned>(6, static_cast<unsigned>(std::bit_width(entries * 16)))),
        bits_((std::size_t{1} << (64 - shift_)) / 64) {}
  void add(std::uint64_t h) { bits_[slot(h) / 64] |= std::uint64_t{1} << (slot(h) % 64); }
  bool may_hold(std::uint64_t h) const { return (bits_[slot(h) / 64] >> (slot(h) % 64)) & 1; }

 private:
  std::size_t slot(std::uint64_t h) const { return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15) >> shift_); }
  unsigned shift_;
  std::vector<std::uint64_t> bits_;
};

}  // namespace

std::vector<Anchor> unique_stretch_anchors(Ids o, UnitRange orange, Ids n, UnitRange nrange, std::size_t& steps) {
  const std::size_t cost = orange.len() + nrange.len();
  if (steps < cost) return {};
  steps -= cost;
  if (orange.len() < anchor_stretch || nrange.len() < anchor_stretch) return {};
  struct Seen {
    std::uint32_t in_old = 0, in_new = 0;
    std::size_t old_start = 0, new_start = 0;
  };
  // Old units past the last whole stretch are left out: 100 units give 3 stretches, and the last 4
  // anchor nothing.
  const std::size_t count = orange.len() / anchor_stretch;
  std::unordered_map<std::uint64_t, Seen> seen;
  seen.reserve(count);
  Filter filter(count);
  std::vector<std::uint64_t> old_hashes;
  old_hashes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t start = orange.start + i * anchor_stretch;
    const std::uint64_t h = stretch_hash(o, start);
    old_hashes.push_back(h);
    filter.add(h);
    Seen& s = seen[h];
    s.in_old = std::min<std::uint32_t>(s.in_old + 1, 2);
    s.old_start = start;
  }
  // h * base^stretch takes the unit leaving the window out of its hash.
  std::uint64_t leaving = 1;
  for (std::size_t i = 0; i < anchor_stretch; ++i) leaving *= hash_base;
  std::uint64_t h = stretch_hash(n, nrange.start);
  for (std::size_t at = nrange.start;; ++at) {
    if (filter.may_hold(h)) {
      if (const auto it = seen.find(h); it != seen.end()) {
        it->second.in_new = std::min<std::uint32_t>(it->second.in_new + 1, 2);
        it->second.new_start = at;
      }
    }
    // The last window ends exactly at nrange.end; rolling further would read a unit outside the
    // range.
    if (at + anchor_stretch >= nrange.end) break;
    h = h * hash_base + n[at + anchor_stretch] - leaving * n[at];
  }
  // Stretches once on each side, in old order; a hash shared by two different stretches pairs
  // nothing.
  std::vector<Anchor> pairs;
  // A repeated hash has in_old at 2, so no pair is pushed twice.
  for (const std::uint64_t hash : old_hashes) {
    const Seen& s = seen.at(hash);
    if (s.in_old != 1 || s.in_new != 1) continue;
    if (std::equal(o.begin() + static_cast<std::ptrdiff_t>(s.old_start),
                   o.begin() + static_cast<std::ptrdiff_t>(s.old_start + anchor_stretch),
                   n.begin() + static_cast<std::ptrdiff_t>(s.new_start)))
      pairs.push_back({s.old_start, s.new_start, anchor_stretch});
  }
  return longest_ordered_run(pairs);
}

}  // namespace plait::text_diff
