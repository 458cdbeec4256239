#include "strata/column_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "strata/action.h"
#include "strata/actor_idx.h"
#include "strata/boolean.h"
#include "strata/delta.h"
#include "strata/raw.h"
#include "strata/rle.h"
#include "strata/value_meta.h"
#include "tests/strata/column_model.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

using U64 = RleCursor<64, uint64_t>;
using Str = RleCursor<128, std::string_view>;
using Actor = RleCursor<64, ActorIdx>;
using Act = RleCursor<64, Action>;
using Meta = RleCursor<64, ValueMeta>;
using Bool = BooleanCursorInternal<64>;
using Delta = DeltaCursorInternal<64>;
using Raw = RawCursorInternal<4096>;

// Values drawn from a few small ones so that runs, literal runs and nulls all occur.
std::optional<uint64_t> small_u64(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return std::nullopt;
    case 1: return 4294967294u;  // the largest value a load accepts
    default: return rng() % 5;
  }
}

const std::array<std::string, 5> kWords{"", "a", "ab", "b", std::string(70, 'x')};

std::optional<std::string_view> small_text(std::mt19937_64& rng) {
  if (rng() % 5 == 0) return std::nullopt;
  return kWords[rng() % kWords.size()];
}

TEST(ColumnDataRandom, UnsignedColumnsAgreeWithTheModel) {
  for (uint64_t seed : {11u, 12u}) test::random_splices<U64>(seed, 400, small_u64);
}

TEST(ColumnDataRandom, TextColumnsAgreeWithTheModel) {
  test::random_splices<Str>(21, 400, small_text);
}

TEST(ColumnDataRandom, ActorActionAndMetaColumnsAgreeWithTheModel) {
  test::random_splices<Actor>(31, 300, [](std::mt19937_64& rng) -> std::optional<ActorIdx> {
    if (rng() % 5 == 0) return std::nullopt;
    return ActorIdx{static_cast<uint32_t>(rng() % 4)};
  });
  test::random_splices<Act>(32, 300, [](std::mt19937_64& rng) -> std::optional<Action> {
    if (rng() % 5 == 0) return std::nullopt;
    return static_cast<Action>(rng() % 8);
  });
  test::random_splices<Meta>(33, 300, [](std::mt19937_64& rng) -> std::optional<ValueMeta> {
    if (rng() % 5 == 0) return std::nullopt;
    return ValueMeta{(rng() % 4) << 4 | 6};
  });
}

TEST(ColumnDataRandom, BooleanColumnsAgreeWithTheModel) {
  test::random_splices<Bool>(41, 400, [](std::mt19937_64& rng) -> std::optional<bool> {
    return rng() % 3 == 0;
  });
}

// Typing writes mostly the item its neighbours hold, which lengthens their run in place of a
// general splice: long runs of one value (and of nulls, and of either boolean) broken now and
// then, including boolean slabs that begin with a true run.
TEST(ColumnDataRandom, RunsLengthenedByEqualItemsAgreeWithTheModel) {
  test::random_splices<U64>(61, 400, [](std::mt19937_64& rng) -> std::optional<uint64_t> {
    const auto r = rng() % 10;
    if (r == 0) return std::nullopt;
    return r < 8 ? 1 : rng() % 3;
  });
  test::random_splices<U64>(62, 300, [](std::mt19937_64& rng) -> std::optional<uint64_t> {
    if (rng() % 8 == 0) return 5;
    return std::nullopt;
  });
  test::random_splices<Str>(63, 300, [](std::mt19937_64& rng) -> std::optional<std::string_view> {
    if (rng() % 9 == 0) return std::nullopt;
    return rng() % 7 == 0 ? kWords[4] : kWords[1];
  });
  test::random_splices<Bool>(64, 400, [](std::mt19937_64& rng) -> std::optional<bool> {
    return rng() % 9 != 0;
  });
  test::random_splices<Bool>(65, 400, [](std::mt19937_64& rng) -> std::optional<bool> {
    return rng() % 9 == 0;
  });
}

