// Reading objects whose history is mostly deleted: a list of n elements of which nine in ten
// were deleted, walked now (passing deleted runs by their visibility counts) and at a clock
// (deciding each row); hydrating it; a diff between the full and the thinned list; and a diff
// between the thinned list and a later edit of it (a hundredth of it deleted, as much inserted),
// where the deleted rows are in neither view; and a diff over a thousand small maps, a tenth of
// them changed, which moves one walker from object to object.
// Counters: ns per element of the list's history.
#include <benchmark/benchmark.h>

#include "plait/engine/doc_reader.h"
#include "tests/engine/op_set_driver.h"
#include "tests/engine/op_set_editor.h"

namespace {

using namespace plait;
using plait::test::OpSetEditor;

struct ThinnedList {
  OpSetEditor ed{TextEncoding::UnicodeCodePoint};
  ObjId list;
  Clock full, thinned, edited;
  explicit ThinnedList(std::uint64_t n) {
    ed.os.add_actor(ActorId(std::vector<std::uint8_t>{0x01}));
    auto make = ed.tx(ObjId::root(), std::string("l"), false, op_set2::Action::MakeList, {});
    ed.insert_row(0, make);
    list = ObjId{make.id};
    for (std::uint64_t i = 0; i < n; ++i)
      ed.insert_at(list, i, ScalarValue::int_(static_cast<std::int64_t>(i)), false);
    full = Clock::from_entries({ed.counter});
    // Keep every tenth element: delete runs of nine.
    for (std::uint64_t keep = 0; keep < n / 10; ++keep)
      for (int k = 0; k < 9; ++k) ed.delete_at(list, keep + 1, false);
    thinned = Clock::from_entries({ed.counter});
    for (std::uint64_t k = 0; k < n / 100; ++k) {
      ed.delete_at(list, k * 9, false);
      ed.insert_at(list, k * 9 + 3, ScalarValue::int_(-1), false);
    }
    edited = Clock::from_entries({ed.counter});
  }
};

ThinnedList& fixture(std::uint64_t n) {
  static std::map<std::uint64_t, std::unique_ptr<ThinnedList>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<ThinnedList>(n);
  return *slot;
}

void walk(benchmark::State& state, bool at_clock) {
  auto& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  const DocReader r(f.ed.os);
  const ExId id = f.ed.os.id_to_exid(f.list.id);
  for (auto _ : state) {
    auto range = r.list_range_for(id, at_clock ? std::optional(f.thinned) : std::nullopt);
    std::uint64_t n = 0;
    while (auto item = range.next()) n += static_cast<std::uint64_t>(item->value.scalar().as_int());
    benchmark::DoNotOptimize(n);
  }
  state.counters["ns_per_elem"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ListRangeNow(benchmark::State& state) { walk(state, false); }
void BM_ListRangeAtClock(benchmark::State& state) { walk(state, true); }

void BM_HydrateThinnedList(benchmark::State& state) {
  auto& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  const DocReader r(f.ed.os);
  for (auto _ : state) benchmark::DoNotOptimize(r.hydrate(nullptr));
}

void BM_DiffFullToThinned(benchmark::State& state) {
  auto& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  const DocReader r(f.ed.os);
  for (auto _ : state) benchmark::DoNotOptimize(r.diff(f.full, f.thinned));
}

void BM_DiffThinnedToEdited(benchmark::State& state) {
  auto& f = fixture(static_cast<std::uint64_t>(state.range(0)));
  const DocReader r(f.ed.os);
  for (auto _ : state) benchmark::DoNotOptimize(r.diff(f.thinned, f.edited));
}

struct ManyMaps {
  test::Driver d{TextEncoding::UnicodeCodePoint};
  Clock before, after;
  ManyMaps() {
    d.add_actor(ActorId(std::vector<std::uint8_t>{0x01}));
    std::vector<ObjId> maps;
    for (int i = 0; i < 1000; ++i) {
      maps.push_back(ObjId{d.put(ObjId::root(), "m" + std::to_string(i), {}, ObjType::Map)});
      for (int k = 0; k < 5; ++k) d.put(maps.back(), "k" + std::to_string(k), ScalarValue::int_(k));
    }
    before = Clock::from_entries({d.counter});
    for (std::size_t i = 0; i < maps.size(); i += 10) d.put(maps[i], "k0", ScalarValue::int_(-1));
    after = Clock::from_entries({d.counter});
  }
};

void BM_DiffManyMaps(benchmark::State& state) {
  static ManyMaps f;
  const DocReader r(f.d.os);
  for (auto _ : state) benchmark::DoNotOptimize(r.diff(f.before, f.after));
}

BENCHMARK(BM_ListRangeNow)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRangeAtClock)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HydrateThinnedList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffFullToThinned)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffThinnedToEdited)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffManyMaps)->Unit(benchmark::kMillisecond);

}  // namespace
