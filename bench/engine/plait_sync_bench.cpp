// Syncing two diverged documents to convergence through the document's own sync calls: n/2
// changes (one root put each) made on each side, then encoded messages both ways until
// neither has anything to say. Reports the time, changes per second and messages exchanged.

#include <benchmark/benchmark.h>

#include <map>

#include "plait/engine/plait.h"
#include "tests/engine/plait_writer.h"

namespace plait {
namespace {

// The changes of one side, made once per size and replayed into a fresh document each run.
const std::vector<change::Change>& side(std::uint8_t who, std::size_t n) {
  static std::map<std::pair<std::uint8_t, std::size_t>, std::vector<change::Change>> made;
  auto& out = made[{who, n}];
  if (!out.empty()) return out;
  Plait doc = Plait().with_actor(ActorId(std::vector<std::uint8_t>{who}));
  for (std::size_t i = 0; i < n; ++i) {
    test::PlaitWriter w(doc);
    w.put(ObjId::root(), "k" + std::to_string(i % 50), ScalarValue::int_(static_cast<std::int64_t>(i)));
    out.push_back(w.finish());
    patches::PatchLog log;
    if (!doc.apply_changes_log_patches({out.back()}, log)) std::abort();
  }
  return out;
}

Plait document_of(const std::vector<change::Change>& changes) {
  Plait doc;
  patches::PatchLog log;
  if (!doc.apply_changes_log_patches(changes, log)) std::abort();
  return doc;
}

// Sends a's next message to b, encoded; false when a has nothing to say.
bool send(Plait& a, sync::State& sa, Plait& b, sync::State& sb) {
  auto m = a.generate_sync_message(sa);
  if (!m) return false;
  auto decoded = sync::Message::decode(m->encode());
  if (!decoded || !b.receive_sync_message(sb, *decoded)) std::abort();
  return true;
}

void BM_PlaitSyncToConvergence(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto& left = side(0xaa, n / 2);
  const auto& right = side(0xbb, n / 2);
  std::size_t messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Plait a = document_of(left);
    Plait b = document_of(right);
    sync::State sa, sb;
    state.ResumeTiming();
    messages = 0;
    for (bool any = true; any;) {
      const bool from_a = send(a, sa, b, sb);
      const bool from_b = send(b, sb, a, sa);
      any = from_a || from_b;
      messages += static_cast<std::size_t>(from_a) + static_cast<std::size_t>(from_b);
    }
    if (a.get_heads() != b.get_heads()) state.SkipWithError("documents did not converge");
  }
  state.counters["changes/s"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_PlaitSyncToConvergence)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
