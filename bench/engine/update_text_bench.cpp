// Text update by diff on a text of n characters: one keystroke in the middle, a rewrite that
// shares nothing with the old text, and letters replaced at many scattered places (past the
// diff's exact search: the ops it makes, against the letters replaced), a phrase reworded in
// every section of a megabyte, and a long line rewritten at both ends; committing a
// transaction of n ops, a pasted megabyte's change, and n keystrokes committed one by one.
// Each reports its time against an anchor measured in the same run: reading the whole text
// for the updates, making the ops for the commits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "bench/engine/cpu_timing.h"
#include "plait/engine/autocommit.h"
#include "plait/engine/text_diff/update_text_diff.h"
#include "tests/support/MegabyteMarkdown.h"

namespace plait {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string letters(std::size_t n, char first) {
  std::string s(n, first);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + (i * 7 + i / 26) % 26);
  return s;
}

struct Typed {
  AutoCommit doc;
  ExId text;
};

Typed typed(const std::string& content) {
  AutoCommit doc = AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{0x5a}));
  const ExId text = *doc.put_object(ExId(), "text", ObjType::Text);
  if (!doc.splice_text(text, 0, 0, content)) std::abort();
  doc.commit();
  return {std::move(doc), text};
}

// Reading the text: the least an update must do.
double read_ms(const Typed& t) {
  const auto t0 = Clock::now();
  benchmark::DoNotOptimize(t.doc.text(t.text));
  return ms_since(t0);
}

void update(benchmark::State& state, bool rewrite) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string old_text = letters(n, 'a');
  std::string new_text = rewrite ? letters(n, 'A') : old_text;
  if (!rewrite) new_text.insert(n / 2, "x");
  Typed t = typed(old_text);
  double anchor = 0, spent = 0;
  for (auto _ : state) {
    anchor += read_ms(t);
    const auto t0 = Clock::now();
    if (!t.doc.update_text(t.text, new_text)) std::abort();
    spent += ms_since(t0);
    state.PauseTiming();
    t.doc.rollback();
    state.ResumeTiming();
  }
  state.counters["read_ms"] = anchor / static_cast<double>(state.iterations());
  state.counters["ratio_to_read"] = spent / anchor;
}

