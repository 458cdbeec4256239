// Syncing two diverged replicas to convergence through the sync drivers: n/2 changes made on
// each side, then messages both ways until neither has anything to say. Reports the time,
// changes per second, the messages exchanged and the peak resident memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "tests/engine/sync_doc.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::ChangeWriter;
using test::SyncDoc;

void edits(SyncDoc& d, const ActorId& actor, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    ChangeWriter w(d, actor);
    w.put(ObjId::root(), "k" + std::to_string(i % 50), plait::ScalarValue::int_(static_cast<std::int64_t>(i)));
    (void)d.apply({w.finish()});
  }
}

void BM_SyncToConvergence(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::size_t messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SyncDoc a, b;
    edits(a, ActorId(std::vector<std::uint8_t>{0xaa}), n / 2);
    edits(b, ActorId(std::vector<std::uint8_t>{0xbb}), n / 2);
    sync::State sa, sb;
    state.ResumeTiming();
    messages = 0;
    for (bool any = true; any;) {
      any = false;
      if (auto m = generate_sync_message(a, sa)) {
        any = true;
        ++messages;
        (void)receive_sync_message(b, sb, *sync::Message::decode(m->encode()), b.loader());
      }
      if (auto m = generate_sync_message(b, sb)) {
        any = true;
        ++messages;
        (void)receive_sync_message(a, sa, *sync::Message::decode(m->encode()), a.loader());
      }
    }
    if (a.heads() != b.heads()) state.SkipWithError("replicas did not converge");
  }
  state.counters["changes/s"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["messages"] = static_cast<double>(messages);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_SyncToConvergence)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
