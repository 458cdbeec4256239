#include "strata/column_data.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "strata/action.h"
#include "strata/actor_idx.h"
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

}  // namespace
}  // namespace strata
