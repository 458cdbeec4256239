// Patches of a deeply nested document: a peer's changes nesting n objects (lists and maps in
// turn, each the only item of the one above) taken in with patches, by applying the encoded
// changes, by a merge and as a difference from nothing. Every patch carries its object's path
// from the root, so time and memory show whether those paths share their steps. Counters: ms per
// round, the bytes of the changes, and the peak resident memory above the start of the round
// (MB).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/core/MemoryProbe.h"
#include "plait/document.h"

namespace inkslate::plait {
namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<Document> nested(std::size_t depth) {
  auto doc = std::make_shared<Document>();
  ObjId cur = ObjId::ROOT();
  bool inList = false;
  for (std::size_t i = 0; i < depth; ++i) {
    const ObjType type = i % 2 ? ObjType::Map : ObjType::List;
    auto made = inList ? doc->insertObject(cur, 0, type) : doc->putObject(cur, "a", type);
    if (!made) std::abort();
    cur = *made;
    inList = type == ObjType::List;
  }
  return doc;
}

enum class Intake { Apply, Merge, Difference };

void BM_NestedPatches(benchmark::State& state, Intake intake) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  const auto source = nested(depth);
  const auto bytes = source->encodeChangesSince(Heads{});
  if (!bytes) std::abort();
  const Heads heads = source->heads();
  double seconds = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_shared<Document>();
    const double base = bench::resetPeak();
    state.ResumeTiming();
    const auto start = Clock::now();
    std::size_t n = 0;
    switch (intake) {
      case Intake::Apply: {
        auto patches = target->applyEncodedChangesWithPatches(*bytes);
        if (!patches) std::abort();
        n = patches->size();
        break;
      }
      case Intake::Merge: {
        auto patches = target->mergeWithPatches(*source);
        if (!patches) std::abort();
        n = patches->size();
        break;
      }
      case Intake::Difference:
        n = source->difference(Heads{}, heads).size();
        break;
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    peak = std::max(peak, bench::peakMB() - base);
    if (n != depth) std::abort();
  }
  state.counters["ms"] = seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["change_bytes"] = static_cast<double>(bytes->size());
  state.counters["peak_MB"] = peak;
}

BENCHMARK_CAPTURE(BM_NestedPatches, apply, Intake::Apply)
    ->Arg(2000)->Arg(4000)->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NestedPatches, merge, Intake::Merge)
    ->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NestedPatches, difference, Intake::Difference)
    ->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace inkslate::plait
