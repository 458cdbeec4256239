// Column storage benchmarks: for every stored column kind, building a 1,000,000-item column,
// 100,000 random single-item splices into it (against std::vector insertion of the same
// count), saving, loading and iterating it; each reports its rate and the bytes per item.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "strata/action.h"
#include "strata/column_data.h"
#include "strata/value_meta.h"

namespace strata {
namespace {

constexpr std::size_t kItems = 1'000'000;
constexpr std::size_t kSplices = 100'000;

using U64 = RleCursor<64, std::uint64_t>;
using Str = RleCursor<128, std::string_view>;
using Actor = RleCursor<64, ActorIdx>;
using Act = RleCursor<64, Action>;
using Meta = RleCursor<64, ValueMeta>;
using Delta = DeltaCursorInternal<64>;
using Bool = BooleanCursorInternal<64>;
using Raw = RawCursorInternal<4096>;

// Text items are string views into these strings, so the array must outlive the generated values.
const std::array<std::string, 6> kKeys{"title", "body", "done", "tags", "x", "position"};
const std::array<std::uint8_t, 8> kRawBytes{1, 2, 3, 4, 5, 6, 7, 8};

// Values shaped like an op column's: runs of repeats, small numbers, some nulls.
template <class C>
auto value_at(std::mt19937_64& rng, std::size_t i) {
  using V = typename C::Value;
  // Drawn before the branches, so each item spends this draw even in kinds that never turn it into
  // a null. In the kinds that do, about one item in 16 is null.
  const bool null = rng() % 16 == 0;
  if constexpr (std::is_same_v<V, std::uint64_t>) {
    // Runs of seven, going round after 350 items: i = 20 gives 2, i = 350 gives 0 again.
    return null ? std::optional<V>() : std::optional<V>((i / 7) % 50);
  } else if constexpr (std::is_same_v<V, std::string_view>) {
    return null ? std::optional<V>() : std::optional<V>(kKeys[(i / 3) % kKeys.size()]);
  } else if constexpr (std::is_same_v<V, ActorIdx>) {
    // Runs of 100 over actors 0 to 3, so i = 250 gives 2. BM_Load passes 4 for this kind, so
    // change both together.
    return null ? std::optional<V>() : std::optional<V>(ActorIdx{static_cast<std::uint32_t>(i / 100 % 4)});
  } else if constexpr (std::is_same_v<V, Action>) {
    return std::optional<V>(static_cast<Action>(rng() % 4 == 0 ? 3 : 1));
  } else if constexpr (std::is_same_v<V, ValueMeta>) {
    // The shift binds before the or: a draw of 5 gives 5 * 16 + 6 = 86, and the low four bits are
    // 6 in every item.
    return std::optional<V>(ValueMeta{(rng() % 8) << 4 | 6});
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    return null ? std::optional<V>() : std::optional<V>(static_cast<std::int64_t>(i + 1));
  } else if constexpr (std::is_same_v<V, bool>) {
    // Five true, then ten false. This branch returns a plain bool, not an optional, so callers
    // take the item type from the function.
    return (i / 5) % 3 == 0;
  } else {
    return std::optional<Bytes>(Bytes(kRawBytes.data(), 1 + rng() % 4));
  }
}

template <class C>
auto values(std::size_t n) {
  // The fixed seed makes each call give the same sequence, so a shorter list is a prefix of a
  // longer one. The decltype below names the item type without running value_at, so it uses up no
  // draw.
  std::mt19937_64 rng(1);
  std::vector<decltype(value_at<C>(rng, 0))> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(value_at<C>(rng, i));
  return out;
}

template <class C>
double bytes_per_item(const ColumnData<C>& column) {
  std::size_t bytes = 0;
  auto it = column.slabs().iter();
  while (const Slab* s = it.next()) bytes += s->byte_len();
  return column.len() == 0 ? 0 : static_cast<double>(bytes) / static_cast<double>(column.len());
}

template <class C>
void BM_Build(benchmark::State& state) {
  auto input = values<C>(kItems);
  std::optional<ColumnData<C>> column;
  // The new column is built before emplace drops the old one, and that drop is timed too. The
  // column lives outside the loop so the counters can read the last one.
  for (auto _ : state) column.emplace(ColumnData<C>::from_values(input));
  state.SetItemsProcessed(static_cast<std::int64_t>(kItems) * state.iterations());
  state.counters["bytes_per_item"] = bytes_per_item(*column);
  state.counters["slabs"] = static_cast<double>(column->slabs().len());
}

template <class C>
void BM_Splice(benchmark::State& state) {
  auto input = values<C>(kItems);
  auto inserted = values<C>(kSplices);
  std::optional<ColumnData<C>> column;
  for (auto _ : state) {
    state.PauseTiming();
    // Rebuilt with the clock stopped, so each round begins from an unspliced column and the build
    // stays out of the result.
    column.emplace(ColumnData<C>::from_values(input));
    std::mt19937_64 rng(2);
    state.ResumeTiming();
    for (std::size_t k = 0; k < kSplices; ++k) {
      // The + 1 lets an item land after the last one.
      const std::uint64_t at = rng() % (column->len() + 1);
      std::array<typename decltype(inserted)::value_type, 1> value{inserted[k]};
      column->splice(at, 0, value);
    }
  }
  // No iteration factor, unlike BM_Build: the registration fixes this benchmark at one iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(kSplices));
  state.counters["bytes_per_item"] = bytes_per_item(*column);
}

void BM_VectorInsert(benchmark::State& state) {
  std::vector<std::optional<std::uint64_t>> base;
  for (std::size_t i = 0; i < kItems; ++i) base.push_back((i / 7) % 50);
  for (auto _ : state) {
    state.PauseTiming();
    auto vec = base;
    std::mt19937_64 rng(2);
    state.ResumeTiming();
    // Seed and modulus match BM_Splice, so this vector and the unsigned column get items at the
    // same positions. Each insert moves the items behind its position, which is the cost being
    // compared.
    for (std::size_t k = 0; k < kSplices; ++k) {
      const std::size_t at = rng() % (vec.size() + 1);
      vec.insert(vec.begin() + static_cast<std::ptrdiff_t>(at), std::optional<std::uint64_t>(k % 50));
    }
    benchmark::DoNotOptimize(vec.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(kSplices));
  state.counters["bytes_per_item"] = static_cast<double>(sizeof(std::optional<std::uint64_t>));
}

// The column after the splices, as the save, load and iteration benchmarks use it.
template <class C>
ColumnData<C> spliced_column() {
  // Repeats BM_Splice's input, inserted values and seed, so what is measured is a column after
  // random edits, not a freshly built one.
  auto column = ColumnData<C>::from_values(values<C>(kItems));
  auto inserted = values<C>(kSplices);
  std::mt19937_64 rng(2);
  for (std::size_t k = 0; k < kSplices; ++k) {
    std::array<typename decltype(inserted)::value_type, 1> value{inserted[k]};
    column.splice(rng() % (column.len() + 1), 0, value);
  }
  return column;
}

template <class C>
void BM_Save(benchmark::State& state) {
  auto column = spliced_column<C>();
  ByteVec out;
  for (auto _ : state) {
    // Clearing first leaves a single save in out after the loop, which the size counter below
    // relies on.
    out.clear();
    column.save_to(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(column.len()) * state.iterations());
  state.counters["saved_bytes_per_item"] =
      static_cast<double>(out.size()) / static_cast<double>(column.len());
}

template <class C>
void BM_Load(benchmark::State& state) {
  ByteVec bytes = spliced_column<C>().to_bytes();
  std::uint64_t len = 0;
  for (auto _ : state) {
    if constexpr (C::kKind == CursorKind::Raw) {
      len = ColumnData<C>::from_bytes(bytes).len();
    } else if constexpr (std::is_same_v<typename C::Value, ActorIdx>) {
      len = ColumnData<C>::load(bytes, 4)->len();
    } else {
      len = ColumnData<C>::load(bytes)->len();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(len) * state.iterations());
}

template <class C>
void BM_Iterate(benchmark::State& state) {
  auto column = spliced_column<C>();
  for (auto _ : state) {
    std::uint64_t n = 0;
    auto it = column.iter();
    while (auto item = it.next()) {
      benchmark::DoNotOptimize(item);
      ++n;
    }
    // Catches a loop that ends early: were next() to stop at a null item, n would fall short of
    // the length.
    if (n != column.len()) state.SkipWithError("iteration lost items");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(column.len()) * state.iterations());
}

// Pass C as a single name such as an alias, since a comma inside template arguments would split
// the macro's arguments. The name must be a string literal to join onto the prefix. The last
// registration has no semicolon because the use supplies it.
#define STRATA_KIND_BENCHES(C, name)                                                        \
  BENCHMARK_TEMPLATE(BM_Build, C)->Name("Build/" name)->Unit(benchmark::kMillisecond);     \
  BENCHMARK_TEMPLATE(BM_Splice, C)->Name("Splice/" name)->Unit(benchmark::kMillisecond)    \
      ->Iterations(1);                                                                     \
  BENCHMARK_TEMPLATE(BM_Save, C)->Name("Save/" name)->Unit(benchmark::kMillisecond);       \
  BENCHMARK_TEMPLATE(BM_Load, C)->Name("Load/" name)->Unit(benchmark::kMillisecond);       \
  BENCHMARK_TEMPLATE(BM_Iterate, C)->Name("Iterate/" name)->Unit(benchmark::kMillisecond)

STRATA_KIND_BENCHES(U64, "unsigned");
STRATA_KIND_BENCHES(Str, "text");
STRATA_KIND_BENCHES(Actor, "actor");
STRATA_KIND_BENCHES(Act, "action");
STRATA_KIND_BENCHES(Meta, "value_meta");
STRATA_KIND_BENCHES(Delta, "delta");
STRATA_KIND_BENCHES(Bool, "boolean");
STRATA_KIND_BENCHES(Raw, "raw");
// Sharing the Splice/ prefix lets one name filter run this beside the column splices.
BENCHMARK(BM_VectorInsert)->Name("Splice/vector_of_optional_u64")->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace strata
