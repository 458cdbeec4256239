#pragma once
// MarkIndexSpanner: the span-tree weight of the mark index column. Besides the items covered it
// keeps the marks begun and not ended (start) and the marks ended without their beginning
// (end) within the covered items, so that the marks open at any position follow from the
// weights before it.

#include <cstdint>
#include <random>
#include <unordered_set>
#include <utility>

#include "strata/mark_index_value.h"
#include "strata/rle.h"
#include "strata/slab.h"

namespace strata {

// A mark's identifier: the counter and actor of the op that began it.
using MarkId = std::pair<std::uint32_t, std::uint32_t>;

// Hashes mark identifiers with keys drawn from a per-thread random source when the hasher
// (and so its set) is made, so that identifiers chosen by a peer cannot be made to collide. The
// keys travel with the set, which may later be used on another thread.
struct MarkIdHash {
  std::uint64_t key = next_key();

  static std::uint64_t next_key() {
    thread_local std::uint64_t state = [] {
      std::random_device source;
      return (std::uint64_t{source()} << 32) ^ source();
    }();
    state += 0x9e3779b97f4a7c15ull;
    return state;
  }

  std::size_t operator()(const MarkId& id) const {
    std::uint64_t x = ((std::uint64_t{id.first} << 32) | id.second) ^ key;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
};

struct MarkIndexSpanner {
  using Set = std::unordered_set<MarkId, MarkIdHash>;

  std::uint64_t pos = 0;
  Set start;
  Set end;

  // The weight of one slab of the mark index column: its entries decoded in order.
  static MarkIndexSpanner alloc(const Slab& slab) {
    using Cursor = RleCursor<64, MarkIndexValue>;
    MarkIndexSpanner w;
    w.pos = slab.len();
    Cursor cursor;
    while (auto run = ColumnCursor<Cursor>::next_run(cursor, slab.bytes())) {
      if (!run->value) continue;
      // Repeating an entry past twice changes nothing more.
      for (std::uint64_t k = 0; k < run->count && k < 2; ++k) w.add(*run->value);
    }
    return w;
  }

  void add(const MarkIndexValue& entry) {
    MarkId id{entry.counter, entry.actor};
    if (entry.kind == MarkIndexValue::Kind::Start) {
      start.insert(id);
    } else if (start.erase(id) == 0) {
      end.insert(id);
    }
  }

  // Joins the weight of the items that follow. A begin is closed only by an end after it: an
  // end that comes first (only a peer's change can place one so) leaves its begin open, as a
  // walk of the items finds. So the join depends on which side comes first, and the span tree
  // joins these weights in item order.
  static constexpr bool kOrdered = true;

  void union_with(const MarkIndexSpanner& later) {
    pos += later.pos;
    for (const MarkId& id : later.end) {
      if (start.erase(id) == 0) end.insert(id);
    }
    for (const MarkId& id : later.start) start.insert(id);
  }

  MarkIndexSpanner and_(const MarkIndexSpanner& other) const {
    MarkIndexSpanner joined = *this;
    joined.union_with(other);
    return joined;
  }

  // A mark index weight is never subtracted in place: it is always recomputed.
  bool subtract(const MarkIndexSpanner&) { return false; }

  // Sets with different hash keys are compared element by element.
  friend bool operator==(const MarkIndexSpanner& a, const MarkIndexSpanner& b) {
    auto same = [](const Set& x, const Set& y) {
      if (x.size() != y.size()) return false;
      for (const MarkId& id : x) {
        if (!y.contains(id)) return false;
      }
      return true;
    };
    return a.pos == b.pos && same(a.start, b.start) && same(a.end, b.end);
  }
};

}  // namespace strata
