// Document benchmarks: saving, loading and handing out the changes of documents of 10^5 and
// 10^6 ops (root map puts in changes of 1000 ops by one writer, each on the last). Each reports bytes per op, throughput
// and the process's peak resident memory so far.

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/op_set2/action.h"
#include "plait/engine/plait.h"
#include "plait/engine/storage/change.h"

namespace plait {
namespace {

constexpr std::size_t kOpsPerChange = 1000;

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

const Plait& document_of(std::size_t ops) {
  static std::map<std::size_t, Plait> docs;
  auto it = docs.find(ops);
  if (it != docs.end()) return it->second;
  const ActorId actor(std::vector<std::uint8_t>(16, 0x42));
  std::vector<change::Change> changes;
  std::vector<ChangeHash> deps;
  for (std::size_t c = 0; c * kOpsPerChange < ops; ++c) {
    std::vector<storage::AuthoredOp> authored(kOpsPerChange);
    for (std::size_t i = 0; i < kOpsPerChange; ++i) {
      authored[i].key = "key" + std::to_string(c * kOpsPerChange + i);
      authored[i].action = static_cast<std::uint64_t>(strata::Action::Set);
      authored[i].val = ScalarValue::int_(static_cast<std::int64_t>(i));
    }
    storage::ChangeMeta meta{actor, c + 1, c * kOpsPerChange + 1, 0, std::nullopt, deps, {}};
    auto stored = storage::encode_change_chunk(meta, authored);
    changes.push_back(change::Change::from_verified(std::move(*stored)));
    deps = {changes.back().hash()};
  }
  Plait doc;
  patches::PatchLog log;
  if (!doc.apply_changes_log_patches(std::move(changes), log)) std::abort();
  return docs.emplace(ops, std::move(doc)).first->second;
}

void report(benchmark::State& state, std::size_t ops, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes_per_op"] = static_cast<double>(bytes) / static_cast<double>(ops);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_DocumentSave(benchmark::State& state) {
  const auto ops = static_cast<std::size_t>(state.range(0));
  const Plait& doc = document_of(ops);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto saved = doc.save_with_options(state.range(1) != 0, true);
    bytes = saved.size();
    benchmark::DoNotOptimize(saved);
  }
  report(state, ops, bytes);
}
BENCHMARK(BM_DocumentSave)->Args({100000, 1})->Args({100000, 0})->Args({1000000, 1})->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);

void BM_DocumentLoad(benchmark::State& state) {
  const auto ops = static_cast<std::size_t>(state.range(0));
  const auto saved = document_of(ops).save_with_options(state.range(1) != 0, true);
  for (auto _ : state) {
    auto doc = Plait::load(saved);
    if (!doc) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc);
  }
  report(state, ops, saved.size());
}
BENCHMARK(BM_DocumentLoad)->Args({100000, 1})->Args({100000, 0})->Args({1000000, 1})->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);

// A peer's snapshot pulled into a document that holds only its first change (a note first
// synced onto a computer that has its seed): loaded whole, its changes checked as received.
void BM_SnapshotIntoItsSeed(benchmark::State& state) {
  const auto ops = static_cast<std::size_t>(state.range(0));
  const Plait& doc = document_of(ops);
  const auto saved = doc.save();
  const auto first = doc.get_changes(std::vector<ChangeHash>{}).front();
  Plait seed;
  auto quiet = patches::PatchLog::inactive();
  if (!seed.apply_changes_log_patches({first}, quiet)) std::abort();
  std::optional<Plait> into;
  for (auto _ : state) {
    state.PauseTiming();
    into.reset();  // the last one is freed outside the timing
    into.emplace(seed.fork());
    state.ResumeTiming();
    auto added = into->load_incremental(saved);
    if (!added || *added + kOpsPerChange != ops) state.SkipWithError("the snapshot was not taken");
    benchmark::DoNotOptimize(*into);
  }
  report(state, ops, saved.size());
}
BENCHMARK(BM_SnapshotIntoItsSeed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Every change rebuilt from the op set, as a peer asking for all of them gets it.
void BM_DocumentGetChanges(benchmark::State& state) {
  const auto ops = static_cast<std::size_t>(state.range(0));
  const Plait& doc = document_of(ops);
  std::size_t changes = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto all = doc.get_changes(std::vector<ChangeHash>{});
    changes = all.size();
    bytes = 0;
    for (const auto& c : all) bytes += c.raw_bytes().size();
    benchmark::DoNotOptimize(all);
  }
  report(state, ops, bytes);
  state.counters["changes/s"] = benchmark::Counter(
      static_cast<double>(changes) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DocumentGetChanges)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