// Typing at a caret: each insert goes right behind the last one and mostly holds the item
// before it, so it reads its slab on from where the last insert left off. Backspaces,
// overwrites and a caret put elsewhere now and then change the slab under that place, after
// which an insert must read it from the start again.
template <class C, class Gen>
void typing_at_a_caret(uint64_t seed, Gen gen) {
  using Item = typename test::ColumnModel<C>::Item;
  std::mt19937_64 rng(seed);
  ColumnData<C> column;
  test::ColumnModel<C> model;
  uint64_t caret = 0;
  for (int step = 0; step < 1500; ++step) {
    const uint64_t n = model.items.size();
    const Item before = caret > 0 ? model.items[caret - 1] : Item();
    const auto r = rng() % 16;
    if (r == 0) {
      caret = rng() % (n + 1);
      continue;
    }
    if (r == 1 && caret > 0) {
      column.splice(caret - 1, 1, std::vector<Item>{});
      model.items.erase(model.items.begin() + static_cast<ptrdiff_t>(caret - 1));
      --caret;
    } else if (r == 2 && caret < n) {
      const Item v = gen(rng, before);
      column.splice(caret, 1, std::vector<Item>{v});
      model.items[caret] = v;
    } else {
      const Item v = gen(rng, before);
      ASSERT_EQ(column.splice(caret, 0, std::vector<Item>{v}), model.acc_before(caret)) << "step " << step;
      model.items.insert(model.items.begin() + static_cast<ptrdiff_t>(caret), v);
      ++caret;
    }
    ASSERT_NO_FATAL_FAILURE(test::check_column(column, model)) << "seed " << seed << " step " << step;
    ByteVec bytes;
    column.save_to(bytes);
    ASSERT_EQ(bytes, test::canonical_bytes(model)) << "seed " << seed << " step " << step;
  }
}

TEST(ColumnDataRandom, TypingAtACaretAgreesWithTheModel) {
  typing_at_a_caret<U64>(101, [](std::mt19937_64& rng, std::optional<uint64_t> before) {
    return rng() % 5 != 0 ? before : small_u64(rng);
  });
  typing_at_a_caret<Str>(102, [](std::mt19937_64& rng, std::optional<std::string_view> before) {
    return rng() % 5 != 0 ? before : small_text(rng);
  });
  typing_at_a_caret<Bool>(103, [](std::mt19937_64& rng, std::optional<bool> before) {
    return rng() % 6 != 0 ? std::optional<bool>(before.value_or(false)) : std::optional<bool>(rng() % 2 == 0);
  });
  // Counters: mostly one past the one before, now and then a jump, a repeat or a null.
  int64_t next = 500;
  typing_at_a_caret<Delta>(104, [&](std::mt19937_64& rng, std::optional<int64_t> before) -> std::optional<int64_t> {
    switch (rng() % 8) {
      case 0: return std::nullopt;
      case 1: return next += 7;
      case 2: return before;
      default: return before ? *before + 1 : (next += 3);
    }
  });
}

// Slips typed at a caret and taken back, as a deleted character's flags, width and successor
// count are: a few items go in one by one, then each is overwritten, the last first, with what
// a deleted one holds, and now and then the item before the caret too (whose run may join the
// one before it). Each edit reads the slab on from where the edit before left off; the column
// must agree with the model and save as a fresh encoder would after every step.
template <class C>
void slips_taken_back(uint64_t seed, std::optional<typename ColumnTraits<C>::Value> typed,
                      std::optional<typename ColumnTraits<C>::Value> taken) {
  using Item = typename test::ColumnModel<C>::Item;
  std::mt19937_64 rng(seed);
  test::ColumnModel<C> model;
  for (int i = 0; i < 200; ++i) model.items.push_back(rng() % 3 == 0 ? taken : typed);
  auto column = ColumnData<C>::from_values(model.items);
  uint64_t caret = 100;
  const auto check = [&](int step) {
    ASSERT_NO_FATAL_FAILURE(test::check_column(column, model)) << "seed " << seed << " step " << step;
    ByteVec bytes;
    column.save_to(bytes);
    ASSERT_EQ(bytes, test::canonical_bytes(model)) << "seed " << seed << " step " << step;
  };
  const auto overwrite = [&](uint64_t i, const Item& v) {
    ASSERT_EQ(column.splice(i, 1, std::vector<Item>{v}), model.acc_before(i));
    model.items[i] = v;
  };
  for (int step = 0; step < 700; ++step) {
    if (rng() % 10 == 0) caret = rng() % (model.items.size() + 1);
    const uint64_t n = 1 + rng() % 6;
    for (uint64_t i = 0; i < n; ++i) {
      ASSERT_EQ(column.splice(caret + i, 0, std::vector<Item>{typed}), model.acc_before(caret + i));
      model.items.insert(model.items.begin() + static_cast<ptrdiff_t>(caret + i), typed);
      ASSERT_NO_FATAL_FAILURE(check(step));
    }
    for (uint64_t i = n; i-- > 0;) {
      ASSERT_NO_FATAL_FAILURE(overwrite(caret + i, taken));
      ASSERT_NO_FATAL_FAILURE(check(step));
    }
    if (caret > 0 && rng() % 4 == 0) {
      ASSERT_NO_FATAL_FAILURE(overwrite(caret - 1, taken));
      ASSERT_NO_FATAL_FAILURE(check(step));
    }
    // The typing goes on past the slips; now and then a word is typed there.
    if (rng() % 3 == 0) {
      const uint64_t k = 1 + rng() % 8;
      for (uint64_t i = 0; i < k; ++i) {
        column.splice(caret, 0, std::vector<Item>{typed});
        model.items.insert(model.items.begin() + static_cast<ptrdiff_t>(caret), typed);
        ++caret;
      }
      ASSERT_NO_FATAL_FAILURE(check(step));
    }
  }
}

