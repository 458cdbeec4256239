// Forking the megabyte note at earlier heads once two computers have reworded it back and forth
// for range(0) rounds (each round about 136,000 ops of whole words, taken in by the other
// computer), as a sync pass does when the note's document moved since the note's base. Counters
// in CPU seconds: fork() at the current heads (the anchor), fork_at one and three rounds back
// with their ratio to the anchor, and a note's text written at a base one round back (a fork
// there, the text updated on it, the fork merged back). With range(1) set, each fork at earlier
// heads replays the changes it keeps instead. Also a fork three one-letter changes back, with its
// ratio to the anchor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/engine/cpu_timing.h"
#include "bench/engine/two_computers.h"
#include "plait/engine/autocommit.h"
#include "tests/support/MegabyteMarkdown.h"

namespace plait {
namespace {

// The least CPU time of a few runs of body: the anchor is small enough for noise to show.
template <class Body>
double least_of(int runs, Body body) {
  double least = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double start = cpu_seconds();
    body();
    least = std::min(least, cpu_seconds() - start);
  }
  return least;
}

void BM_ForkAtEarlierHeads(benchmark::State& state) {
  const auto rounds = static_cast<int>(state.range(0));
  const bool replaying = state.range(1) != 0;
  const std::string plain = inkslate::test::megabyteMarkdown();
  const std::string reworded = replaced_everywhere(
      replaced_everywhere(plain, "The caf\xC3\xA9 on the corner", "The bakery by the station"), "water bed",
      "feed bed");
  Peers p = note_on_two_computers(plain);
  // heads[r]: the first computer's heads after round r.
  std::vector<std::vector<ChangeHash>> heads{p.a.get_heads()};
  for (int r = 0; r < rounds; ++r) {
    AutoCommit& writer = r % 2 == 0 ? p.b : p.a;
    AutoCommit& reader = r % 2 == 0 ? p.a : p.b;
    if (!writer.update_text(p.text, r % 2 == 0 ? reworded : plain)) std::abort();
    writer.commit();
    send(writer, reader);
    heads.push_back(p.a.get_heads());
  }
  const auto back = [&](int n) { return heads[static_cast<std::size_t>(std::max(0, rounds - n))]; };
  const auto fork_at = [&](AutoCommit& doc, const std::vector<ChangeHash>& at) {
    auto forked = replaying ? doc.fork_at_replaying(at) : doc.fork_at(at);
    if (!forked) std::abort();
    return std::move(*forked);
  };
  for (auto _ : state) {
    const double fork = least_of(5, [&] { benchmark::DoNotOptimize(p.a.fork()); });
    const double one_back = least_of(1, [&] { benchmark::DoNotOptimize(fork_at(p.a, back(1))); });
    const double three_back = least_of(1, [&] { benchmark::DoNotOptimize(fork_at(p.a, back(3))); });
    // The text the first computer had one round back, with a line typed at its end.
    AutoCommit local = p.a.fork();
    const std::string typed = *p.a.text(p.text, back(1)) + "A line typed before the pass.\n";
    const double written = least_of(1, [&] {
      AutoCommit at_base = fork_at(local, back(1));
      if (!at_base.update_text(p.text, typed) || !local.merge(at_base)) std::abort();
    });
    // A few keystrokes committed one by one after the rounds, and a fork back before them: what
    // a pass costs when the note moved by a few small changes since its base.
    AutoCommit typist = p.a.fork();
    const std::vector<ChangeHash> before_keys = typist.get_heads();
    for (int key = 0; key < 3; ++key) {
      if (!typist.splice_text(p.text, 0, 0, "k")) std::abort();
      typist.commit();
    }
    const double keys_back = least_of(3, [&] { benchmark::DoNotOptimize(fork_at(typist, before_keys)); });
    state.counters["fork_s"] = fork;
    state.counters["fork_at_3_keys_back_s"] = keys_back;
    state.counters["3_keys_back_to_fork"] = keys_back / fork;
    state.counters["fork_at_1_back_s"] = one_back;
    state.counters["fork_at_3_back_s"] = three_back;
    state.counters["3_back_to_fork"] = three_back / fork;
    state.counters["write_at_base_s"] = written;
    state.SetIterationTime(three_back);
  }
}
BENCHMARK(BM_ForkAtEarlierHeads)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({20, 0})
    ->Args({1, 1})
    ->Args({10, 1})
    ->Args({20, 1})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
