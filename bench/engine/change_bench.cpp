// Rebuilding changes from an op set (what handing out changes and saving after heads do), and
// bundling them, over a history of 10^5 ops.

#include <benchmark/benchmark.h>

#include "plait/engine/op_set2/change/collector.h"
#include "plait/engine/storage/bundle/bundle_builder.h"
#include "tests/engine/change_history.h"

namespace plait {
namespace {

using S = plait::ScalarValue;

// Three actors taking turns typing into one text and overwriting map keys, ops_per_change ops
// a change, total ops in all; every fifth change deletes some of what was typed.
const test::History& history(std::size_t ops_per_change) {
  // Benchmark functions can run several times while the iteration count is being settled, so each
  // size is built on its first call and then shared. Map nodes do not move, so a reference
  // returned for one size stays valid when another is added.
  static std::map<std::size_t, test::History> made;
  auto it = made.find(ops_per_change);
  if (it != made.end()) return it->second;
  test::History& h = made.emplace(ops_per_change, test::History(3)).first->second;
  constexpr std::size_t kOps = 100'000;
  h.begin(0);
  const ObjId text{h.put(ObjId::root(), "text", {}, ObjType::Text)};
  h.commit();
  std::uint64_t len = 0;
  // With 10 ops a change this makes 10,000 changes, with 100 it makes 1,000; the change that
  // creates the text comes on top of that.
  for (std::size_t c = 0; c * ops_per_change < kOps; ++c) {
    h.begin(static_cast<std::uint32_t>(c % 3));
    for (std::size_t i = 0; i < ops_per_change; ++i) {
      // This test comes first, so a fifth change has no map puts. With 10 ops a change, four
      // changes type 9 characters each, len reaches 36, and the fifth deletes 10, leaving 26. The
      // check on len keeps len / 2 a valid index and len from wrapping below zero.
      if (c % 5 == 4 && len > 10) {
        h.delete_index(text, len / 2);
        --len;
      } else if (i % 10 == 9) {
        // With 10 ops a change i is 9 here, so just key2 is overwritten; with 100, i runs 9, 19,
        // ... 99 and reaches all seven keys.
        h.put(ObjId::root(), "key" + std::to_string(i % 7), S::int_(static_cast<std::int64_t>(c)));
      } else {
        // A third of the way in, not at the end, so the text's order differs from the order of
        // typing.
        h.insert(text, len / 3, S::str("x"));
        ++len;
      }
    }
    h.commit();
  }
  return h;
}

void BM_CollectAllChanges(benchmark::State& state) {
  const auto& h = history(static_cast<std::size_t>(state.range(0)));
  std::size_t n = 0;
  for (auto _ : state) {
    // No heads are given, so nothing counts as already held and the whole history is rebuilt.
    auto changes = op_set2::collect_changes_after(h.os, h.graph, {});
    n = changes.size();
    benchmark::DoNotOptimize(changes);
  }
  state.counters["changes"] = static_cast<double>(n);
  state.counters["changes_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ops"] = static_cast<double>(h.os.len());
}
BENCHMARK(BM_CollectAllChanges)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Rebuilding just the last 1% of the changes walks only the ops that touch their op range.
void BM_CollectRecentChanges(benchmark::State& state) {
  const auto& h = history(10);
  // For 10,001 changes skip is 9,901: the head is the change at index 9,900 and 100 changes follow
  // it. The counter below is worked out from skip, not from what the collector returns.
  const std::size_t skip = h.changes.size() - h.changes.size() / 100;
  std::vector<ChangeHash> heads{h.changes[skip - 1].hash()};
  for (auto _ : state) benchmark::DoNotOptimize(op_set2::collect_changes_after(h.os, h.graph, heads));
  state.counters["changes"] = static_cast<double>(h.changes.size() - skip);
}
BENCHMARK(BM_CollectRecentChanges)->Unit(benchmark::kMillisecond);

void BM_BundleChanges(benchmark::State& state) {
  const auto& h = history(10);  // 10^4 changes
  std::vector<storage::BundleRecord> records;
  // The index serves as the graph's node number too, so h.changes must be in the order in which
  // the graph took them in.
  for (std::size_t i = 0; i < h.changes.size(); ++i)
    records.push_back(storage::bundle_record(h.changes[i], h.graph.actor(static_cast<NodeIdx>(i))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto b = storage::write_bundle_from_meta(h.os, records);
    bytes = b.size();
    benchmark::DoNotOptimize(b);
  }
  // The same changes as separate chunks, summed as the size to compare bundle_bytes with.
  std::size_t plain = 0;
  for (const auto& c : h.changes) plain += c.raw_bytes().size();
  state.counters["changes"] = static_cast<double>(records.size());
  state.counters["bundle_bytes"] = static_cast<double>(bytes);
  state.counters["change_chunk_bytes"] = static_cast<double>(plain);
  state.counters["changes_per_s"] =
      benchmark::Counter(static_cast<double>(records.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BundleChanges)->Unit(benchmark::kMillisecond);

void BM_UnbundleChanges(benchmark::State& state) {
  const auto& h = history(10);
  std::vector<storage::BundleRecord> records;
  for (std::size_t i = 0; i < h.changes.size(); ++i)
    records.push_back(storage::bundle_record(h.changes[i], h.graph.actor(static_cast<NodeIdx>(i))));
  // Bundled once ahead of the loop, so the timing covers unpacking alone.
  const storage::Bundle bundle = storage::bundle_from_meta(h.os, records);
  for (auto _ : state) benchmark::DoNotOptimize(storage::bundle_to_changes(bundle));
  state.counters["changes_per_s"] =
      benchmark::Counter(static_cast<double>(records.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UnbundleChanges)->Unit(benchmark::kMillisecond);

// Building a graph of 10^5 changes one by one, each on the last and on a concurrent one.
void BM_ChangeGraphAdd(benchmark::State& state) {
  constexpr std::size_t kChanges = 100'000;
  std::vector<change::Change> changes;
  for (std::size_t i = 0; i < kChanges; ++i) {
    std::vector<ChangeHash> deps;
    if (i >= 1) deps.push_back(changes[i - 1].hash());
    if (i >= 2) deps.push_back(changes[i - 2].hash());
    // Two actors alternate, each with its own sequence starting at 1, while the op counter runs
    // across both: i = 5 gives actor 1, sequence 3, counter 6.
    storage::ChangeMeta meta{ActorId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i % 2)}), i / 2 + 1, i + 1,
                             0, std::nullopt, deps, {}};
    // The changes carry no ops, which leaves the graph's own work to be measured.
    changes.push_back(change::Change::from_verified(*storage::encode_change_chunk(meta, {})));
  }
  for (auto _ : state) {
    ChangeGraph g(2);
    // The actor index i % 2 must match the actor byte put into the change's meta above.
    for (std::size_t i = 0; i < kChanges; ++i) benchmark::DoNotOptimize(g.add_change(changes[i], i % 2));
    const auto heads = g.heads_vec();
    benchmark::DoNotOptimize(g.clock_for_heads(heads));
  }
  state.counters["changes_per_s"] =
      benchmark::Counter(static_cast<double>(kChanges), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ChangeGraphAdd)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
