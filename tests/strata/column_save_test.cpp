// Saving a column held in several slabs writes the canonical encoding of its items, whatever
// the sizes: literal runs, repeats and nulls that cross the slab seams, at item counts around
// one and several slabs.

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace strata
