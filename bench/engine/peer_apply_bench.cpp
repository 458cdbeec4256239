// Taking in a peer's change to the megabyte note once two writers have edited it, in the
// shapes people make: rewording the whole note back and forth for several rounds, two
// computers typing offline at scattered places and then exchanging their changes, and a cut
// from a note both had typed into. Each apply goes through save_incremental and
// load_incremental and is timed in process CPU time; the counters give each apply in seconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/engine/cpu_timing.h"
#include "bench/engine/resident_memory.h"
#include "bench/engine/scattered_typing.h"
#include "bench/engine/two_computers.h"
#include "plait/engine/autocommit.h"
#include "plait/engine/op_set2/change/batch_apply.h"
#include "tests/support/MegabyteMarkdown.h"

namespace plait {
namespace {

// Each computer takes in what the other wrote since its last save; returns the CPU seconds of
// the first's load and of the second's.
std::pair<double, double> exchange(Peers& p) {
  const std::vector<std::uint8_t> from_a = p.a.save_incremental();
  const std::vector<std::uint8_t> from_b = p.b.save_incremental();
  double start = cpu_seconds();
  if (!p.a.load_incremental(from_b)) std::abort();
  const double a_s = cpu_seconds() - start;
  start = cpu_seconds();
  if (!p.b.load_incremental(from_a)) std::abort();
  const double b_s = cpu_seconds() - start;
  (void)p.a.save_incremental();
  (void)p.b.save_incremental();
  return {a_s, b_s};
}

void check_same(Peers& p) {
  if (*p.a.text(p.text) != *p.b.text(p.text)) std::abort();
}

// range(0) rounds: the fork rewords the note (two words in every section, which share some
// letters with their replacements: about 19,000 ops), the first computer takes it in, then
// rewords it back, and so on by turns. range(1): the taker makes the patches too.
void BM_ApplyRewordingRounds(benchmark::State& state) {
  const auto rounds = static_cast<int>(state.range(0));
  const bool patches = state.range(1) != 0;
  const std::string plain = inkslate::test::megabyteMarkdown();
  const std::string reworded = replaced_everywhere(replaced_everywhere(plain, "fresh", "ripe"), "north", "south");
  for (auto _ : state) {
    Peers p = note_on_two_computers(plain);
    double first = 0, worst = 0, total = 0;
    for (int r = 0; r < rounds; ++r) {
      AutoCommit& writer = r % 2 == 0 ? p.b : p.a;
      AutoCommit& reader = r % 2 == 0 ? p.a : p.b;
      if (!writer.update_text(p.text, r % 2 == 0 ? reworded : plain)) std::abort();
      writer.commit();
      const double s = send(writer, reader, patches);
      state.counters["round" + std::to_string(r + 1) + "_s"] = s;
      if (r == 0) first = s;
      worst = std::max(worst, s);
      total += s;
    }
    check_same(p);
    state.counters["worst_to_first"] = worst / first;
    state.SetIterationTime(total);
  }
}
BENCHMARK(BM_ApplyRewordingRounds)->Args({2, 0})->Args({6, 0})->Args({6, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole note reworded over itself on one computer every round (about 150,000 ops of whole
// words, so that deleted letters pile up round after round) and taken in by the other, which
// then saves the whole document. Per round: the apply's CPU seconds, the save's, and the save's
// peak resident memory above its start against the bytes it wrote; the last round against the
// first as ratios; then the apply of a word changed at each end of the note.
void BM_ApplyAndSaveWholeNoteRewordings(benchmark::State& state) {
  const auto rounds = static_cast<int>(state.range(0));
  const std::string plain = inkslate::test::megabyteMarkdown();
  const std::string reworded = whole_note_reworded(plain);
  for (auto _ : state) {
    Peers p = note_on_two_computers(plain);
    double first_apply = 0, first_save = 0, first_peak = 0, total = 0;
    for (int r = 1; r <= rounds; ++r) {
      if (!p.a.update_text(p.text, r % 2 == 1 ? reworded : plain)) std::abort();
      p.a.commit();
      const double apply_s = send(p.a, p.b);
      const double rss_before = reset_peak_mb();
      const double start = cpu_seconds();
      const std::vector<std::uint8_t> saved = p.b.save();
      const double save_s = cpu_seconds() - start;
      const double peak = peak_mb() - rss_before;
      const std::string round = "round" + std::to_string(r);
      state.counters[round + "_apply_s"] = apply_s;
      state.counters[round + "_save_s"] = save_s;
      state.counters[round + "_save_peak_MB"] = peak;
      state.counters[round + "_saved_MB"] = static_cast<double>(saved.size()) / (1024.0 * 1024.0);
      if (r == 1) first_apply = apply_s, first_save = save_s, first_peak = peak;
      if (r == rounds) {
        state.counters["last_to_first_apply"] = apply_s / first_apply;
        state.counters["last_to_first_save"] = save_s / first_save;
        state.counters["last_to_first_save_peak"] = peak / first_peak;
        state.counters["last_save_peak_to_saved"] = peak * 1024.0 * 1024.0 / static_cast<double>(saved.size());
      }
      total += apply_s + save_s;
    }
    // Then a word changed at each end of the note: between them lie all the rounds' deleted
    // letters, which the apply need not read.
    std::string ends = *p.a.text(p.text);
    ends.replace(ends.find("Garden"), 6, "Orchard");
    ends.replace(ends.rfind("roof"), 4, "tiles");
    if (!p.a.update_text(p.text, ends)) std::abort();
    p.a.commit();
    state.counters["then_both_ends_apply_s"] = send(p.a, p.b);
    check_same(p);
    state.SetIterationTime(total);
  }
}
BENCHMARK(BM_ApplyAndSaveWholeNoteRewordings)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A phrase reworded in every section of the note (about 136,000 ops, whole words) and taken
// in by the other computer; op_by_op_s gives the same intake with every inserted character
// taken in as an op of its own. apply_fresh_MB: the resident memory the intake's peak adds to
// what the process held, freed memory included.
void BM_ApplyPhraseReworded(benchmark::State& state) {
  const std::string plain = inkslate::test::megabyteMarkdown();
  const std::string reworded = replaced_everywhere(
      replaced_everywhere(plain, "The caf\xC3\xA9 on the corner", "The bakery by the station"), "water bed", "feed bed");
  const auto apply = [&](bool runs, double* peak) {
    op_set2::set_intake_runs(runs);
    Peers p = note_on_two_computers(plain);
    if (!p.b.update_text(p.text, reworded)) std::abort();
    p.b.commit();
    const std::vector<std::uint8_t> bytes = p.b.save_incremental();
    const double rss = reset_peak_mb(false);
    const double start = cpu_seconds();
    if (!p.a.load_incremental(bytes)) std::abort();
    const double s = cpu_seconds() - start;
    if (peak) *peak = peak_mb() - rss;
    check_same(p);
    op_set2::set_intake_runs(true);
    return s;
  };
  for (auto _ : state) {
    double peak = 0;
    const double s = apply(true, &peak);
    state.counters["apply_s"] = s;
    state.counters["apply_fresh_MB"] = peak;
    state.counters["op_by_op_s"] = apply(false, nullptr);
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_ApplyPhraseReworded)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// range(0) keystrokes typed offline on each computer, then each takes the other's in.
void BM_ApplyScatteredTyping(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string note = inkslate::test::megabyteMarkdown();
  for (auto _ : state) {
    Peers p = note_on_two_computers(note);
    type_scattered(p.a, p.text, n, 5);
    type_scattered(p.b, p.text, n, 6);
    const auto [a_s, b_s] = exchange(p);
    check_same(p);
    state.counters["first_takes_s"] = a_s;
    state.counters["second_takes_s"] = b_s;
    state.SetIterationTime(std::max(a_s, b_s));
  }
}
BENCHMARK(BM_ApplyScatteredTyping)->Arg(1000)->Arg(8000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// range(0) places typed at on each computer (a word each) and exchanged; then the first cuts
// range(1) characters from the middle and the second takes the cut in.
void BM_ApplyCut(benchmark::State& state) {
  const auto places = static_cast<std::size_t>(state.range(0));
  const auto cut = static_cast<std::ptrdiff_t>(state.range(1));
  const std::string note = inkslate::test::megabyteMarkdown();
  for (auto _ : state) {
    Peers p = note_on_two_computers(note);
    type_scattered(p.a, p.text, places, 7);
    type_scattered(p.b, p.text, places, 8);
    exchange(p);
    const std::size_t len = p.a.length(p.text);
    if (!p.a.splice_text(p.text, len / 2 - static_cast<std::size_t>(cut) / 2, cut, "")) std::abort();
    p.a.commit();
    const double s = send(p.a, p.b);
    check_same(p);
    state.counters["apply_s"] = s;
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_ApplyCut)
    ->Args({0, 10000})
    ->Args({2000, 10000})
    ->Args({2000, 40000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