TEST(ColumnDataRandom, SlipsTakenBackAgreeWithTheModel) {
  slips_taken_back<Bool>(111, true, false);   // visible, then hidden
  slips_taken_back<U64>(112, 1, std::nullopt);  // a width, then none
  slips_taken_back<U64>(113, 0, 1);           // no successor, then one
}

// Overwrites k items from i with v in both the column and its model, then checks the column
// against the model and its save against a fresh encoder's; a copy taken before the edit must
// keep its old items.
template <class C>
void overwrite_and_check(ColumnData<C>& column, test::ColumnModel<C>& model, uint64_t i, uint64_t k,
                         const typename test::ColumnModel<C>::Item& v, bool check_a_copy) {
  std::optional<ColumnData<C>> copy;
  if (check_a_copy) copy = column;
  const test::ColumnModel<C> old_model = model;
  const std::vector<typename test::ColumnModel<C>::Item> values(k, v);
  ASSERT_EQ(column.splice(i, k, values), model.acc_before(i));
  for (uint64_t j = 0; j < k; ++j) model.items[i + j] = v;
  ASSERT_NO_FATAL_FAILURE(test::check_column(column, model));
  if (copy) {
    ASSERT_NO_FATAL_FAILURE(test::check_column(*copy, old_model)) << "the copy";
  }
  ByteVec bytes;
  column.save_to(bytes);
  ASSERT_EQ(bytes, test::canonical_bytes(model));
}

// Deleting element after element rewrites one item at a time to the value of the run beside
// it (hidden, no width, one more successor), which moves the edge between the two runs; items
// already holding the value, and copies that share the slabs, stay as they were.
template <class C, class Gen>
void overwrites_at_run_edges(uint64_t seed, Gen gen) {
  std::mt19937_64 rng(seed);
  test::ColumnModel<C> model;
  for (int i = 0; i < 300; ++i) model.items.push_back(gen(rng));
  auto column = ColumnData<C>::from_values(model.items);
  for (int step = 0; step < 600; ++step) {
    const uint64_t n = model.items.size();
    const uint64_t i = rng() % n;
    // Mostly the value of a neighbour, now and then two items at once or any value.
    auto v = rng() % 6 == 0 ? gen(rng) : model.items[rng() % 2 == 0 ? (i + 1) % n : (i + n - 1) % n];
    const uint64_t k = i + 1 < n && rng() % 4 == 0 ? 2 : 1;
    auto at = column.slab_at(i);
    if (at.offset + k > at.slab->len()) continue;
    ASSERT_NO_FATAL_FAILURE(overwrite_and_check(column, model, i, k, v, step % 5 == 0))
        << "seed " << seed << " step " << step;
  }
}

TEST(ColumnDataRandom, OverwritesAtRunEdgesAgreeWithTheModel) {
  overwrites_at_run_edges<U64>(81, [](std::mt19937_64& rng) -> std::optional<uint64_t> {
    const auto r = rng() % 8;
    if (r < 3) return std::nullopt;
    return r < 6 ? 1 : rng() % 3;
  });
  overwrites_at_run_edges<Bool>(82, [](std::mt19937_64& rng) -> std::optional<bool> { return rng() % 3 != 0; });
  overwrites_at_run_edges<Str>(83, [](std::mt19937_64& rng) -> std::optional<std::string_view> {
    if (rng() % 3 == 0) return std::nullopt;
    return rng() % 5 == 0 ? kWords[4] : kWords[1];
  });
}

// Deleting an element among living ones rewrites items inside long runs (one width among
// widths, one visible flag among visible ones), which cuts the run in two around the new value.
// The slab must then hold what a fresh encoder writes, weigh and bound it right (a value new to
// the slab is found by a search), and a slab that grows past its byte target is cut.
template <class C, class Gen>
void overwrites_inside_runs(uint64_t seed, Gen gen) {
  std::mt19937_64 rng(seed);
  test::ColumnModel<C> model;
  while (model.items.size() < 600) {
    const auto v = gen(rng);
    model.items.insert(model.items.end(), 1 + rng() % 40, v);
  }
  auto column = ColumnData<C>::from_values(model.items);
  for (int step = 0; step < 800; ++step) {
    const uint64_t n = model.items.size();
    const uint64_t i = rng() % n;
    const uint64_t k = 1 + rng() % 3;
    auto at = column.slab_at(i);
    if (at.offset + k > at.slab->len()) continue;
    const auto v = gen(rng);
    ASSERT_NO_FATAL_FAILURE(overwrite_and_check(column, model, i, k, v, step % 7 == 0))
        << "seed " << seed << " step " << step;
    if constexpr (std::is_same_v<typename ColumnTraits<C>::Value, uint64_t>) {
      if (v) {
        std::vector<uint64_t> want, got;
        for (uint64_t j = 0; j < n; ++j)
          if (model.items[j] == v) want.push_back(j);
        auto found = column.find_by_value(*v);
        while (auto p = found.next()) got.push_back(*p);
        ASSERT_EQ(got, want) << "search for " << *v << " at step " << step;
      }
    }
  }
  for (uint64_t slab = 0; slab < column.slabs().len(); ++slab)
    EXPECT_LE(column.slabs().get(slab)->bytes().size(), 2 * C::kSlabBytes + 32) << "slab " << slab;
}

