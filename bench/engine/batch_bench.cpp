// Applying received changes: 10^3 to 10^5 changes of typing into a text (every tenth change
// also sets a map key), taken in as one batch and one change at a time. Reports changes per
// second and the peak resident memory of the process.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>

#include "tests/engine/batch_doc.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::BatchDoc;
using test::ChangeWriter;

const ActorId kTypist(std::vector<std::uint8_t>{0x5a});

// Typing at the end, with a map key set every tenth change; built once per size.
const std::vector<storage::Change>& typing(std::size_t n) {
  static std::map<std::size_t, std::vector<storage::Change>> made;
  auto& out = made[n];
  if (!out.empty()) return out;
  BatchDoc d;
  ChangeWriter m(d, kTypist);
  const auto text_id = m.make(ObjId::root(), "text", ObjType::Text);
  out.push_back(m.finish());
  (void)d.apply({out.back()});
  const ObjId text = m.obj(text_id);
  std::uint64_t len = 0;
  for (std::size_t i = 1; i < n; ++i) {
    ChangeWriter w(d, kTypist);
    w.insert(text, len++, {plait::ScalarValue(std::string(1, static_cast<char>('a' + i % 26)))}, true);
    if (i % 10 == 0) w.put(ObjId::root(), "k" + std::to_string(i % 100), plait::ScalarValue::int_(static_cast<std::int64_t>(i)));
    out.push_back(w.finish());
    (void)d.apply({out.back()});
  }
  return out;
}

// Changes per second over all iterations, and the peak resident memory so far.
void report(benchmark::State& state, std::size_t changes) {
  state.counters["changes/s"] = benchmark::Counter(
      static_cast<double>(changes) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_ApplyOneBatch(benchmark::State& state) {
  const auto& changes = typing(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    BatchDoc d;
    auto err = d.apply(changes);
    if (err) state.SkipWithError(err->message().c_str());
    benchmark::DoNotOptimize(d.os.len());
  }
  report(state, changes.size());
}
BENCHMARK(BM_ApplyOneBatch)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

void BM_ApplyOneByOne(benchmark::State& state) {
  const auto& changes = typing(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    BatchDoc d;
    for (const auto& c : changes) {
      auto err = d.apply({c});
      if (err) state.SkipWithError(err->message().c_str());
    }
    benchmark::DoNotOptimize(d.os.len());
  }
  report(state, changes.size());
}
BENCHMARK(BM_ApplyOneByOne)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
