#include <benchmark/benchmark.h>

#include <random>

#include "strata/pack.h"

namespace {

// Decoding speed of the LEB128 numbers every column is made of.
void BM_ReadUleb(benchmark::State& state) {
  std::mt19937_64 rng(1);
  strata::ByteVec bytes;
  for (int i = 0; i < 4096; ++i) strata::write_uleb(bytes, rng() >> (rng() % 64));
  for (auto _ : state) {
    std::size_t off = 0;
    std::uint64_t sum = 0;
    while (off < bytes.size()) {
      auto r = strata::read_uleb(strata::Bytes(bytes).subspan(off));
      sum += r->value;
      off += r->len;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ReadUleb);

}  // namespace

#include "strata/cursor.h"

namespace {

// One single-item splice into a slab of about 64 bytes, at a random index: the work a column
// edit does once the span tree has found the slab.
template <class C, class Gen>
void slab_splice(benchmark::State& state, Gen gen) {
  std::mt19937_64 rng(2);
  strata::Encoder<C> e(true);
  for (int i = 0; i < 40; ++i) e.append(gen(rng));
  strata::ByteVec bytes;
  std::move(e).save_to(bytes);
  auto col = strata::ColumnCursor<C>::load(bytes);
  const strata::Slab slab = col->slabs[0];
  std::vector<std::optional<typename C::Value>> one(1);
  for (auto _ : state) {
    one[0] = gen(rng);
    auto out = strata::ColumnCursor<C>::splice(slab, rng() % (slab.len() + 1), 0, one);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SlabSpliceU64(benchmark::State& state) {
  slab_splice<strata::RleCursor<64, std::uint64_t>>(
      state, [](std::mt19937_64& r) -> std::optional<std::uint64_t> { return r() % 4; });
}
BENCHMARK(BM_SlabSpliceU64);

void BM_SlabSpliceDelta(benchmark::State& state) {
  std::int64_t v = 0;
  slab_splice<strata::DeltaCursor>(
      state, [&v](std::mt19937_64& r) -> std::optional<std::int64_t> { return v += r() % 3; });
}
BENCHMARK(BM_SlabSpliceDelta);

void BM_SlabSpliceBoolean(benchmark::State& state) {
  slab_splice<strata::BooleanCursor>(
      state, [](std::mt19937_64& r) -> std::optional<bool> { return r() % 3 == 0; });
}
BENCHMARK(BM_SlabSpliceBoolean);

}  // namespace
