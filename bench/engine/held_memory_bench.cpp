// What two computers' documents of the megabyte note hold in memory while one rewords the
// whole note over itself every round and the other takes it in: per round, the heap in use
// (after freed heap is handed back) and, of the taker's op columns, the slabs and the bytes
// they encode, after the last round column by column too. A slab costs its bytes and a fixed
// share for its bookkeeping, so the slab count weighs as much as the bytes.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <string>

#include "bench/engine/two_computers.h"
#include "plait/engine/autocommit.h"
#include "plait/engine/plait.h"
#include "tests/support/MegabyteMarkdown.h"

namespace plait {
namespace {

double heap_in_use_mb() {
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

struct SlabCount {
  std::size_t slabs = 0;
  std::size_t bytes = 0;

  template <class Column>
  void add(const Column& column) {
    auto slabs_of = typename Column::Tree::Iter{&column.slabs(), 0, {}};
    while (const strata::Slab* slab = slabs_of.next()) {
      ++slabs;
      bytes += slab->byte_len();
    }
  }
};

// Calls f(name, column) for each op column.
template <class F>
void for_each_column(const op_set2::Columns& c, F f) {
  f("id_actor", c.id_actor), f("id_ctr", c.id_ctr), f("obj_actor", c.obj_actor), f("obj_ctr", c.obj_ctr);
  f("key_actor", c.key_actor), f("key_ctr", c.key_ctr), f("key_str", c.key_str), f("succ_count", c.succ_count);
  f("succ_actor", c.succ_actor), f("succ_ctr", c.succ_ctr), f("insert", c.insert), f("action", c.action);
  f("value_meta", c.value_meta), f("value", c.value), f("mark_name", c.mark_name), f("expand", c.expand);
  f("index.text", c.index.text), f("index.top", c.index.top), f("index.visible", c.index.visible), f("index.inc", c.index.inc);
}

SlabCount count_slabs(const op_set2::Columns& c) {
  SlabCount n;
  for_each_column(c, [&n](const char*, const auto& column) { n.add(column); });
  return n;
}

// Where the taker's slabs lie, column by column: the counter columns of a long history hold
// most of them, one run or more at every place the rounds edited.
void print_columns(const op_set2::Columns& c) {
  for_each_column(c, [](const char* name, const auto& column) {
    SlabCount n;
    n.add(column);
    if (n.bytes > 1000) std::fprintf(stderr, "  %-14s %6zu slabs of %.2f MB\n", name, n.slabs, static_cast<double>(n.bytes) / 1e6);
  });
}

// range(0) rounds of about 150,000 ops of whole words each.
void BM_HeldMemoryOverWholeNoteRewordings(benchmark::State& state) {
  const auto rounds = static_cast<int>(state.range(0));
  const std::string plain = inkslate::test::megabyteMarkdown();
  const std::string reworded = whole_note_reworded(plain);
  for (auto _ : state) {
    const double before = heap_in_use_mb();
    Peers p = note_on_two_computers(plain);
    double first = 0;
    for (int r = 1; r <= rounds; ++r) {
      if (!p.a.update_text(p.text, r % 2 == 1 ? reworded : plain)) std::abort();
      p.a.commit();
      send(p.a, p.b);
      const double held = heap_in_use_mb() - before;
      const SlabCount taken = count_slabs(p.b.document().op_set().cols());
      std::fprintf(stderr, "round %2d: both documents hold %.1f MB; the taker's %zu rows in %zu slabs of %.2f MB\n", r, held,
                   static_cast<std::size_t>(p.b.document().op_set().cols().len()), taken.slabs, static_cast<double>(taken.bytes) / 1e6);
      if (r == 1) first = held;
      if (r == rounds) {
        print_columns(p.b.document().op_set().cols());
        state.counters["first_round_MB"] = first;
        state.counters["last_round_MB"] = held;
        state.counters["last_over_first"] = held / first;
        state.counters["slabs"] = static_cast<double>(taken.slabs);
        state.counters["slab_MB"] = static_cast<double>(taken.bytes) / 1e6;
      }
    }
  }
}
BENCHMARK(BM_HeldMemoryOverWholeNoteRewordings)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
