// One map key written over and over, as a title or a check box is: a get of the key, and a put
// with its commit, after range(0) earlier writes of it. With range(1) set, two writers write
// it, each round concurrently (so the key holds a conflict between rounds) and then taking the
// other's change in. The cost should not grow with the key's history. Times are process CPU
// time per get, per put and commit, or per round of both writers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <map>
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

// The history, encoded directly so that building 10^5 writes costs no document work: with one
// writer a chain of changes each overwriting the last; with two, rounds in which both write
// the key over both of the round before, concurrently.
std::vector<std::uint8_t> history(std::size_t writes, bool two) {
  std::vector<std::uint8_t> bytes;
  std::vector<ChangeHash> deps;
  std::vector<storage::AuthoredId> last;
  const std::size_t rounds = two ? writes / 2 : writes;
  for (std::size_t r = 0; r < rounds; ++r) {
    std::vector<ChangeHash> made;
    std::vector<storage::AuthoredId> wrote;
    for (const ActorId* who : {&kLeft, &kRight}) {
      if (who == &kRight && !two) break;
      storage::AuthoredOp op;
      op.key = std::string(kKey);
      op.action = static_cast<std::uint64_t>(strata::Action::Set);
      op.val = ScalarValue::int_(static_cast<std::int64_t>(r));
      op.pred = last;
      storage::ChangeMeta meta{*who, r + 1, r + 1, 0, std::nullopt, deps, {}};
      auto stored = storage::encode_change_chunk(meta, std::span<const storage::AuthoredOp>(&op, 1));
      if (!stored) std::abort();
      const change::Change c = change::Change::from_verified(std::move(*stored));
      bytes.insert(bytes.end(), c.raw_bytes().begin(), c.raw_bytes().end());
      made.push_back(c.hash());
      wrote.push_back({r + 1, *who});
    }
    std::sort(made.begin(), made.end());
    deps = std::move(made);
    last = std::move(wrote);
  }
  return bytes;
}

// A writer holding the history; built once per size and copied per run.
AutoCommit writer(std::size_t writes, bool two, const ActorId& actor) {
  static std::map<std::pair<std::size_t, bool>, std::vector<std::uint8_t>> made;
  auto it = made.find({writes, two});
  if (it == made.end()) it = made.emplace(std::pair{writes, two}, history(writes, two)).first;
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
  const bool two = state.range(1) != 0;
  AutoCommit doc = writer(writes, two, kLeft);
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
  const bool two = state.range(1) != 0;
  AutoCommit left = writer(writes, two, kLeft);
  std::optional<AutoCommit> right;
  if (two) right = writer(writes, two, kRight);
  std::int64_t v = 0;
  double total = 0;
  for (auto _ : state) {
    ++v;
    total += timed(state, [&] {
      put(left, v);
      if (!right) return;
      put(*right, -v);
      take(*right, left);
      take(left, *right);
    });
  }
  state.counters["ms_per_put"] =
      total * 1e3 / static_cast<double>(state.iterations()) / (two ? 2.0 : 1.0);
}

// A get at the heads before the last five puts: a read at older heads may walk the history.
void BM_KeyGetAtOldHeads(benchmark::State& state) {
  const auto writes = static_cast<std::size_t>(state.range(0));
  AutoCommit doc = writer(writes, false, kLeft);
  const std::vector<ChangeHash> heads = doc.get_heads();
  for (std::size_t i = 0; i < 5; ++i) put(doc, static_cast<std::int64_t>(i));
  for (auto _ : state) {
    auto got = doc.get(ExId(), kKey, heads);
    if (!got || !*got) std::abort();
    benchmark::DoNotOptimize(got);
  }
}

#define KEY_HISTORY_SIZES ->Args({1'000, 0})->Args({10'000, 0})->Args({100'000, 0}) \
    ->Args({1'000, 1})->Args({10'000, 1})->Args({100'000, 1})
BENCHMARK(BM_KeyGetAfterWrites) KEY_HISTORY_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyPutAfterWrites) KEY_HISTORY_SIZES->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyGetAtOldHeads)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
#undef KEY_HISTORY_SIZES

}  // namespace
}  // namespace plait
