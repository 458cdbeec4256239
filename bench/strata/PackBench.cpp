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
