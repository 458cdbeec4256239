// Document against the engine's AutoCommit, each round timing ours and then the engine's same
// work, so the ratio holds on a busy machine: a recorded editing trace replayed through
// spliceText; updateText per keystroke on a 10^5-character note; save, encodeChangesSince,
// merge and schema() of a document of 10^5 ops (schema against the engine's hydration).
// Counters: ms per round, ops per second, and the median ratio to the engine (1.0 is the
// engine's own speed). One received change of 10^5 or 10^6 inserts is timed on its own.
//
// The traces are read from <repo>/../shared/data/traces, or from $INKSLATE_TRACES.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/core/AnchorRatio.h"
#include "bench/engine/race/trace.h"
#include "plait/bridge/obj_id.h"
#include "plait/document.h"
#include "plait/engine/autocommit.h"
#include "plait/utilities/value_tree.h"
#include "strata/check.h"

namespace inkslate::plait {
namespace {

using Clock = std::chrono::steady_clock;
using ::plait::AutoCommit;
using ::plait::race::Trace;

const Trace& trace() {
  static const Trace t = [] {
    const char* dir = std::getenv("INKSLATE_TRACES");
    const std::string path =
        (dir ? std::string(dir) : std::string(INKSLATE_SOURCE_DIR) + "/../shared/data/traces") + "/seph-blog1.json.gz";
    auto loaded = ::plait::race::load_trace(path);
    STRATA_CHECK(loaded.has_value(), "no trace to replay: set INKSLATE_TRACES to its folder");
    return *loaded;
  }();
  return t;
}

::plait::ExId engineId(const ObjId& id) { return *bridge::to_engine(id); }

// A document with a text object, and the engine document holding the same.
struct Pair {
  std::shared_ptr<Document> doc = std::make_shared<Document>();
  ObjId text = *doc->putObject(ObjId::ROOT(), "text", ObjType::Text);
  AutoCommit engine;
  ::plait::ExId engineText;

  Pair() { sync(); }
  // Both sides load what the document holds now, so each starts from the same freshly loaded
  // columns whatever edits built them.
  void sync() {
    const auto saved = doc->save();
    doc = *Document::load(saved);
    engine = *AutoCommit::load(saved);
    engineText = engineId(text);
  }
};

void report(benchmark::State& state, bench::AnchorRatio& ratio, double seconds, double ops) {
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["ms"] = seconds * 1000 / rounds;
  state.counters["ops_per_s"] = ops * rounds / seconds;
  state.counters["ratio_to_engine"] = ratio.median();
}

// The whole trace, each patch one spliceText, committed with each recorded transaction.
void BM_TraceReplaySpliceText(benchmark::State& state) {
  const Trace& t = trace();
  bench::AnchorRatio ratio;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Pair p;
    state.ResumeTiming();
    seconds += ratio.round(
        [&] {
          for (const auto& txn : t.txns) {
            for (const auto& patch : txn)
              if (!p.doc->spliceText(p.text, patch.pos, static_cast<std::int64_t>(patch.del), patch.ins)) std::abort();
            p.doc->commitWith(std::nullopt, Date{0});
          }
        },
        [&] {
          for (const auto& txn : t.txns) {
            for (const auto& patch : txn)
              if (!p.engine.splice_text(p.engineText, patch.pos, static_cast<std::ptrdiff_t>(patch.del), patch.ins))
                std::abort();
            p.engine.commit_with({});
          }
        });
    if (*p.doc->text(p.text) != t.end) std::abort();
  }
  report(state, ratio, seconds, static_cast<double>(t.edits()));
}
BENCHMARK(BM_TraceReplaySpliceText)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One character typed in the middle of a 10^5-character note, the whole text handed to
// updateText each time, as the editor's commit does.
void BM_UpdateTextPerKeystroke(benchmark::State& state) {
  constexpr int kKeystrokes = 20;
  const auto n = static_cast<std::size_t>(state.range(0));
  Pair p;
  std::string text(n, ' ');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  if (!p.doc->updateText(p.text, text)) std::abort();
  p.sync();
  bench::AnchorRatio ratio;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<std::string> typed;
    for (int k = 0; k < kKeystrokes; ++k) typed.push_back(text.insert(n / 2 + static_cast<std::size_t>(k), "x"));
    seconds += ratio.round(
        [&] {
          for (const auto& s : typed)
            if (!p.doc->updateText(p.text, s)) std::abort();
        },
        [&] {
          for (const auto& s : typed)
            if (!p.engine.update_text(p.engineText, s)) std::abort();
        });
  }
  report(state, ratio, seconds, kKeystrokes);
}
BENCHMARK(BM_UpdateTextPerKeystroke)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The trace replayed until n ops, committed every 100 patches.
Pair& opsFixture(std::uint64_t n) {
  static std::map<std::uint64_t, std::unique_ptr<Pair>> made;
  auto& p = made[n];
  if (p) return *p;
  p = std::make_unique<Pair>();
  std::uint64_t ops = 0, patches = 0;
  while (ops < n) {
    const std::uint64_t base = p->doc->length(p->text);
    for (const auto& txn : trace().txns) {
      for (const auto& patch : txn) {
        if (ops >= n) break;
        if (!p->doc->spliceText(p->text, base + patch.pos, static_cast<std::int64_t>(patch.del), patch.ins)) std::abort();
        ops += patch.del + patch.ins32.size();
        if (++patches % 100 == 0) p->doc->commitWith(std::nullopt, Date{0});
      }
      if (ops >= n) break;
    }
  }
  p->sync();
  return *p;
}

