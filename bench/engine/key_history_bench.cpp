// One map key written over and over, as a title or a check box is: a get of the key, and a put
// with its commit, after range(0) earlier writes of it. range(1) is who writes: 0 one writer;
// 1 two writers taking turns, each taking the other's change in before its put; 2 two writers
// at once, each round's puts concurrent (the key holds a conflict between rounds), then
// exchanged. The cost should not grow with the key's history. Times are process CPU time per
// get, and per round of puts and commits (with the exchange); ms_per_put divides the round.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "bench/engine/cpu_timing.h"
#include "plait/engine/autocommit.h"
#include "plait/engine/change.h"
#include "plait/engine/op_set2/action.h"
#include "plait/engine/storage/change.h"

namespace plait {
namespace {

const ActorId kLeft(std::vector<std::uint8_t>(16, 0xaa));
const ActorId kRight(std::vector<std::uint8_t>(16, 0xbb));
constexpr const char* kKey = "title";

enum Writers { kOne = 0, kTurns = 1, kAtOnce = 2 };

// The history, encoded directly so that building 10^5 writes costs no document work: each
// change one put of the key over every value it holds.
std::vector<std::uint8_t> history(std::size_t writes, Writers who) {
  std::vector<std::uint8_t> bytes;
  std::vector<ChangeHash> deps;
  std::vector<storage::AuthoredId> last;
  std::uint64_t seq[2] = {0, 0};
  const auto encode = [&](const ActorId& actor, std::uint64_t counter, std::int64_t v) {
    storage::AuthoredOp op;
    op.key = std::string(kKey);
    op.action = static_cast<std::uint64_t>(strata::Action::Set);
    op.val = ScalarValue::int_(v);
    op.pred = last;
    storage::ChangeMeta meta{actor, ++seq[actor == kLeft ? 0 : 1], counter, 0, std::nullopt, deps, {}};
    auto stored = storage::encode_change_chunk(meta, std::span<const storage::AuthoredOp>(&op, 1));
    if (!stored) std::abort();
    const change::Change c = change::Change::from_verified(std::move(*stored));
    bytes.insert(bytes.end(), c.raw_bytes().begin(), c.raw_bytes().end());
    return c.hash();
  };
  if (who != kAtOnce) {
    for (std::size_t i = 0; i < writes; ++i) {
      const ActorId& actor = who == kTurns && i % 2 == 1 ? kRight : kLeft;
      deps = {encode(actor, i + 1, static_cast<std::int64_t>(i))};
      last = {{i + 1, actor}};
    }
    return bytes;
  }
  for (std::uint64_t r = 1; r <= writes / 2; ++r) {
    std::vector<ChangeHash> made{encode(kLeft, r, 1), encode(kRight, r, 2)};
    std::sort(made.begin(), made.end());
    deps = std::move(made);
    last = {{r, kLeft}, {r, kRight}};
  }
  return bytes;
}

// A writer holding the history; built once per size and copied per run.
AutoCommit writer(std::size_t writes, Writers who, const ActorId& actor) {
  static std::map<std::pair<std::size_t, Writers>, std::vector<std::uint8_t>> made;
  auto it = made.find({writes, who});
  if (it == made.end()) it = made.emplace(std::pair{writes, who}, history(writes, who)).first;
  AutoCommit doc = AutoCommit().with_actor(actor);
  if (!doc.load_incremental(it->second)) std::abort();
  return doc;
}

void put(AutoCommit& doc, std::int64_t v) {
  if (!doc.put(ExId(), kKey, ScalarValue::int_(v))) std::abort();
  doc.commit();
}

void take(AutoCommit& to, AutoCommit& from) {
  auto change = from.get_last_local_change();
  if (!change || !to.load_incremental(change->raw_bytes())) std::abort();
}

void BM_KeyGetAfterWrites(benchmark::State& state) {
  const auto writes = static_cast<std::size_t>(state.range(0));
  const auto who = static_cast<Writers>(state.range(1));
  AutoCommit doc = writer(writes, who, kLeft);
  std::size_t values = 0;
  for (auto _ : state) {
    auto all = doc.get_all(ExId(), kKey);
    if (!all) std::abort();
    values = all->size();
    benchmark::DoNotOptimize(all);
  }
  state.counters["values"] = static_cast<double>(values);
}

void BM_KeyPutAfterWrites(benchmark::State& state) {
  const auto writes = static_cast<std::size_t>(state.range(0));
  const auto who = static_cast<Writers>(state.range(1));
  AutoCommit left = writer(writes, who, kLeft);
  std::optional<AutoCommit> right;
  if (who != kOne) right = writer(writes, who, kRight);
  std::int64_t v = 0;
  double total = 0;
  for (auto _ : state) {
    ++v;
    total += timed(state, [&] {
      put(left, v);
      if (who == kTurns) {
        take(*right, left);
        put(*right, -v);
        take(left, *right);
      } else if (who == kAtOnce) {
        put(*right, -v);
        take(*right, left);
        take(left, *right);
      }
    });
  }
  state.counters["ms_per_put"] =
      total * 1e3 / static_cast<double>(state.iterations()) / (who == kOne ? 1.0 : 2.0);
}

// Taking a whole history in: range(1) 0 the changes one after another (as a peer's arrive),
// 1 the saved document. The time per change should not grow with the history.
void BM_KeyHistoryLoad(benchmark::State& state) {
  const auto writes = static_cast<std::size_t>(state.range(0));
  const auto who = static_cast<Writers>(state.range(2));
  const bool saved = state.range(1) == 1;
  const std::vector<std::uint8_t> changes = history(writes, who);
  std::vector<std::uint8_t> bytes = changes;
  if (saved) {
    AutoCommit doc;
    if (!doc.load_incremental(changes)) std::abort();
    bytes = doc.save();
  }
  double total = 0;
  for (auto _ : state) {
    total += timed(state, [&] {
      if (saved) {
        auto doc = AutoCommit::load(bytes);
        if (!doc) std::abort();
        benchmark::DoNotOptimize(doc);
      } else {
        AutoCommit doc;
        if (!doc.load_incremental(bytes)) std::abort();
        benchmark::DoNotOptimize(doc);
      }
    });
  }
  state.counters["us_per_change"] = total * 1e6 / static_cast<double>(state.iterations()) / static_cast<double>(writes);
}

// A get at the heads before the last five puts: a read at older heads may walk the history.
void BM_KeyGetAtOldHeads(benchmark::State& state) {
  const auto writes = static_cast<std::size_t>(state.range(0));
  AutoCommit doc = writer(writes, kOne, kLeft);
  const std::vector<ChangeHash> heads = doc.get_heads();
  for (std::size_t i = 0; i < 5; ++i) put(doc, static_cast<std::int64_t>(i));
  for (auto _ : state) {
    auto got = doc.get(ExId(), kKey, heads);
    if (!got || !*got) std::abort();
    benchmark::DoNotOptimize(got);
  }
}

#define KEY_HISTORY_SIZES ->ArgsProduct({{1'000, 10'000, 100'000}, {kOne, kTurns, kAtOnce}})
BENCHMARK(BM_KeyGetAfterWrites) KEY_HISTORY_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyPutAfterWrites) KEY_HISTORY_SIZES->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyGetAtOldHeads)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyHistoryLoad)
    ->ArgsProduct({{1'000, 10'000, 100'000}, {0, 1}, {kTurns, kAtOnce}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#undef KEY_HISTORY_SIZES

}  // namespace
}  // namespace plait