TEST(ColumnDataRandom, OverwritesInsideRunsAgreeWithTheModel) {
  overwrites_inside_runs<U64>(91, [](std::mt19937_64& rng) -> std::optional<uint64_t> {
    const auto r = rng() % 10;
    if (r < 3) return std::nullopt;
    return r < 7 ? 1 : 2 + rng() % 400;
  });
  overwrites_inside_runs<Bool>(92, [](std::mt19937_64& rng) -> std::optional<bool> { return rng() % 2 == 0; });
  overwrites_inside_runs<Str>(93, [](std::mt19937_64& rng) -> std::optional<std::string_view> {
    if (rng() % 3 == 0) return std::nullopt;
    return kWords[rng() % kWords.size()];
  });
  overwrites_inside_runs<Actor>(94, [](std::mt19937_64& rng) -> std::optional<ActorIdx> {
    if (rng() % 4 == 0) return std::nullopt;
    return ActorIdx{static_cast<uint32_t>(rng() % 3)};
  });
}

// A column keeps the slab of its last edit at hand for the next one; a copy or a moved-to
// column must edit its own slabs, never the ones the other column's edit left it.
TEST(ColumnDataRandom, CopiesAndMovesEditTheirOwnSlabs) {
  std::mt19937_64 rng(91);
  test::ColumnModel<U64> model;
  for (int i = 0; i < 2000; ++i) model.items.push_back(small_u64(rng));
  auto column = ColumnData<U64>::from_values(model.items);
  for (int step = 0; step < 200; ++step) {
    const uint64_t at = rng() % (model.items.size() + 1);
    const std::vector<std::optional<uint64_t>> one{at > 0 ? model.items[at - 1] : small_u64(rng)};
    column.splice(at, 0, one);
    model.items.insert(model.items.begin() + static_cast<ptrdiff_t>(at), one[0]);
    test::ColumnModel<U64> copy_model = model;
    ColumnData<U64> copy = step % 2 == 0 ? column : ColumnData<U64>(std::move(column));
    if (step % 2 != 0) column = copy;
    // Both edit right where the last edit was.
    column.splice(at + 1, 0, one);
    model.items.insert(model.items.begin() + static_cast<ptrdiff_t>(at) + 1, one[0]);
    const std::vector<std::optional<uint64_t>> other{small_u64(rng)};
    copy.splice(at, 0, other);
    copy_model.items.insert(copy_model.items.begin() + static_cast<ptrdiff_t>(at), other[0]);
    ASSERT_NO_FATAL_FAILURE(test::check_column(column, model)) << "step " << step;
    ASSERT_NO_FATAL_FAILURE(test::check_column(copy, copy_model)) << "copy at step " << step;
  }
}

TEST(ColumnDataRandom, DeltaColumnsAgreeWithTheModel) {
  // Steady counters with jumps, nulls, negative values and values near 2^32 - 1. All values
  // lie in a window (with 0 in it) narrow enough that any two neighbours, and the first value
  // and 0, differ by a difference a stored column may hold.
  const int64_t low = -1000;
  const int64_t width = 4294967294;
  int64_t counter = low;
  test::random_splices<Delta>(51, 400, [&](std::mt19937_64& rng) -> std::optional<int64_t> {
    switch (rng() % 8) {
      case 0: return std::nullopt;
      case 1: counter = low + static_cast<int64_t>(rng() % static_cast<uint64_t>(width)); break;
      case 2: counter = low + width - static_cast<int64_t>(rng() % 4); break;
      default: counter = std::min(counter + 1, low + width);
    }
    return counter;
  });
}

// Counters typed on: mostly the value after the one before the insert place, at a caret that
// moves now and then, so runs of steps grow inside slabs with literal jumps after them.
// Every slab's bounds cover the ones a recompute of its runs gives: searches skip slabs by them.
void expect_bounds_cover_runs(const ColumnData<Delta>& column) {
  auto slabs = column.slabs().iter();
  while (const Slab* s = slabs.next()) {
    std::vector<Slab> one{*s};
    ColumnCursor<Delta>::recompute_min_max(one);
    if (one[0].max() == 0) continue;
    EXPECT_NE(s->min(), 0u);
    EXPECT_LE(s->min(), one[0].min());
    EXPECT_GE(s->max(), one[0].max());
  }
}