void BM_UpdateTextKeystroke(benchmark::State& state) { update(state, false); }
BENCHMARK(BM_UpdateTextKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_UpdateTextRewrite(benchmark::State& state) { update(state, true); }
BENCHMARK(BM_UpdateTextRewrite)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

std::string random_letters(std::size_t n) {
  std::mt19937_64 rng(11);
  std::string s(n, 'a');
  for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
  return s;
}

// k letters of the text replaced by other letters at places spread evenly at random.
std::string substituted(std::string text, std::size_t k) {
  std::mt19937_64 rng(47);
  std::set<std::size_t> done;
  while (done.size() < k) {
    const std::size_t at = rng() % text.size();
    const char c = text[at];
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if ((!lower && !upper) || !done.insert(at).second) continue;
    const char base = lower ? 'a' : 'A';
    text[at] = static_cast<char>(base + (c - base + 1 + static_cast<int>(rng() % 25)) % 26);
  }
  return text;
}

// range(0): random letters in the text, or 0 for the megabyte of Markdown; range(1): letters replaced.
// ops is what the update leaves in the transaction, per_edit that against the letters replaced.
void BM_UpdateTextScattered(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string old_text = n > 0 ? random_letters(n) : inkslate::test::megabyteMarkdown();
  const auto k = static_cast<std::size_t>(state.range(1));
  const std::string new_text = substituted(old_text, k);
  Typed t = typed(old_text);
  double anchor = 0, spent = 0, ops = 0;
  for (auto _ : state) {
    anchor += read_ms(t);
    const auto t0 = Clock::now();
    if (!t.doc.update_text(t.text, new_text)) std::abort();
    spent += ms_since(t0);
    state.PauseTiming();
    if (*t.doc.text(t.text) != new_text) std::abort();
    ops = static_cast<double>(t.doc.pending_ops());
    t.doc.rollback();
    state.ResumeTiming();
  }
  state.counters["read_ms"] = anchor / static_cast<double>(state.iterations());
  state.counters["ratio_to_read"] = spent / anchor;
  state.counters["ops"] = ops;
  state.counters["per_edit"] = ops / static_cast<double>(k);
}
BENCHMARK(BM_UpdateTextScattered)
    ->Args({100000, 3000})
    ->Args({100000, 4000})
    ->Args({100000, 5000})
    ->Args({1000000, 8000})
    ->Args({1000000, 10000})
    ->Args({0, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Times update_text from old_text to new_text on a fresh document each iteration (rolling back
// this many ops costs more than making them), against reading the text; returns the ops written.
// us_per_place is the CPU time against the places the diff changes.
double update_fresh_documents(benchmark::State& state, const std::string& old_text, const std::string& new_text) {
  double anchor = 0, spent = 0, cpu = 0, ops = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Typed t = typed(old_text);
    state.ResumeTiming();
    anchor += read_ms(t);
    const auto t0 = Clock::now();
    const double cpu0 = cpu_seconds();
    if (!t.doc.update_text(t.text, new_text)) std::abort();
    cpu += cpu_seconds() - cpu0;
    spent += ms_since(t0);
    state.PauseTiming();
    if (*t.doc.text(t.text) != new_text) std::abort();
    ops = static_cast<double>(t.doc.pending_ops());
    state.ResumeTiming();
  }
  state.counters["read_ms"] = anchor / static_cast<double>(state.iterations());
  state.counters["ratio_to_read"] = spent / anchor;
  state.counters["ops"] = ops;
  const auto places = static_cast<double>(text_diff::text_edits(old_text, new_text).size());
  state.counters["places"] = places;
  state.counters["us_per_place"] = cpu * 1e6 / static_cast<double>(state.iterations()) / std::max(places, 1.0);
  return ops;
}

// The megabyte of Markdown (range(0) MB of it) with 200 lines spread evenly over it each given
// a few words at its end, as a computer's round of edits leaves it before a join.
void BM_UpdateTextScatteredLines(benchmark::State& state) {
  const std::string old_text = inkslate::test::megabyteMarkdown(0, static_cast<std::size_t>(state.range(0)) * 1'000'000);
  std::string new_text;
  const std::size_t lines = static_cast<std::size_t>(std::count(old_text.begin(), old_text.end(), '\n'));
  std::size_t line = 0;
  for (std::size_t at = 0; at < old_text.size(); ++line) {
    const std::size_t end = old_text.find('\n', at);
    new_text.append(old_text, at, end - at);
    if (line % (lines / 200) == lines / 400 && end > at) new_text += " (edited here)";
    new_text += '\n';
    at = end + 1;
  }
  update_fresh_documents(state, old_text, new_text);
}

// The megabyte of Markdown with a phrase reworded in every section (2,160 of them): ops and time.
void BM_UpdateTextReworded(benchmark::State& state) {
  const std::string old_text = inkslate::test::megabyteMarkdown();
  std::string new_text = old_text;
  const auto replace_all = [&](const std::string& from, const std::string& to) {
    for (std::size_t at = new_text.find(from); at != std::string::npos; at = new_text.find(from, at + to.size()))
      new_text.replace(at, from.size(), to);
  };
  replace_all("The caf\xC3\xA9 on the corner", "The bakery by the station");
  replace_all("water bed", "feed bed");
  update_fresh_documents(state, old_text, new_text);
}
BENCHMARK(BM_UpdateTextReworded)->Iterations(1)->Unit(benchmark::kMillisecond);

// The megabyte reworded as a user pastes a new version of it: four phrases replaced wherever
// they stand, some thousands of places (the sync benches' whole-text rounds).
void BM_UpdateTextPastedNewVersion(benchmark::State& state) {
  const std::string old_text = inkslate::test::megabyteMarkdown();
  std::string new_text = old_text;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"basil", "rosemary"},
                                 {"needs paint", "wants a coat"},
                                 {"beside the tomatoes", "by the beans"},
                                 {"then check the soil", "then feel the soil"}}) {
    for (std::size_t at = new_text.find(from); at != std::string::npos; at = new_text.find(from, at + to.size()))
      new_text.replace(at, from.size(), to);
  }
  update_fresh_documents(state, old_text, new_text);
}
BENCHMARK(BM_UpdateTextPastedNewVersion)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same new version pasted as plain text over the Markdown note, as a first round of such
// pastes leaves it: a heading's or a list's mark at a line's start and every bracket come back
// escaped, so a backslash goes in on nearly every line besides the phrases. ops against places
// counts the edits.
std::string pasted_plain_text(const std::string& old_text) {
  std::string reworded = old_text;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"basil", "rosemary"},
                                 {"needs paint", "wants a coat"},
                                 {"beside the tomatoes", "by the beans"},
                                 {"then check the soil", "then feel the soil"}}) {
    reworded = inkslate::test::withEvery(reworded, from, to);
  }
  std::string new_text;
  new_text.reserve(reworded.size() + reworded.size() / 10);
  for (std::size_t i = 0; i < reworded.size(); ++i) {
    const char c = reworded[i];
    const bool line_start = i == 0 || reworded[i - 1] == '\n';
    if (c == '[' || c == ']' || (line_start && (c == '#' || c == '-'))) new_text += '\\';
    new_text += c;
  }
  return new_text;
}

