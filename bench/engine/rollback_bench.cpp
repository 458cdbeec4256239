// Rolling back a big transaction in the megabyte note once two writers have typed into it at
// 2,000 places each: a paste of 100,000 characters, and a rewording of the whole note. Each
// rollback is timed in process CPU time; the counters give the ops undone and the seconds.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/engine/cpu_timing.h"
#include "bench/engine/scattered_typing.h"
#include "bench/engine/two_computers.h"
#include "plait/engine/autocommit.h"
#include "tests/support/MegabyteMarkdown.h"

namespace plait {
namespace {

// The note written by actor 1, forked to actor 2, each typing at `places` places, exchanged;
// the first computer's document is returned.
std::pair<AutoCommit, ExId> note_typed_by_two(std::size_t places) {
  AutoCommit a = AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{0x01}));
  const ExId text = *a.put_object(ExId(), "text", ObjType::Text);
  if (!a.splice_text(text, 0, 0, inkslate::test::megabyteMarkdown())) std::abort();
  a.commit();
  AutoCommit b = a.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x02}));
  type_scattered(a, text, places, 7);
  type_scattered(b, text, places, 8);
  if (!a.merge(b)) std::abort();
  return {std::move(a), text};
}

// range(0) 0: 100,000 characters pasted in the middle; 1: the note reworded with update_text
// (every "e" capitalised and a few words changed).
void BM_RollbackInTypedNote(benchmark::State& state) {
  const bool reword = state.range(0) != 0;
  auto [doc, text] = note_typed_by_two(2000);
  const std::string before = *doc.text(text);
  std::string after;
  if (reword) after = replaced_everywhere(replaced_everywhere(before, "e", "E"), "north", "south");
  for (auto _ : state) {
    if (reword) {
      if (!doc.update_text(text, after)) std::abort();
    } else {
      if (!doc.splice_text(text, before.size() / 2, 0, std::string(100000, 'x'))) std::abort();
    }
    state.counters["ops"] = static_cast<double>(doc.pending_ops());
    const double start = cpu_seconds();
    const std::size_t undone = doc.rollback();
    const double s = cpu_seconds() - start;
    if (undone == 0 || *doc.text(text) != before) std::abort();
    state.counters["rollback_s"] = s;
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_RollbackInTypedNote)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