TEST(ColumnDataDelta, CountersTypedOnAgreeWithTheModel) {
  std::mt19937_64 rng(71);
  ColumnData<Delta> column;
  test::ColumnModel<Delta> model;
  uint64_t caret = 0;
  int64_t next = 1000;
  std::vector<std::pair<ColumnData<Delta>, test::ColumnModel<Delta>>> copies;
  for (int step = 0; step < 1500; ++step) {
    const uint64_t n = model.items.size();
    if (rng() % 8 == 0) caret = rng() % (n + 1);
    std::optional<int64_t> v;
    if (caret > 0 && model.items[caret - 1] && rng() % 6 != 0) {
      v = *model.items[caret - 1] + (rng() % 5 == 0 ? 2 : 1);
    } else if (rng() % 7 != 0) {
      v = next += 3;
    }
    column.splice(caret, 0, std::vector<std::optional<int64_t>>{v});
    model.items.insert(model.items.begin() + static_cast<ptrdiff_t>(caret), v);
    ++caret;
    ASSERT_NO_FATAL_FAILURE(test::check_column(column, model)) << "step " << step;
    ByteVec bytes;
    column.save_to(bytes);
    ASSERT_EQ(bytes, test::canonical_bytes(model)) << "step " << step;
    // Now and then the item is taken out again (a rolled back keystroke) and typed anew.
    if (step % 5 == 0) {
      column.splice(caret - 1, 1, std::vector<std::optional<int64_t>>{});
      test::ColumnModel<Delta> without = model;
      without.items.erase(without.items.begin() + static_cast<ptrdiff_t>(caret) - 1);
      ASSERT_NO_FATAL_FAILURE(test::check_column(column, without)) << "rollback at step " << step;
      column.splice(caret - 1, 0, std::vector<std::optional<int64_t>>{v});
    }
    // Copies share their slabs' bytes: the edits after a copy must leave it as it was.
    if (step % 100 == 0) copies.emplace_back(column, model);
    if (step % 50 == 0) {
      ASSERT_NO_FATAL_FAILURE(expect_bounds_cover_runs(column)) << "step " << step;
    }
  }
  for (const auto& [copy, copy_model] : copies) ASSERT_NO_FATAL_FAILURE(test::check_column(copy, copy_model));
}

TEST(ColumnDataDelta, SplicedSlabsStayNearTheirByteTarget) {
  // Appends at the end and inserts in the middle never grow one slab without bound, so each
  // splice costs in proportion to one slab.
  ColumnData<Delta> column;
  std::vector<std::optional<int64_t>> model;
  for (int64_t i = 0; i < 3000; ++i) {
    const uint64_t at = i % 2 == 0 ? model.size() : model.size() / 2;
    const std::optional<int64_t> v = i * 3 + i % 3;
    column.splice(at, 0, std::array{v});
    model.insert(model.begin() + static_cast<ptrdiff_t>(at), v);
  }
  std::size_t largest = 0;
  auto slabs = column.slabs().iter();
  while (const Slab* s = slabs.next()) largest = std::max(largest, s->byte_len());
  EXPECT_LE(largest, 64u + 20u);
  EXPECT_GT(column.slabs().len(), 50u);
  test::ColumnModel<Delta> want{model};
  ASSERT_NO_FATAL_FAILURE(test::check_column(column, want));
  EXPECT_EQ(column.to_bytes(), test::canonical_bytes(want));
}

// Counters typed on with a jump now and then, the same stream into a short column and into one
// past the length of a long history: the short one's slabs stay near its narrow byte target,
// the long one's grow towards the full target once it is long, edits inside it included, and
// both hold and save their items as the model does.
TEST(ColumnDataDelta, ALongHistoryEditsWiderSlabs) {
  using Counters = DeltaCursorInternal<256, 64>;
  constexpr uint64_t long_history = ColumnData<Counters>::kWideFromItems + 20'000;
  std::mt19937_64 rng(5);
  int64_t next = 0;
  auto typed = [&]() -> std::optional<int64_t> { return rng() % 50 == 0 ? next += 1000 : ++next; };
  auto largest_slab = [](const ColumnData<Counters>& column) {
    std::size_t largest = 0;
    auto slabs = column.slabs().iter();
    while (const Slab* s = slabs.next()) largest = std::max(largest, s->byte_len());
    return largest;
  };
  ColumnData<Counters> column;
  test::ColumnModel<Counters> model;
  for (uint64_t i = 0; i < long_history; ++i) {
    if (i == 20'000) {
      EXPECT_LE(largest_slab(column), 64u + 20u) << "a short column";
    }
    const std::optional<int64_t> v = typed();
    column.splice(i, 0, std::array{v});
    model.items.push_back(v);
  }
  // Typed inside the long column, at carets that move now and then; a slip taken back now and then.
  uint64_t caret = 0;
  for (int step = 0; step < 3000; ++step) {
    if (step % 40 == 0) caret = rng() % (model.items.size() + 1);
    const std::optional<int64_t> v =
        caret > 0 && model.items[caret - 1] && rng() % 4 != 0 ? *model.items[caret - 1] + 1 : typed();
    column.splice(caret, 0, std::array{v});
    model.items.insert(model.items.begin() + static_cast<ptrdiff_t>(caret), v);
    ++caret;
    if (step % 7 == 0) {
      column.splice(caret - 1, 1, std::vector<std::optional<int64_t>>{});
      model.items.erase(model.items.begin() + static_cast<ptrdiff_t>(caret) - 1);
      --caret;
    }
  }
  const std::size_t largest = largest_slab(column);
  EXPECT_GT(largest, 2 * 64u);
  EXPECT_LE(largest, 256u + 20u);
  ASSERT_NO_FATAL_FAILURE(test::check_column(column, model));
  EXPECT_EQ(column.to_bytes(), test::canonical_bytes(model));
}

