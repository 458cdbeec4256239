// Reading a note's text: a text of about 1.5 KB typed a keystroke at a time with some
// corrections, so its rows hold deleted characters as well as live ones. The read's time is
// reported against an anchor in the same run: copying a std::string of the same length.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "plait/engine/autocommit.h"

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

}  // namespace
}  // namespace plait
