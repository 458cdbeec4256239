// Places where the engine's cost could grow faster than the work: one map key put over and over
// (by one writer, and by two writers at once, so that every put conflicts), and long splices
// into a list (one splice of many elements, and many one-element splices into a long list).
// Each reports "x_base": its time over a plain container doing the same writes, in the same
// run. Times are process CPU time.

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <map>
#include <random>

#include "plait/engine/autocommit.h"
#include "bench/engine/cpu_timing.h"
#include "plait/engine/plait.h"
#include "tests/engine/map_puts.h"

namespace plait {
namespace {

// The best of three runs of the baseline.
void report_ratio(benchmark::State& state, double seconds, const std::function<void()>& baseline) {
  double base = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double start = cpu_seconds();
    baseline();
    base = std::min(base, cpu_seconds() - start);
  }
  state.counters["x_base"] = seconds / static_cast<double>(state.iterations()) / base;
}

const ActorId kLeft(std::vector<std::uint8_t>(16, 0xaa));
const ActorId kRight(std::vector<std::uint8_t>(16, 0xbb));

void apply(Plait& doc, std::vector<change::Change> changes) {
  patches::PatchLog log;
  if (!doc.apply_changes_log_patches(std::move(changes), log)) std::abort();
}

// Puts into one key of a std::map, each a new value.
void one_key_baseline(std::size_t ops) {
  std::map<std::string, std::int64_t> m;
  for (std::size_t i = 0; i < ops; ++i) m["key0"] = static_cast<std::int64_t>(i);
  benchmark::DoNotOptimize(m);
}

// range(0) puts of one key, 1000 per change, each naming the last as predecessor; with range(1)
// set a second writer puts the same key as often, concurrently (its changes know nothing of the
// first's), so every put of one conflicts with the key's whole history from the other. The
// changes arrive one at a time, the first writer's first.
void BM_HotOneKeyPuts(benchmark::State& state) {
  const auto ops = static_cast<std::size_t>(state.range(0));
  const bool two = state.range(1) != 0;
  const auto left = test::map_put_changes(test::MapPuts(kLeft, two ? ops / 2 : ops, 1000, 1));
  const auto right = two ? test::map_put_changes(test::MapPuts(kRight, ops / 2, 1000, 1)) : std::vector<change::Change>{};
  double total = 0;
  for (auto _ : state) {
    Plait doc;
    total += timed(state, [&] {
      for (const auto& c : left) apply(doc, {c});
      for (const auto& c : right) apply(doc, {c});
    });
  }
  report_ratio(state, total, [&] { one_key_baseline(ops); });
}
BENCHMARK(BM_HotOneKeyPuts)
    ->Args({100'000, 0})
    ->Args({1'000'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

std::vector<ScalarValue> ints(std::size_t n) {
  std::vector<ScalarValue> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) v.push_back(ScalarValue::int_(static_cast<std::int64_t>(i)));
  return v;
}

// One splice of range(0) elements into an empty list, committed.
void BM_HotSpliceManyIntoList(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto values = ints(n);
  double total = 0;
  for (auto _ : state) {
    AutoCommit doc;
    const ExId list = *doc.put_object(ExId(), "list", ObjType::List);
    doc.commit();
    total += timed(state, [&] {
      if (!doc.splice(list, 0, 0, values)) std::abort();
      doc.commit();
    });
  }
  report_ratio(state, total, [&] {
    std::vector<std::int64_t> v;
    for (std::size_t i = 0; i < n; ++i) v.insert(v.begin() + static_cast<std::ptrdiff_t>(i), static_cast<std::int64_t>(i));
    benchmark::DoNotOptimize(v);
  });
}
BENCHMARK(BM_HotSpliceManyIntoList)->Arg(7'000)->Arg(70'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1000 one-element splices (replace one, insert one) at random places of a list of range(0)
// elements, each committed.
void BM_HotSplicesIntoLongList(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kEdits = 1000;
  AutoCommit base;
  const ExId list = *base.put_object(ExId(), "list", ObjType::List);
  if (!base.splice(list, 0, 0, ints(n))) std::abort();
  base.commit();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AutoCommit doc = base.fork();
    std::mt19937_64 rng(1);
    state.ResumeTiming();
    total += timed(state, [&] {
      for (std::size_t e = 0; e < kEdits; ++e) {
        const std::size_t at = static_cast<std::size_t>(rng() % n);
        if (!doc.splice(list, at, 1, {ScalarValue::int_(1), ScalarValue::int_(2)})) std::abort();
        doc.commit();
      }
    });
  }
  report_ratio(state, total, [&] {
    std::vector<std::int64_t> v(n);
    std::mt19937_64 rng(1);
    for (std::size_t e = 0; e < kEdits; ++e) {
      const auto at = static_cast<std::ptrdiff_t>(rng() % n);
      v[static_cast<std::size_t>(at)] = 1;
      v.insert(v.begin() + at + 1, 2);
    }
    benchmark::DoNotOptimize(v);
  });
}
BENCHMARK(BM_HotSplicesIntoLongList)->Arg(7'000)->Arg(70'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
