// Reading a note's text: a text of about 1.5 KB typed a keystroke at a time with some
// corrections, so its rows hold deleted characters as well as live ones, its time reported
// against an anchor in the same run (copying a std::string of the same length); the
// megabyte note after many rounds of rewording by two computers; and texts read at older heads,
// as a join of parted histories reads them, beside the same text read now.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/engine/two_computers.h"
#include "plait/engine/autocommit.h"
#include "tests/support/MegabyteMarkdown.h"

namespace plait {
namespace {

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t).count();
}

struct Note {
  AutoCommit doc;
  ExId text;
};

// Types chars one keystroke per commit; every 40th keystroke also takes back the last five.
Note typed_note(std::size_t chars) {
  AutoCommit doc = AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{0x5a}));
  const ExId text = *doc.put_object(ExId(), "text", ObjType::Text);
  doc.commit();
  std::size_t len = 0;
  for (std::size_t i = 0; len < chars; ++i) {
    const std::string c(1, i % 9 == 8 ? ' ' : static_cast<char>('a' + (i * 7) % 26));
    if (!doc.splice_text(text, len, 0, c)) std::abort();
    ++len;
    if (i % 40 == 39) {
      if (!doc.splice_text(text, len - 5, 5, "")) std::abort();
      len -= 5;
    }
    doc.commit();
  }
  return {std::move(doc), text};
}

void BM_ReadNoteText(benchmark::State& state) {
  const Note note = typed_note(static_cast<std::size_t>(state.range(0)));
  const std::string same = *note.doc.text(note.text);
  double anchor = 0, spent = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string copy = same;
    benchmark::DoNotOptimize(copy.data());
    anchor += ns_since(t0);
    t0 = Clock::now();
    auto read = note.doc.text(note.text);
    benchmark::DoNotOptimize(read);
    spent += ns_since(t0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["read_us"] = spent / n / 1000.0;
  state.counters["copy_ns"] = anchor / n;
  state.counters["ratio_to_copy"] = spent / anchor;
}
BENCHMARK(BM_ReadNoteText)->Arg(1500)->Arg(15000)->Unit(benchmark::kMicrosecond);

// The megabyte note reworded as a whole by two computers in turn: each round one pastes the
// note with words swapped in every section and the other takes it in, then reads the text.
// Deleted letters pile up round after round; the read's cost should stay that of the text.
// Per round: the reader's read in milliseconds (the best of several), and the last against
// the first.
// range(1): the reader's document is saved and loaded again before the read, as after a
// relaunch (its value bytes then lie in one piece). range(2): the writer pastes over the whole
// text rather than writing the difference, so each round leaves the whole old note deleted.
void BM_ReadRewordedNote(benchmark::State& state) {
  const auto rounds = static_cast<int>(state.range(0));
  const bool reload = state.range(1) != 0;
  const bool paste = state.range(2) != 0;
  const std::string plain = inkslate::test::megabyteMarkdown();
  const std::string reworded = whole_note_reworded(plain);
  for (auto _ : state) {
    Peers p = note_on_two_computers(plain);
    double first = 0, total = 0;
    for (int r = 1; r <= rounds; ++r) {
      AutoCommit& writer = r % 2 == 1 ? p.a : p.b;
      AutoCommit& reader = r % 2 == 1 ? p.b : p.a;
      const std::string& wanted = r % 2 == 1 ? reworded : plain;
      if (paste) {
        const auto len = static_cast<std::ptrdiff_t>(writer.length(p.text));
        if (!writer.splice_text(p.text, 0, len, wanted)) std::abort();
      } else if (!writer.update_text(p.text, wanted)) {
        std::abort();
      }
      writer.commit();
      (void)send(writer, reader);
      std::optional<AutoCommit> loaded;
      if (reload) {
        auto again = AutoCommit::load(reader.save());
        if (!again) std::abort();
        loaded.emplace(std::move(*again));
      }
      const AutoCommit& doc = loaded ? *loaded : reader;
      // The best of at least five reads and of at least 100 ms of reading, so that a busy
      // machine's pauses stay out of the figure.
      double best = 0, spent = 0;
      for (int k = 0; k < 5 || spent < 100; ++k) {
        const auto t0 = Clock::now();
        auto read = doc.text(p.text);
        const double ms = ns_since(t0) / 1e6;
        if (!read || *read != wanted) std::abort();
        best = k == 0 ? ms : std::min(best, ms);
        spent += ms;
      }
      if (r == 1 || r == rounds || r % 5 == 0)
        state.counters["round" + std::to_string(r) + "_read_ms"] = best;
      if (r == 1) first = best;
      if (r == rounds) state.counters["last_to_first"] = best / first;
      total += best;
    }
    state.SetIterationTime(total / 1000.0);
  }
}
BENCHMARK(BM_ReadRewordedNote)->Args({20, 0, 0})->Args({20, 1, 0})->Args({20, 1, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A text read at heads before the last of its edits, beside reading it now: range(0) 0 for the
// note typed a keystroke a change (15,000 characters, read before its last 100 keystrokes), 1
// for the megabyte note after 20 rounds of rewording by two computers (read before the last
// round, so nearly every row is a deleted letter).
void BM_ReadTextAtOlderHeads(benchmark::State& state) {
  std::optional<Note> typed;
  std::optional<Peers> peers;
  const AutoCommit* doc = nullptr;
  ExId text;
  std::vector<ChangeHash> older;
  std::string then;
  if (state.range(0) == 0) {
    typed.emplace(typed_note(15000));
    older = typed->doc.get_heads();
    then = *typed->doc.text(typed->text);
    AutoCommit& d = typed->doc;
    for (int i = 0; i < 100; ++i) {
      if (!d.splice_text(typed->text, (i * 137) % d.length(typed->text), 0, "x")) std::abort();
      d.commit();
    }
    doc = &d;
    text = typed->text;
  } else {
    const std::string plain = inkslate::test::megabyteMarkdown();
    const std::string reworded = whole_note_reworded(plain);
    peers.emplace(note_on_two_computers(plain));
    for (int r = 1; r <= 20; ++r) {
      AutoCommit& writer = r % 2 == 1 ? peers->a : peers->b;
      AutoCommit& reader = r % 2 == 1 ? peers->b : peers->a;
      if (r == 20) {
        older = writer.get_heads();
        then = *writer.text(peers->text);
      }
      if (!writer.update_text(peers->text, r % 2 == 1 ? reworded : plain)) std::abort();
      writer.commit();
      (void)send(writer, reader);
    }
    doc = &peers->a;
    text = peers->text;
  }
  double at_heads = 0, now = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto read = doc->text(text, older);
    const double took = ns_since(t0);
    if (!read || *read != then) std::abort();
    t0 = Clock::now();
    benchmark::DoNotOptimize(doc->text(text));
    now += ns_since(t0);
    at_heads += took;
    state.SetIterationTime(took / 1e9);
  }
  state.counters["over_reading_now"] = at_heads / now;
  state.SetLabel(state.range(0) == 0 ? "typed note" : "reworded megabyte note");
}
BENCHMARK(BM_ReadTextAtOlderHeads)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace plait