void BM_UpdateTextPastedPlainText(benchmark::State& state) {
  const std::string old_text = inkslate::test::megabyteMarkdown();
  update_fresh_documents(state, old_text, pasted_plain_text(old_text));
}
BENCHMARK(BM_UpdateTextPastedPlainText)->Iterations(3)->Unit(benchmark::kMillisecond);

// The commit that follows the plain-text paste: its ops made into one change, hashed and
// recorded in the history.
void BM_CommitPastedPlainText(benchmark::State& state) {
  const std::string old_text = inkslate::test::megabyteMarkdown();
  const std::string new_text = pasted_plain_text(old_text);
  double spent = 0, ops = 0;
  for (auto _ : state) {
    Typed t = typed(old_text);
    if (!t.doc.update_text(t.text, new_text)) std::abort();
    ops = static_cast<double>(t.doc.pending_ops());
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(t.doc.commit());
    const double ms = ms_since(t0);
    state.SetIterationTime(ms / 1000.0);
    spent += ms;
  }
  state.counters["commit_ms"] = spent / static_cast<double>(state.iterations());
  state.counters["ops"] = ops;
}
BENCHMARK(BM_CommitPastedPlainText)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateTextScatteredLines)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond);

// One line of n letters (range(1) 0) or one paragraph of words (1), no line break, whose first
// and last sixths are rewritten, the first one letter longer: ops against those of a diff that
// keeps the middle (old_sixths), which should stay near 1.
void BM_UpdateTextLongLineRewrite(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bool words = state.range(1) != 0;
  std::mt19937_64 rng(55);
  const auto make = [&](std::size_t len) {
    static const char* const vocabulary[] = {"garden", "basil", "fence", "the", "a", "water", "tomatoes", "and",
                                             "soil", "before", "heat", "budget", "gate", "hinge", "shed",
                                             "roof", "paint", "north", "south", "bed", "check", "wrote"};
    std::string s;
    while (s.size() < len) {
      if (words) s += std::string(vocabulary[rng() % std::size(vocabulary)]) + (rng() % 9 == 0 ? ". " : " ");
      else s += static_cast<char>('a' + rng() % 26);
    }
    s.resize(len);
    return s;
  };
  const std::size_t sixth = n / 6;
  const std::string middle = make(n - 2 * sixth);
  const std::string old_text = make(sixth) + middle + make(sixth);
  const std::string new_text = make(sixth + 1) + middle + make(sixth);
  const double ops = update_fresh_documents(state, old_text, new_text);
  state.counters["to_kept_middle"] = ops / static_cast<double>(4 * sixth + 1);
}
BENCHMARK(BM_UpdateTextLongLineRewrite)
    ->Args({120000, 0})
    ->Args({120000, 1})
    ->Args({600000, 0})
    ->Args({600000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// n ops made in one transaction (the anchor), then committed.
void BM_CommitLargeTransaction(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string content = letters(n, 'a');
  double made = 0, committed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AutoCommit doc = AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{0x5a}));
    auto t0 = Clock::now();
    const ExId text = *doc.put_object(ExId(), "text", ObjType::Text);
    if (!doc.splice_text(text, 0, 0, content)) std::abort();
    made += ms_since(t0);
    state.ResumeTiming();
    t0 = Clock::now();
    benchmark::DoNotOptimize(doc.commit());
    committed += ms_since(t0);
  }
  state.counters["make_ms"] = made / static_cast<double>(state.iterations());
  state.counters["ratio_to_make"] = committed / made;
}
BENCHMARK(BM_CommitLargeTransaction)->Arg(100000)->Unit(benchmark::kMillisecond);

// n keystrokes typed into a text, each committed as its own change (as an editor does), against
// the same keystrokes in one transaction: the difference is what a small commit costs.
void BM_CommitEachKeystroke(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string typing = letters(n, 'a');
  const auto type = [&](bool commit_each) {
    Typed t = typed(letters(1000, 'A'));
    // CPU time: the two runs are compared, and a neighbour on the core would skew wall time.
    const double t0 = cpu_seconds();
    for (std::size_t i = 0; i < n; ++i) {
      if (!t.doc.splice_text(t.text, 500 + i, 0, typing.substr(i, 1))) std::abort();
      if (commit_each) t.doc.commit();
    }
    t.doc.commit();
    return (cpu_seconds() - t0) * 1e3;
  };
  double one = 0, each = 0;
  for (auto _ : state) {
    one += type(false);
    each += type(true);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["one_tx_ms"] = one / runs;
  state.counters["commit_ns"] = (each - one) / runs / static_cast<double>(n) * 1e6;
  state.counters["ratio_to_one_tx"] = each / one;
}
BENCHMARK(BM_CommitEachKeystroke)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace plait
