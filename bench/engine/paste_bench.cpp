// A big paste: n characters of Markdown spliced into a new text, committed and saved, each
// time on a thread of its own (whose scratch starts empty, as the sync worker's does the first
// time). Reports the thread's CPU time (wall time counts the neighbours on a shared machine)
// against a plain copy of the same string, the wall time, the peak resident memory above the
// start, and the heap the thread still holds once the document is gone (its scratch).
// Then what the paste costs elsewhere: a peer taking the pasted change in, and a merge of two
// pastes made at one place, each against the local paste and commit.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "bench/engine/resident_memory.h"
#include "bench/engine/markdown_prefix.h"
#include "plait/engine/autocommit.h"

namespace plait {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Every heap block in use, on every arena, mapped ones included.
double heap_mb() {
  const auto m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

struct Paste {
  double ms = 0, wall_ms = 0, copy_ms = 0, peak_mb = 0, kept_mb = 0;
};

Paste paste(const std::string& content) {
  Paste out;
  const double heap_before = heap_mb();
  const double rss_before = reset_peak_mb();
  {
    const auto t0 = Clock::now();
    const double cpu0 = thread_cpu_ms();
    AutoCommit doc = AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{0x5a}));
    const ExId text = *doc.put_object(ExId(), "text", ObjType::Text);
    if (!doc.splice_text(text, 0, 0, content)) std::abort();
    doc.commit();
    benchmark::DoNotOptimize(doc.save());
    out.ms = thread_cpu_ms() - cpu0;
    out.wall_ms = ms_since(t0);
  }
  out.peak_mb = peak_mb() - rss_before;
  out.kept_mb = heap_mb() - heap_before;
  const double cpu0 = thread_cpu_ms();
  std::string copy = content;
  benchmark::DoNotOptimize(copy.data());
  out.copy_ms = thread_cpu_ms() - cpu0;
  return out;
}

void BM_PasteCommitSave(benchmark::State& state) {
  const std::string content = markdown_prefix(static_cast<std::size_t>(state.range(0)));
  Paste sum;
  for (auto _ : state) {
    Paste p;
    std::thread([&] { p = paste(content); }).join();
    state.SetIterationTime(p.ms / 1000.0);
    sum.ms += p.ms;
    sum.wall_ms += p.wall_ms;
    sum.copy_ms += p.copy_ms;
    sum.peak_mb = std::max(sum.peak_mb, p.peak_mb);
    sum.kept_mb = std::max(sum.kept_mb, p.kept_mb);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["wall_ms"] = sum.wall_ms / runs;
  state.counters["copy_ms"] = sum.copy_ms / runs;
  state.counters["ratio_to_copy"] = sum.ms / sum.copy_ms;
  state.counters["peak_MB"] = sum.peak_mb;
  state.counters["kept_MB"] = sum.kept_mb;
}
BENCHMARK(BM_PasteCommitSave)->Arg(100000)->Arg(1000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A text in a document of actor `actor`, committed and saved, so that what is saved next is
// a paste alone.
struct Note {
  AutoCommit doc;
  ExId text;
};

Note empty_note(std::uint8_t actor) {
  AutoCommit doc = AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{actor}));
  const ExId text = *doc.put_object(ExId(), "text", ObjType::Text);
  doc.commit();
  (void)doc.save_incremental();
  return {std::move(doc), text};
}

// The thread CPU ms of pasting content at the start of the note and committing.
double paste_into(Note& note, const std::string& content) {
  const double cpu0 = thread_cpu_ms();
  if (!note.doc.splice_text(note.text, 0, 0, content)) std::abort();
  note.doc.commit();
  return thread_cpu_ms() - cpu0;
}

// After a paste at the start of the note, the user types inside it before the pass sends it:
// a character after the last, before the last, in the middle and after the first (from the
// end, so each goes where named), then cuts a few characters inside it; each a change of its
// own.
void type_into_paste(Note& note) {
  const std::size_t len = note.doc.length(note.text);
  for (const std::size_t at : {len, len - 1, len / 2, std::size_t{1}}) {
    if (!note.doc.splice_text(note.text, at, 0, "k")) std::abort();
    note.doc.commit();
  }
  if (!note.doc.splice_text(note.text, len / 4, 10, "")) std::abort();
  note.doc.commit();
}