std::vector<uint64_t> drain(DeltaSearch<Delta> search) {
  std::vector<uint64_t> out;
  while (auto at = search.next()) out.push_back(*at);
  return out;
}

TEST(ColumnDataDelta, SearchByValueAndRangeInsideRuns) {
  using V = std::vector<uint64_t>;
  using Item = std::optional<int64_t>;
  // 2, 4, 6, 8, 10 (one run of step 2), null, null, then four 7s.
  auto column = ColumnData<Delta>::from_values(
      std::vector<Item>{2, 4, 6, 8, 10, std::nullopt, std::nullopt, 7, 7, 7, 7});
  EXPECT_EQ(drain(column.find_by_value(6)), V{2});
  EXPECT_EQ(drain(column.find_by_value(12)), V{});
  EXPECT_EQ(drain(column.find_by_value(7)), (V{7, 8, 9, 10}));
  EXPECT_EQ(drain(column.find_by_value(std::nullopt)), (V{5, 6}));
  EXPECT_EQ(drain(column.find_by_range(5, 9)), (V{2, 3, 7, 8, 9, 10}));
  EXPECT_EQ(drain(column.find_by_range(9, 5)), V{});
  auto done = column.find_by_value(10);
  EXPECT_EQ(done.next(), std::optional<uint64_t>(4));
  EXPECT_FALSE(done.next().has_value());
  EXPECT_FALSE(done.next().has_value()) << "an exhausted search stays exhausted";
}

// Random delta columns (counters, negative values, values past 32 bits, nulls, and runs that
// wrap around the 64-bit ends) against a brute-force scan.
TEST(ColumnDataDelta, SearchesAgreeWithAScan) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  std::mt19937_64 rng(81);
  ColumnData<Delta> column;
  std::vector<std::optional<int64_t>> model;
  int64_t counter = 0;
  auto gen = [&]() -> std::optional<int64_t> {
    switch (rng() % 10) {
      case 0: return std::nullopt;
      case 1: return -static_cast<int64_t>(rng() % 20);
      case 2: return (int64_t{1} << 32) + static_cast<int64_t>(rng() % 5);
      case 3: counter = kMax - 2; return counter;  // the next steps of 1 wrap
      default: counter += 1 + static_cast<int64_t>(rng() % 2); return counter;
    }
  };
  const std::vector<int64_t> probes{0, 1, 2, 5, 40, -3, int64_t{1} << 32, kMax, kMax - 1,
                                    std::numeric_limits<int64_t>::min()};
  for (int step = 0; step < 300; ++step) {
    const uint64_t at = rng() % (model.size() + 1);
    std::vector<std::optional<int64_t>> values;
    for (uint64_t k = rng() % 6; k > 0; --k) values.push_back(gen());
    column.splice(at, 0, values);
    model.insert(model.begin() + static_cast<ptrdiff_t>(at), values.begin(), values.end());
    if (step % 10 != 0) continue;
    std::vector<uint64_t> nulls;
    for (uint64_t i = 0; i < model.size(); ++i) if (!model[i]) nulls.push_back(i);
    ASSERT_EQ(drain(column.find_by_value(std::nullopt)), nulls);
    for (int64_t p : probes) {
      std::vector<uint64_t> want;
      for (uint64_t i = 0; i < model.size(); ++i) if (model[i] == p) want.push_back(i);
      ASSERT_EQ(drain(column.find_by_value(p)), want) << "value " << p << " step " << step;
      for (int64_t width : {int64_t{1}, int64_t{7}, int64_t{1} << 33}) {
        const int64_t high = p > kMax - width ? kMax : p + width;
        std::vector<uint64_t> in;
        for (uint64_t i = 0; i < model.size(); ++i) {
          if (model[i] && *model[i] >= p && *model[i] < high) in.push_back(i);
        }
        ASSERT_EQ(drain(column.find_by_range(p, high)), in) << p << ".." << high;
      }
    }
  }
  ASSERT_GT(column.slabs().len(), 5u);
}

