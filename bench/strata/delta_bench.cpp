// Growth of single-item edits with the column's size: n appends at the end, and n inserts at
// random positions, into an empty column, for n of 10^4, 10^5 and 10^6. Delta columns hold the
// op set's counters, so their cost per edit must grow as the unsigned kind's does (the cost of
// one slab plus a tree lookup), not with the length of the column.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "strata/column_data.h"

namespace strata {
namespace {

using Delta = DeltaCursorInternal<64>;
using U64 = RleCursor<64, std::uint64_t>;

// Counter-like values: steady growth with a little noise, so runs are short.
template <class V>
std::optional<V> counter_value(std::uint64_t i, std::mt19937_64& rng) {
  return static_cast<V>(i * 3 + rng() % 3);
}

template <class C>
void report(benchmark::State& state, const ColumnData<C>& column, std::uint64_t n) {
  state.SetItemsProcessed(static_cast<std::int64_t>(n) * state.iterations());
  state.counters["slabs"] = static_cast<double>(column.slabs().len());
  state.counters["s_per_edit"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

template <class C>
void BM_Append(benchmark::State& state) {
  using V = typename C::Value;
  const auto n = static_cast<std::uint64_t>(state.range(0));
  std::optional<ColumnData<C>> column;
  for (auto _ : state) {
    column.emplace();
    std::mt19937_64 rng(7);
    for (std::uint64_t i = 0; i < n; ++i) {
      std::array<std::optional<V>, 1> one{counter_value<V>(i, rng)};
      column->splice(column->len(), 0, one);
    }
  }
  report(state, *column, n);
}

template <class C>
void BM_RandomInsert(benchmark::State& state) {
  using V = typename C::Value;
  const auto n = static_cast<std::uint64_t>(state.range(0));
  std::optional<ColumnData<C>> column;
  for (auto _ : state) {
    column.emplace();
    std::mt19937_64 rng(8);
    for (std::uint64_t i = 0; i < n; ++i) {
      std::array<std::optional<V>, 1> one{counter_value<V>(i, rng)};
      column->splice(rng() % (column->len() + 1), 0, one);
    }
  }
  report(state, *column, n);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(BM_Append, Delta)->Name("EditGrowth/append/delta")->Apply(sizes);
BENCHMARK_TEMPLATE(BM_RandomInsert, Delta)->Name("EditGrowth/random_insert/delta")->Apply(sizes);
BENCHMARK_TEMPLATE(BM_Append, U64)->Name("EditGrowth/append/unsigned")->Apply(sizes);
BENCHMARK_TEMPLATE(BM_RandomInsert, U64)->Name("EditGrowth/random_insert/unsigned")->Apply(sizes);

}  // namespace
}  // namespace strata
