// The megabyte note after whole-text rounds, opened from its document file. A loaded document
// should take its first large change at the cost of its later ones, and a file of a whole save
// with appended changes should load at about the cost of the same document saved whole plus a
// live peer's intake of those changes. The note is reworded over itself on one computer every
// round and taken in by the other (about 150,000 ops of whole words a round); the other's
// document is saved whole after the first rounds and three more rounds are appended to it, as
// the sync folder writes it. Times are CPU seconds.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/engine/cpu_timing.h"
#include "bench/engine/two_computers.h"
#include "plait/engine/autocommit.h"
#include "tests/support/MegabyteMarkdown.h"

namespace plait {
namespace {

constexpr int kWholeRounds = 14;
constexpr int kAppendedRounds = 3;

struct NoteFiles {
  std::string plain;
  std::string reworded;
  ExId text;
  std::vector<std::uint8_t> first_save;               // after the first rounds
  std::vector<std::vector<std::uint8_t>> later_rounds;  // the rounds after it, as sent
  std::vector<std::uint8_t> appended;                   // the first save with them appended
  std::vector<std::uint8_t> whole;                      // the same document saved whole
  double intake_s = 0;                                  // a live peer taking the later rounds in
};

const NoteFiles& note_files() {
  static const NoteFiles files = [] {
    NoteFiles f;
    f.plain = inkslate::test::megabyteMarkdown();
    f.reworded = whole_note_reworded(f.plain);
    Peers p = note_on_two_computers(f.plain);
    f.text = p.text;
    for (int r = 1; r <= kWholeRounds + kAppendedRounds; ++r) {
      if (!p.a.update_text(p.text, r % 2 == 1 ? f.reworded : f.plain)) std::abort();
      p.a.commit();
      const std::vector<std::uint8_t> bytes = p.a.save_incremental();
      const double start = cpu_seconds();
      if (!p.b.load_incremental(bytes)) std::abort();
      const double spent = cpu_seconds() - start;
      if (r == kWholeRounds) {
        f.first_save = p.b.save();
      } else if (r > kWholeRounds) {
        f.later_rounds.push_back(bytes);
        f.intake_s += spent;
      }
    }
    f.appended = f.first_save;
    for (const auto& round : f.later_rounds) f.appended.insert(f.appended.end(), round.begin(), round.end());
    f.whole = p.b.save();
    return f;
  }();
  return files;
}

AutoCommit loaded(const std::vector<std::uint8_t>& bytes, double* spent = nullptr) {
  const double start = cpu_seconds();
  auto doc = AutoCommit::load(bytes);
  if (!doc) std::abort();
  if (spent) *spent = cpu_seconds() - start;
  return std::move(*doc);
}

// The note loaded from its whole save and reworded twice: the first rewording against the second.
void BM_FirstRewordingAfterLoad(benchmark::State& state) {
  const NoteFiles& f = note_files();
  for (auto _ : state) {
    double load_s = 0;
    AutoCommit doc = loaded(f.whole, &load_s);
    const bool plain_now = *doc.text(f.text) == f.plain;
    double spent[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      const double start = cpu_seconds();
      if (!doc.update_text(f.text, (i % 2 == 0) == plain_now ? f.reworded : f.plain)) std::abort();
      doc.commit();
      spent[i] = cpu_seconds() - start;
    }
    state.counters["load_s"] = load_s;
    state.counters["first_s"] = spent[0];
    state.counters["second_s"] = spent[1];
    state.counters["first_to_second"] = spent[0] / spent[1];
    state.SetIterationTime(spent[0]);
  }
}
BENCHMARK(BM_FirstRewordingAfterLoad)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The file with three appended rounds loaded, against the same document saved whole loaded plus
// the live peer's intake of those rounds; and a freshly loaded copy of the first save taking them
// in by load_incremental.
void BM_LoadAppendedRounds(benchmark::State& state) {
  const NoteFiles& f = note_files();
  for (auto _ : state) {
    double appended_s = 0, whole_s = 0;
    AutoCommit from_appended = loaded(f.appended, &appended_s);
    const AutoCommit from_whole = loaded(f.whole, &whole_s);
    if (*from_appended.text(f.text) != *from_whole.text(f.text)) std::abort();
    AutoCommit fresh = loaded(f.first_save);
    const double start = cpu_seconds();
    for (const auto& round : f.later_rounds)
      if (!fresh.load_incremental(round)) std::abort();
    state.counters["fresh_copy_intake_s"] = cpu_seconds() - start;
    state.counters["appended_load_s"] = appended_s;
    state.counters["whole_load_s"] = whole_s;
    state.counters["peer_intake_s"] = f.intake_s;
    state.counters["appended_to_whole_and_intake"] = appended_s / (whole_s + f.intake_s);
    state.SetIterationTime(appended_s);
  }
}
BENCHMARK(BM_LoadAppendedRounds)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