// A search for a set of values against a scan: counters of two writers interleaved by splices,
// runs that step down or stand still, values past 32 bits and wrapping runs, with sets of a
// few values (most slabs skipped) up to many, and sets with values no slab bounds can hold.
TEST(ColumnDataDelta, SetSearchAgreesWithAScan) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  std::mt19937_64 rng(83);
  ColumnData<Delta> column;
  std::vector<std::optional<int64_t>> model;
  int64_t mine = 0, theirs = 5000;
  auto gen = [&]() -> std::optional<int64_t> {
    switch (rng() % 12) {
      case 0: return std::nullopt;
      case 1: return -static_cast<int64_t>(rng() % 20);
      case 2: return (int64_t{1} << 32) + static_cast<int64_t>(rng() % 5);
      case 3: return kMax - static_cast<int64_t>(rng() % 3);
      case 4: return 77;  // runs that stand still
      case 5: case 6: case 7: return theirs += 1;
      default: return mine += 1;
    }
  };
  struct Found {
    uint64_t pos;
    int64_t value;
    bool operator==(const Found&) const = default;
  };
  for (int step = 0; step < 200; ++step) {
    const uint64_t at = rng() % (model.size() + 1);
    std::vector<std::optional<int64_t>> values;
    for (uint64_t k = 1 + rng() % 12; k > 0; --k) values.push_back(gen());
    if (rng() % 4 == 0) std::reverse(values.begin(), values.end());  // steps down
    column.splice(at, 0, values);
    model.insert(model.begin() + static_cast<ptrdiff_t>(at), values.begin(), values.end());
    if (step % 10 != 9) continue;
    for (std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{40}, std::size_t{2000}}) {
      std::vector<int64_t> wanted;
      for (std::size_t k = 0; k < size; ++k) {
        const auto& pick = model[rng() % model.size()];
        wanted.push_back(pick && rng() % 4 != 0 ? *pick : static_cast<int64_t>(rng() % 9000));
      }
      if (size == 3) wanted.push_back(std::numeric_limits<int64_t>::min());  // no slab bounds it
      std::sort(wanted.begin(), wanted.end());
      wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
      std::vector<Found> want, got;
      for (uint64_t i = 0; i < model.size(); ++i)
        if (model[i] && std::binary_search(wanted.begin(), wanted.end(), *model[i])) want.push_back({i, *model[i]});
      auto search = column.find_by_values(wanted);
      while (auto m = search.next()) got.push_back({m->pos, m->value});
      EXPECT_FALSE(search.next().has_value());
      ASSERT_EQ(got.size(), want.size()) << "set of " << wanted.size() << " at step " << step;
      ASSERT_TRUE(got == want) << "set of " << wanted.size() << " at step " << step;
    }
  }
  ASSERT_GT(column.slabs().len(), 5u);
  EXPECT_FALSE(column.find_by_values({}).next().has_value());
}

// The op set keeps one op's value bytes as one inserted value: however the column is spliced,
// a slab is cut only between values, so every value reads back from one slab.
TEST(ColumnDataRaw, SplicedValuesNeverSpanTwoSlabs) {
  std::mt19937_64 rng(91);
  ColumnData<Raw> column;
  std::vector<ByteVec> model;  // the values, in order
  for (int step = 0; step < 400; ++step) {
    const uint64_t k = rng() % (model.size() + 1);
    uint64_t at = 0;
    for (uint64_t i = 0; i < k; ++i) at += model[i].size();
    ByteVec value(1 + rng() % (rng() % 8 == 0 ? 2000 : 30), static_cast<uint8_t>(step));
    const bool replace = k < model.size() && rng() % 3 == 0;
    const uint64_t del = replace ? model[k].size() : 0;
    column.splice(at, del, std::vector<std::optional<Bytes>>{Bytes(value)});
    if (replace) model.erase(model.begin() + static_cast<ptrdiff_t>(k));
    model.insert(model.begin() + static_cast<ptrdiff_t>(k), std::move(value));
  }
  ASSERT_GT(column.slabs().len(), 3u);
  RawReader reader(column.slabs().iter());
  for (const ByteVec& value : model) {
    auto read = reader.read_next(value.size());
    ASSERT_TRUE(read.has_value()) << display(read.error());
    ASSERT_EQ(ByteVec(read->begin(), read->end()), value);
  }
  EXPECT_EQ(reader.read_next(1).error(), ReadRawError::EndOfData);
}

