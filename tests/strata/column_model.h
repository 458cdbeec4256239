#pragma once
// A naive model of a column for differential tests: a vector of optional values, edited and
// read the obvious way, and the checks that a ColumnData agrees with it after every step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "strata/column_data.h"
#include "tests/strata/tree_invariants.h"

namespace strata::test {

template <class C>
struct ColumnModel {
  using K = ColumnTraits<C>;
  using Value = typename K::Value;
  using Item = std::optional<Value>;

  std::vector<Item> items;

  static Acc weight(const Item& item) {
    if constexpr (K::kKind == CursorKind::Delta || K::kKind == CursorKind::Raw) {
      return 0;
    } else {
      return K::acc_agg(item);
    }
  }

  Acc acc_before(uint64_t index) const {
    Acc a = 0;
    for (uint64_t i = 0; i < std::min<uint64_t>(index, items.size()); ++i) a += weight(items[i]);
    return a;
  }

  // Position reached from start by advance_acc(n): items are passed while the weight passed
  // stays within n.
  uint64_t advance_acc(uint64_t start, Acc n) const {
    uint64_t i = start;
    Acc passed = 0;
    while (i < items.size() && passed + weight(items[i]) <= n) passed += weight(items[i++]);
    return i;
  }
};

// Every slab decodes to exactly its items, with its acc and (for run-length kinds) its bounds;
// the slabs' items together are the model's; the tree is balanced with exact weights.
template <class C>
void check_column(const ColumnData<C>& column, const ColumnModel<C>& model) {
  using K = ColumnTraits<C>;
  ASSERT_EQ(column.len(), model.items.size());
  auto slabs = check_tree(column.slabs());
  ASSERT_FALSE(slabs.empty()) << "a column keeps at least one slab";
  uint64_t at = 0;
  for (const Slab* slab : slabs) {
    if (slabs.size() > 1) {
      ASSERT_GT(slab->len(), 0u) << "only a lone slab may be empty";
    }
    RunIter<C> reader(*slab);
    uint64_t seen = 0;
    Acc acc = 0;
    Agg min = 0, max = 0;
    while (auto run = reader.next_run()) {
      for (uint64_t k = run->count; k > 0; --k) {
        typename K::Run one = *run;
        one.count = k - 1;
        auto item = K::item(reader.cursor, one);
        ASSERT_LT(at + seen, model.items.size());
        ASSERT_EQ(item, model.items[at + seen]) << "item " << at + seen;
        acc += ColumnModel<C>::weight(item);
        if constexpr (K::kKind == CursorKind::RunLength && !K::kMarkIndex) {
          widen_bounds(K::acc_agg(item), min, max);
        }
        ++seen;
      }
    }
    ASSERT_EQ(seen, slab->len());
    ASSERT_EQ(acc, slab->acc());
    if constexpr (K::kKind == CursorKind::RunLength && !K::kMarkIndex) {
      ASSERT_EQ(min, slab->min());
      ASSERT_EQ(max, slab->max());
    }
    at += seen;
  }
  ASSERT_EQ(at, model.items.size());
}

// Random reads compared with the model: get, nth over ranges, lookup and weights.
template <class C>
void check_reads(const ColumnData<C>& column, const ColumnModel<C>& model, std::mt19937_64& rng) {
  using K = ColumnTraits<C>;
  const uint64_t n = model.items.size();
  for (int k = 0; k < 4; ++k) {
    uint64_t i = rng() % (n + 2);
    auto got = column.get(i);
    if (i >= n) {
      ASSERT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(*got, model.items[i]) << "get " << i;
    }

    // nth steps through a range, crossing slabs.
    uint64_t a = rng() % (n + 1);
    uint64_t b = a + rng() % (n + 2 - a);
    auto it = column.iter_range(a, b);
    uint64_t p = a;
    while (true) {
      uint64_t skip = rng() % 40;
      auto item = it.nth(skip);
      p += skip;
      if (p >= std::min(b, n)) {
        ASSERT_FALSE(item.has_value()) << "nth past the range";
        break;
      }
      ASSERT_TRUE(item.has_value());
      ASSERT_EQ(*item, model.items[p]) << "nth at " << p;
      p += 1;
    }

    if constexpr (K::kKind == CursorKind::RunLength || K::kKind == CursorKind::Boolean) {
      uint64_t j = std::min(a, i);
      uint64_t l = std::max(a, i);
      auto [acc, value] = column.acc_between(j, l);
      ASSERT_EQ(acc, model.acc_before(l) - model.acc_before(j)) << j << ".." << l;
      std::optional<typename K::Value> want;
      if (l < n) want = model.items[l];
      ASSERT_EQ(value, want);

      ASSERT_EQ(column.acc_before(i), model.acc_before(std::min(i, n))) << "acc_before " << i;
      auto looked = column.lookup_acc(i);
      if (i < n) {
        ASSERT_TRUE(looked.has_value());
        ASSERT_EQ(looked->acc, model.acc_before(i));
        ASSERT_EQ(looked->index, i);
      }

      // advance_acc from a position inside a range.
      auto walker = column.iter_range(j, b);
      Acc budget = rng() % 200;
      uint64_t moved = walker.advance_acc(budget);
      uint64_t want_pos = model.advance_acc(j, budget);
      ASSERT_EQ(moved, std::min(want_pos, std::min(b, n)) - std::min(j, std::min(b, n)))
          << "advance_acc " << budget << " from " << j;
      if (want_pos < std::min(b, n)) {
        auto next = walker.next();
        ASSERT_TRUE(next.has_value());
        ASSERT_EQ(*next, model.items[want_pos]);
      }
    }

    // next_run over a range gives the range's items run by run.
    if constexpr (K::kKind != CursorKind::Delta) {
      auto runs = column.iter_range(a, b);
      uint64_t q = std::min(a, n);
      while (auto run = runs.next_run()) {
        ASSERT_GT(run->count, 0u);
        for (uint64_t c = 0; c < run->count; ++c, ++q) {
          ASSERT_LT(q, std::min(b, n));
          ASSERT_EQ(std::optional<typename K::Value>(run->value), model.items[q]);
        }
      }
      ASSERT_EQ(q, std::min(b, n));
    }
  }
}

// The bytes a fresh encoder writes for the model's items.
template <class C>
ByteVec canonical_bytes(const ColumnModel<C>& model) {
  Encoder<C> encoder(true);
  for (const auto& item : model.items) encoder.append(item);
  ByteVec out;
  std::move(encoder).save_to(out);
  return out;
}

// Random splices (deletions kept inside the slab that holds the index, as the engine keeps
// them) with every check after every step.
template <class C, class Gen>
void random_splices(uint64_t seed, int steps, Gen gen) {
  std::mt19937_64 rng(seed);
  ColumnData<C> column;
  ColumnModel<C> model;
  for (int step = 0; step < steps; ++step) {
    const uint64_t n = model.items.size();
    const uint64_t index = rng() % (n + 1);
    auto at = column.slab_at(index);
    const uint64_t room = at.slab->len() - std::min<uint64_t>(at.offset, at.slab->len());
    uint64_t del = room == 0 ? 0 : rng() % std::min<uint64_t>(room + 1, 4);
    std::vector<typename ColumnModel<C>::Item> values;
    const uint64_t count = rng() % 4 == 0 ? rng() % 40 : rng() % 3;
    for (uint64_t k = 0; k < count; ++k) values.push_back(gen(rng));
    if (step % 7 == 0) {  // now and then empty a whole slab
      del = room;
      values.clear();
    }
    // A copy shares the slabs, which an edit in place must then leave as they are.
    std::optional<ColumnData<C>> copy;
    if (step % 3 == 0) copy = column;
    const ColumnModel<C> old_model = model;
    const Acc before = column.splice(index, del, values);
    ASSERT_EQ(before, model.acc_before(index)) << "step " << step;
    if (copy) {
      ASSERT_NO_FATAL_FAILURE(check_column(*copy, old_model)) << "copy at step " << step;
    }
    model.items.erase(model.items.begin() + static_cast<ptrdiff_t>(index),
                      model.items.begin() + static_cast<ptrdiff_t>(index + del));
    model.items.insert(model.items.begin() + static_cast<ptrdiff_t>(index), values.begin(),
                       values.end());
    ASSERT_NO_FATAL_FAILURE(check_column(column, model)) << "seed " << seed << " step " << step;
    ASSERT_NO_FATAL_FAILURE(check_reads(column, model, rng)) << "step " << step;
    // Equal items save to equal bytes: the save is the canonical encoding of the items,
    // however the splices left the slabs.
    ByteVec bytes;
    column.save_to(bytes);
    ASSERT_EQ(bytes, canonical_bytes(model)) << "seed " << seed << " step " << step;
    if (step % 25 == 0) {
      // A save loads back to the same items.
      auto loaded = [&] {
        if constexpr (std::is_same_v<typename ColumnTraits<C>::Value, ActorIdx>) {
          return ColumnData<C>::load(bytes, uint64_t{1} << 32);
        } else {
          return ColumnData<C>::load(bytes);
        }
      }();
      ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
      ASSERT_NO_FATAL_FAILURE(check_column(*loaded, model)) << "reloaded at step " << step;
    }
  }
}

}  // namespace strata::test