void BM_Save(benchmark::State& state) {
  Pair& p = opsFixture(static_cast<std::uint64_t>(state.range(0)));
  bench::AnchorRatio ratio;
  double seconds = 0;
  for (auto _ : state)
    seconds += ratio.round([&] { benchmark::DoNotOptimize(p.doc->save()); },
                           [&] { benchmark::DoNotOptimize(p.engine.save()); });
  report(state, ratio, seconds, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_Save)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeChangesSince(benchmark::State& state) {
  Pair& p = opsFixture(static_cast<std::uint64_t>(state.range(0)));
  bench::AnchorRatio ratio;
  double seconds = 0;
  for (auto _ : state)
    seconds += ratio.round([&] { benchmark::DoNotOptimize(p.doc->encodeChangesSince(Heads{})); },
                           [&] {
                             std::vector<std::uint8_t> out;
                             for (auto& c : p.engine.get_changes({})) {
                               const auto b = c.bytes();
                               out.insert(out.end(), b.begin(), b.end());
                             }
                             benchmark::DoNotOptimize(out);
                           });
  report(state, ratio, seconds, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_EncodeChangesSince)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every change of the fixture merged into a new empty document.
void BM_Merge(benchmark::State& state) {
  Pair& p = opsFixture(static_cast<std::uint64_t>(state.range(0)));
  bench::AnchorRatio ratio;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto into = std::make_shared<Document>();
    AutoCommit engineInto;
    state.ResumeTiming();
    seconds += ratio.round([&] { if (!into->merge(*p.doc)) std::abort(); },
                           [&] { if (!engineInto.merge(p.engine)) std::abort(); });
  }
  report(state, ratio, seconds, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_Merge)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the whole document of n ops into its value tree, against the engine's hydration.
void BM_Schema(benchmark::State& state) {
  Pair& p = opsFixture(static_cast<std::uint64_t>(state.range(0)));
  bench::AnchorRatio ratio;
  double seconds = 0;
  for (auto _ : state)
    seconds += ratio.round([&] { benchmark::DoNotOptimize(schema(*p.doc)); },
                           [&] { benchmark::DoNotOptimize(p.engine.hydrate()); });
  report(state, ratio, seconds, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_Schema)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A paste of n characters as another computer receives it: the saved bytes of a note whose text
// got them in one change, applied with applyEncodedChanges to a document with one change of its
// own. Counters: ms per apply and inserted characters per second.
void BM_ApplyOneHugeChange(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string sentence = "The meeting moved to Thursday, so bring the draft and the numbers. ";
  std::string pasted;
  while (pasted.size() < n) pasted += sentence;
  pasted.resize(n);
  auto from = std::make_shared<Document>();
  const ObjId text = *from->putObject(ObjId::ROOT(), "text", ObjType::Text);
  from->commitWith(std::nullopt, Date{0});
  if (!from->updateText(text, pasted)) std::abort();
  from->commitWith(std::nullopt, Date{0});
  const auto saved = from->save();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto into = std::make_shared<Document>();
    if (!into->put(ObjId::ROOT(), "title", ScalarValue::String("Notes"))) std::abort();
    into->commitWith(std::nullopt, Date{0});
    state.ResumeTiming();
    const auto start = Clock::now();
    if (!into->applyEncodedChanges(saved)) std::abort();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    if (into->length(text) != n) std::abort();
    into.reset();
    state.ResumeTiming();
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["ms"] = seconds * 1000 / rounds;
  state.counters["ops_per_s"] = static_cast<double>(n) * rounds / seconds;
}
BENCHMARK(BM_ApplyOneHugeChange)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace inkslate::plait
