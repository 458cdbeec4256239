// The engine as sync uses it, on a root map receiving integer puts (1000 per change unless
// said otherwise): changes applied one at a time and as one batch, a small change into a long
// history, two documents synced to convergence, a document loaded, and changes from many new
// writers. Each reports "x_base": its time over the time of the same puts into a std::map
// (the peer-free baseline), measured in the same run. Times are process CPU time.

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <map>

#include "bench/engine/cpu_timing.h"
#include "plait/engine/plait.h"
#include "tests/engine/map_puts.h"

namespace plait {
namespace {

const ActorId kLeft(std::vector<std::uint8_t>(16, 0xaa));
const ActorId kRight(std::vector<std::uint8_t>(16, 0xbb));

// The baseline: the same number of puts into a std::map, one "change" of per_change at a time.
double baseline_seconds(std::size_t ops) {
  const double start = cpu_seconds();
  std::map<std::string, std::int64_t> m;
  for (std::size_t i = 0; i < ops; ++i) m["key" + std::to_string(i)] = static_cast<std::int64_t>(i);
  benchmark::DoNotOptimize(m);
  return cpu_seconds() - start;
}

void report_ratio(benchmark::State& state, double seconds, std::size_t baseline_ops) {
  double base = baseline_seconds(baseline_ops);
  for (int i = 0; i < 2; ++i) base = std::min(base, baseline_seconds(baseline_ops));
  state.counters["x_base"] = seconds / static_cast<double>(state.iterations()) / base;
}

const std::vector<change::Change>& puts(const ActorId& actor, std::size_t ops, std::size_t per_change,
                                        std::size_t keys = 0) {
  static std::map<std::tuple<ActorId, std::size_t, std::size_t, std::size_t>, std::vector<change::Change>> made;
  auto& out = made[{actor, ops, per_change, keys}];
  if (out.empty()) out = test::map_put_changes(test::MapPuts(actor, ops, per_change, keys));
  return out;
}

void apply(Plait& doc, std::vector<change::Change> changes) {
  patches::PatchLog log;
  if (!doc.apply_changes_log_patches(std::move(changes), log)) std::abort();
}

void BM_UseApplyOneAtATime(benchmark::State& state) {
  const auto ops = static_cast<std::size_t>(state.range(0));
  const auto& changes = puts(kLeft, ops, 1000);
  double total = 0;
  for (auto _ : state) {
    Plait doc;
    total += timed(state, [&] {
      for (const auto& c : changes) apply(doc, {c});
    });
  }
  report_ratio(state, total, ops);
}
BENCHMARK(BM_UseApplyOneAtATime)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UseApplyOneBatch(benchmark::State& state) {
  const auto ops = static_cast<std::size_t>(state.range(0));
  const auto& changes = puts(kLeft, ops, 1000);
  double total = 0;
  for (auto _ : state) {
    Plait doc;
    total += timed(state, [&] { apply(doc, changes); });
  }
  report_ratio(state, total, ops);
}
BENCHMARK(BM_UseApplyOneBatch)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// One change of 10 puts (new keys, and overwrites of existing ones) into a document of range(0) ops.
void BM_UseSmallChangeIntoLongHistory(benchmark::State& state) {
  const auto ops = static_cast<std::size_t>(state.range(0));
  const auto& history = puts(kLeft, ops, 1000);
  Plait base;
  apply(base, history);
  std::vector<storage::AuthoredOp> authored(10);
  for (std::size_t i = 0; i < authored.size(); ++i) {
    authored[i].key = "key" + std::to_string(i % 2 == 0 ? ops / 2 + i : ops + i);
    authored[i].action = static_cast<std::uint64_t>(strata::Action::Set);
    authored[i].val = ScalarValue::int_(1);
    if (i % 2 == 0) authored[i].pred.push_back({ops / 2 + i + 1, kLeft});
  }
  storage::ChangeMeta meta{kRight, 1, ops + 1, 0, std::nullopt, base.get_heads(), {}};
  const auto small = change::Change::from_verified(std::move(*storage::encode_change_chunk(meta, authored)));
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Plait doc = base.fork();
    state.ResumeTiming();
    total += timed(state, [&] { apply(doc, {small}); });
  }
  report_ratio(state, total, 10);
}
BENCHMARK(BM_UseSmallChangeIntoLongHistory)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// n/2 one-put changes on each side (keys cycling over 50), then encoded messages both ways
// until neither has anything to say.
bool send(Plait& a, sync::State& sa, Plait& b, sync::State& sb) {
  auto m = a.generate_sync_message(sa);
  if (!m) return false;
  auto decoded = sync::Message::decode(m->encode());
  if (!decoded || !b.receive_sync_message(sb, *decoded)) std::abort();
  return true;
}

void BM_UseSyncToConvergence(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto& left = puts(kLeft, n / 2, 1, 50);
  const auto& right = puts(kRight, n / 2, 1, 50);
  std::size_t messages = 0;
  double total = 0;
  for (auto _ : state) {
    Plait a, b;
    apply(a, left);
    apply(b, right);
    sync::State sa, sb;
    messages = 0;
    total += timed(state, [&] {
      for (bool any = true; any;) {
        const bool from_a = send(a, sa, b, sb);
        const bool from_b = send(b, sb, a, sa);
        any = from_a || from_b;
        messages += static_cast<std::size_t>(from_a) + static_cast<std::size_t>(from_b);
      }
    });
    if (a.get_heads() != b.get_heads()) state.SkipWithError("documents did not converge");
  }
  state.counters["messages"] = static_cast<double>(messages);
  report_ratio(state, total, n);
}
BENCHMARK(BM_UseSyncToConvergence)->Arg(10'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UseLoad(benchmark::State& state) {
  const auto ops = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> saved;
  {
    Plait doc;
    apply(doc, puts(kLeft, ops, 1000));
    saved = doc.save_with_options(false, true);
  }
  double total = 0;
  for (auto _ : state) {
    total += timed(state, [&] {
      auto doc = Plait::load(saved);
      if (!doc) std::abort();
      benchmark::DoNotOptimize(doc);
    });
  }
  report_ratio(state, total, ops);
}
BENCHMARK(BM_UseLoad)->Arg(100'000)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// range(0) one-put changes, each by a writer the document has not seen, applied one at a time.
void BM_UseManyNewWriters(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<change::Change> changes;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint8_t> id(16, 0);
    for (std::size_t b = 0; b < 8; ++b) id[b] = static_cast<std::uint8_t>((i * 0x9e3779b97f4a7c15ull) >> (8 * b));
    auto one = test::map_put_changes(test::MapPuts(ActorId(std::move(id)), 1, 1).from_key(i));
    changes.push_back(std::move(one.front()));
  }
  double total = 0;
  for (auto _ : state) {
    Plait doc;
    total += timed(state, [&] {
      for (const auto& c : changes) apply(doc, {c});
    });
  }
  report_ratio(state, total, n);
}
BENCHMARK(BM_UseManyNewWriters)->Arg(1'000)->Arg(10'000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One batch of range(0) one-put changes, each by a writer new to a document of 10^5 ops (a
// sync round bringing many writers at once). With range(1) set the writers first join the
// table one at a time, as the intake did before it added a batch's writers in one go.
void BM_UseBatchFromNewWriters(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Plait base;
  apply(base, puts(kLeft, 100'000, 1000));
  std::vector<change::Change> changes;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint8_t> id(16, 0);
    for (std::size_t b = 0; b < 8; ++b) id[b] = static_cast<std::uint8_t>((i * 0x9e3779b97f4a7c15ull) >> (8 * b));
    auto one = test::map_put_changes(test::MapPuts(ActorId(std::move(id)), 1, 1).after(1, 100'001, base.get_heads()).from_key(i));
    changes.push_back(std::move(one.front()));
  }
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Plait doc = base.fork();
    state.ResumeTiming();
    total += timed(state, [&] {
      if (state.range(1) != 0)
        for (const auto& c : changes) doc.insert_actor(c.actor_id());
      apply(doc, changes);
    });
  }
  report_ratio(state, total, n);
}
BENCHMARK(BM_UseBatchFromNewWriters)->Args({2'000, 0})->Args({2'000, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

// A hostile peer's message of 10^5 tiny filters against a document of 1000 one-put changes:
// the work of answering it is bounded by the haves consulted.
void BM_UseAnswerManyFilters(benchmark::State& state) {
  Plait doc;
  apply(doc, puts(kLeft, 1000, 1, 50));
  const sync::Have tiny{{}, sync::build_bloom_filter(std::vector<ChangeHash>{ChangeHash{}})};
  const std::vector<sync::Have> haves(static_cast<std::size_t>(state.range(0)), tiny);
  double total = 0;
  for (auto _ : state) {
    sync::State s;
    s.their_heads = std::vector<ChangeHash>{};
    s.their_need = std::vector<ChangeHash>{};
    s.their_have = haves;
    total += timed(state, [&] { benchmark::DoNotOptimize(doc.generate_sync_message(s)); });
  }
  report_ratio(state, total, 1000);
}
BENCHMARK(BM_UseAnswerManyFilters)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
