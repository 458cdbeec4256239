// Saving a column held in several slabs writes the canonical encoding of its items, whatever
// the sizes: literal runs, repeats and nulls that cross the slab seams, at item counts around
// one and several slabs.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "strata/column_data.h"
#include "tests/strata/column_model.h"

namespace strata {
namespace {

using U64 = RleCursor<64, std::uint64_t>;
using Str = RleCursor<64, std::string_view>;
using Delta = DeltaCursorInternal<64>;
using Bool = BooleanCursorInternal<64>;

// Item i of a column of the kind: all different (one literal run through every seam), or
// runs of repeats and nulls (booleans have none) between literal stretches.
template <class C>
std::optional<typename ColumnTraits<C>::Value> item(std::uint64_t i, bool all_different,
                                                    const std::vector<std::string>& words) {
  const std::uint64_t k = all_different ? i : (i % 23 < 7 ? i : (i % 23 < 15 ? 7 : 1000 + i / 23));
  if (!std::is_same_v<C, Bool> && !all_different && i % 23 == 20) return std::nullopt;
  if constexpr (std::is_same_v<C, U64>) {
    return k * 37;
  } else if constexpr (std::is_same_v<C, Str>) {
    return std::string_view(words[k % words.size()]);
  } else if constexpr (std::is_same_v<C, Delta>) {
    return static_cast<std::int64_t>(all_different ? k * k : k);
  } else {
    return all_different ? i % 2 == 0 : k % 3 == 0;
  }
}

template <class C>
class ColumnSave : public ::testing::Test {};

using Kinds = ::testing::Types<U64, Str, Delta, Bool>;
TYPED_TEST_SUITE(ColumnSave, Kinds);

TYPED_TEST(ColumnSave, SeveralSlabsSaveAsTheCanonicalEncodingAndLoadBack) {
  using C = TypeParam;
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) words.push_back("w" + std::to_string(i * 7919));
  for (const bool all_different : {true, false}) {
    for (const std::uint64_t n : {1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 4999}) {
      test::ColumnModel<C> model;
      for (std::uint64_t i = 0; i < n; ++i) model.items.push_back(item<C>(i, all_different, words));
      const auto column = ColumnData<C>::from_values(model.items);
      const ByteVec bytes = column.to_bytes();
      ASSERT_EQ(bytes, test::canonical_bytes(model)) << n << (all_different ? " different" : " runs");
      const auto loaded = ColumnData<C>::load(bytes);
      ASSERT_TRUE(loaded.has_value());
      std::vector<typename test::ColumnModel<C>::Item> back;
      auto it = loaded->iter();
      while (auto v = it.next()) back.push_back(*v);
      ASSERT_EQ(back, model.items) << n;
      if (n >= 1000) {
        EXPECT_GT(column.slabs().len(), 1u) << "the save crosses slab seams";
      }
    }
  }
}

// A column of nothing but nulls (booleans: false) is left out of a save and saves like a fresh
// column of nulls, however its slabs and runs came to be cut; one item that is not null, in any
// slab, keeps it in.
TYPED_TEST(ColumnSave, AllNullColumnSavesAsFreshWhateverItsSlabHistory) {
  using C = TypeParam;
  using Column = ColumnData<C>;
  using Item = std::optional<typename ColumnTraits<C>::Value>;
  constexpr bool kBool = std::is_same_v<C, Bool>;
  const std::vector<std::string> words{"x", "yz"};
  const Item null_item = [] {
    if constexpr (kBool) return Item(false);
    else return Item();
  }();
  const auto some = [&](std::uint64_t i) {
    if constexpr (kBool) return Item(true);
    else return item<C>(i + 1, true, words);
  };
  constexpr std::uint64_t n = 3000;  // several slabs of the 64-byte target
  const std::array<Item, 0> none{};

  // Every third item a value, the rest null.
  const auto mixed = [&] {
    std::vector<Item> items;
    for (std::uint64_t i = 0; i < n; ++i) items.push_back(i % 3 == 0 ? some(i) : null_item);
    return items;
  };
  // Removes n items at index, slab by slab.
  const auto erase = [&](Column& column, std::uint64_t index, std::uint64_t count) {
    while (count > 0) {
      const auto at = column.slab_at(index);
      const std::uint64_t k = std::min<std::uint64_t>(count, at.slab->len() - at.offset);
      column.splice(index, k, none);
      count -= k;
    }
  };
  // The bytes of a null run of count items; a boolean column stores a 0 true run between two.
  const auto null_run_bytes = [&](std::uint64_t count, bool after_another) {
    ByteVec bytes;
    if (kBool && after_another) bytes.push_back(0);
    const ByteVec run = Column::new_null(count).to_bytes();
    bytes.insert(bytes.end(), run.begin(), run.end());
    return bytes;
  };

  struct Case {
    const char* how;
    std::function<Column()> make;
    bool all_null;
    bool saves_as_fresh = true;  // a single loaded slab is saved as it was read
  };
  const std::vector<Case> cases{
      {"fresh", [&] { return Column::new_null(n); }, true},
      {"values removed one by one",
       [&] {
         auto items = mixed();
         items.insert(items.end(), n / 3, null_item);
         Column column = Column::from_values(items);
         for (std::uint64_t i = n; i-- > 0;)
           if (i % 3 == 0) column.splice(i, 1, none);
         return column;
       },
       true},
      {"a stretch of values removed across slabs",
       [&] {
         std::vector<Item> items(n, null_item);
         for (std::uint64_t i = 1000; i < 2000; ++i) items[i] = some(i);
         items.insert(items.end(), 1000, null_item);
         Column column = Column::from_values(items);
         erase(column, 1000, 1000);
         return column;
       },
       true},
      {"values overwritten by nulls",
       [&] {
         Column column = Column::from_values(mixed());
         for (std::uint64_t i = 0; i < n; i += 3) column.splice(i, 1, std::array<Item, 1>{null_item});
         return column;
       },
       true},
      {"values spliced into nulls and out again",
       [&] {
         Column column = Column::new_null(n);
         for (std::uint64_t i = 0; i < 200; ++i) column.splice(i * 13, 0, std::array<Item, 2>{some(i), some(i + 1)});
         for (std::uint64_t i = 200; i-- > 0;) erase(column, i * 13, 2);
         return column;
       },
       true},
      {"loaded from several null runs",
       [&] {
         ByteVec bytes = null_run_bytes(1000, false);
         for (int k = 0; k < 4; ++k) {
           const ByteVec more = null_run_bytes(500, true);
           bytes.insert(bytes.end(), more.begin(), more.end());
         }
         auto loaded = Column::load(bytes);
         EXPECT_TRUE(loaded.has_value());
         return loaded ? std::move(*loaded) : Column();
       },
       true, false},
      {"one value left in the last slab",
       [&] {
         Column column = Column::new_null(n);
         column.splice(n - 1, 1, std::array<Item, 1>{some(7)});
         return column;
       },
       false},
      {"one value left after slabs of nulls",
       [&] {
         Column column = Column::from_values(mixed());
         for (std::uint64_t i = n - 3; i > 0; i -= 3) column.splice(i, 1, std::array<Item, 1>{null_item});
         column.splice(n / 2, 1, std::array<Item, 1>{some(5)});
         column.splice(0, 1, std::array<Item, 1>{null_item});
         return column;
       },
       false},
  };
  const ByteVec fresh = Column::new_null(n).to_bytes();
  for (const Case& c : cases) {
    const Column column = c.make();
    ASSERT_EQ(column.len(), n) << c.how;
    EXPECT_EQ(column.is_all_null(), c.all_null) << c.how;
    ByteVec saved;
    const ByteRange range = column.save_to_unless_empty(saved);
    EXPECT_EQ(range.second - range.first, saved.size()) << c.how;
    EXPECT_EQ(saved.empty(), c.all_null) << c.how;
    if (c.all_null && c.saves_as_fresh) {
      EXPECT_EQ(column.to_bytes(), fresh) << c.how;
    }
  }
}

}  // namespace
}  // namespace strata