// Sorted columns kept sorted by random insertions and deletions; seek_to_value over random
// ranges gives what a scan of the model gives.
template <class C, class Gen>
void random_sorted_seeks(uint64_t seed, Gen gen) {
  using Item = typename ColumnData<C>::Item;
  std::mt19937_64 rng(seed);
  ColumnData<C> column;
  std::vector<Item> model;
  for (int step = 0; step < 600; ++step) {
    if (model.empty() || rng() % 4 != 0) {
      Item v = gen(rng);
      const uint64_t at = std::upper_bound(model.begin(), model.end(), v) - model.begin();
      column.splice(at, 0, std::vector<Item>{v});
      model.insert(model.begin() + static_cast<ptrdiff_t>(at), v);
    } else {
      const uint64_t at = rng() % model.size();
      column.splice(at, 1, std::vector<Item>{});
      model.erase(model.begin() + static_cast<ptrdiff_t>(at));
    }
    for (int k = 0; k < 3; ++k) {
      const Item w = gen(rng);
      const uint64_t n = model.size();
      const uint64_t a = rng() % (n + 2);
      const uint64_t b = a + rng() % (n + 3);
      const uint64_t end = std::min(b, n);
      const uint64_t lower = std::lower_bound(model.begin(), model.end(), w) - model.begin();
      const uint64_t upper = std::upper_bound(model.begin(), model.end(), w) - model.begin();
      const std::pair<uint64_t, uint64_t> want{std::min(std::max(lower, a), end),
                                               std::min(std::max(upper, a), end)};
      ASSERT_EQ(column.seek_to_value(w, a, b), want) << "step " << step << " range " << a << ".."
                                                      << b;
      ASSERT_EQ(column.seek_to_value(w), (std::pair<uint64_t, uint64_t>{lower, upper}));
    }
  }
  ASSERT_GT(column.slabs().len(), 3u);
}

TEST(ColumnDataRandom, SortedColumnsAreSearchedByValue) {
  random_sorted_seeks<U64>(71, [](std::mt19937_64& rng) -> std::optional<uint64_t> {
    if (rng() % 10 == 0) return std::nullopt;
    return rng() % 3000;
  });
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 300; ++i) out.push_back("key" + std::to_string(i * 7919 % 1000));
    return out;
  }();
  random_sorted_seeks<Str>(72, [](std::mt19937_64& rng) -> std::optional<std::string_view> {
    if (rng() % 10 == 0) return std::nullopt;
    return keys[rng() % keys.size()];
  });
  random_sorted_seeks<Actor>(73, [](std::mt19937_64& rng) -> std::optional<ActorIdx> {
    if (rng() % 10 == 0) return std::nullopt;
    return ActorIdx{static_cast<uint32_t>(rng() % 3000)};
  });
}

// Raw items are single bytes; values are byte strings whose bytes become that many items.
TEST(ColumnDataRandom, RawColumnsAgreeWithTheModel) {
  std::mt19937_64 rng(61);
  ColumnData<Raw> column;
  std::vector<uint8_t> model;
  std::vector<ByteVec> store;  // keeps inserted values alive while they are spliced
  for (int step = 0; step < 300; ++step) {
    const uint64_t index = rng() % (model.size() + 1);
    auto at = column.slab_at(index);
    const uint64_t room = at.slab->len() - std::min<uint64_t>(at.offset, at.slab->len());
    const uint64_t del = room == 0 ? 0 : rng() % std::min<uint64_t>(room + 1, 5);
    std::vector<std::optional<Bytes>> values;
    store.clear();
    for (uint64_t k = rng() % 4; k > 0; --k) {
      if (rng() % 4 == 0) {
        values.push_back(std::nullopt);  // a value without bytes inserts nothing
        continue;
      }
      store.emplace_back(rng() % (rng() % 10 == 0 ? 3000 : 20), static_cast<uint8_t>(rng()));
    }
    for (const ByteVec& b : store) values.push_back(Bytes(b));
    // A copy shares the slabs, which an insert in place must then leave as they are.
    std::optional<ColumnData<Raw>> copy;
    if (step % 3 == 0) copy = column;
    const std::vector<uint8_t> old_model = model;
    column.splice(index, del, values);
    if (copy) {
      ASSERT_EQ(copy->to_bytes(), old_model) << "copy at step " << step;
    }
    model.erase(model.begin() + static_cast<ptrdiff_t>(index),
                model.begin() + static_cast<ptrdiff_t>(index + del));
    size_t at_model = index;
    for (const auto& v : values) {
      if (!v) continue;
      model.insert(model.begin() + static_cast<ptrdiff_t>(at_model), v->begin(), v->end());
      at_model += v->size();
    }
    ASSERT_EQ(column.len(), model.size());
    test::check_tree(column.slabs());
    std::vector<uint8_t> seen;
    auto it = column.iter();
    while (auto item = it.next()) {
      ASSERT_TRUE(item->has_value());
      ASSERT_EQ((*item)->size(), 1u);
      seen.push_back((**item)[0]);
    }
    ASSERT_EQ(seen, model) << "step " << step;
    if (step % 20 == 0) {
      auto bytes = column.to_bytes();
      ASSERT_EQ(bytes, model);
      ASSERT_EQ(ColumnData<Raw>::from_bytes(bytes).len(), model.size());
    }
  }
}

}  // namespace
}  // namespace strata