// range(0) characters pasted on one computer; the other takes the change in with
// load_incremental (with `typed`, together with the typing into the paste, in one batch). The
// counter gives the intake against the local paste and commit.
void peer_intake(benchmark::State& state, bool typed) {
  const std::string content = markdown_prefix(static_cast<std::size_t>(state.range(0)));
  double local = 0, intake = 0;
  for (auto _ : state) {
    Note writer = empty_note(0x5a);
    AutoCommit reader = writer.doc.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x5b}));
    local += paste_into(writer, content);
    if (typed) type_into_paste(writer);
    const std::vector<std::uint8_t> changes = writer.doc.save_incremental();
    const double cpu0 = thread_cpu_ms();
    if (!reader.load_incremental(changes)) std::abort();
    const double ms = thread_cpu_ms() - cpu0;
    intake += ms;
    state.SetIterationTime(ms / 1000.0);
    if (*reader.text(writer.text) != *writer.doc.text(writer.text)) std::abort();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["paste_ms"] = local / runs;
  state.counters["ratio_to_paste"] = intake / local;
}

void BM_PastePeerIntake(benchmark::State& state) { peer_intake(state, false); }
void BM_PasteTypedIntoPeerIntake(benchmark::State& state) { peer_intake(state, true); }
BENCHMARK(BM_PastePeerIntake)->Arg(100000)->Arg(1000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteTypedIntoPeerIntake)->Arg(100000)->Arg(1000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Two computers each paste range(0) characters at the start of the same empty text (with
// `typed`, the second then types inside its paste); the first merges the second's document.
// With range(1) the second's actor sorts first, so its run goes after the first's, past every
// element of it. The counter gives the merge against one local paste.
void merge_pastes(benchmark::State& state, bool typed) {
  const std::string content = markdown_prefix(static_cast<std::size_t>(state.range(0)));
  const std::uint8_t other = state.range(1) != 0 ? 0x59 : 0x5b;
  double local = 0, merged = 0, collected = 0;
  for (auto _ : state) {
    Note a = empty_note(0x5a);
    Note b{a.doc.fork().with_actor(ActorId(std::vector<std::uint8_t>{other})), a.text};
    local += paste_into(a, content);
    (void)paste_into(b, content);
    if (typed) type_into_paste(b);
    const std::size_t own = a.doc.length(a.text);
    // The part of a merge that rebuilds the other's changes from its op set.
    double cpu0 = thread_cpu_ms();
    benchmark::DoNotOptimize(a.doc.get_changes_added(b.doc));
    collected += thread_cpu_ms() - cpu0;
    cpu0 = thread_cpu_ms();
    if (!a.doc.merge(b.doc)) std::abort();
    const double ms = thread_cpu_ms() - cpu0;
    merged += ms;
    state.SetIterationTime(ms / 1000.0);
    if (a.doc.length(a.text) != own + b.doc.length(b.text)) std::abort();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["paste_ms"] = local / runs;
  state.counters["ratio_to_paste"] = merged / local;
  state.counters["collect_ms"] = collected / runs;
  state.SetLabel(state.range(1) != 0 ? "other actor first" : "other actor after");
}

void BM_PasteMergeAtOnePlace(benchmark::State& state) { merge_pastes(state, false); }
void BM_PasteTypedIntoMerge(benchmark::State& state) { merge_pastes(state, true); }
// Both merges: 100k and 1M characters, the other writer sorting after and first.
void merge_sizes(benchmark::internal::Benchmark* b) {
  for (long n : {100000L, 1000000L}) b->Args({n, 0})->Args({n, 1});
  b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_PasteMergeAtOnePlace)->Apply(merge_sizes);
BENCHMARK(BM_PasteTypedIntoMerge)->Apply(merge_sizes);

}  // namespace
}  // namespace plait
