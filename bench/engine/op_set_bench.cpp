// The op set under real editing: a recorded trace replayed as ops into one text, at 10^5 and
// 10^6 ops; appends, random inserts, lookups now and at a clock; the sequence tree against a
// vector. Counters: ns per op and bytes per op of the saved op columns.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/sequence_tree.h"
#include "tests/engine/op_set_editor.h"

namespace {

using namespace plait;
using namespace plait::op_set2;
using plait::test::OpSetEditor;

// One edit of the trace: at index pos, del characters are taken out and then chars go in at the
// same place. Positions count code points, as TextDoc's encoding does.
struct Patch {
  std::uint64_t pos, del;
  std::vector<std::string> chars;  // one code point each
};

// Reads the gzipped JSON into memory, then flattens the patches of its transactions into one list
// in file order. A file that can't be opened gives an empty list, which replay checks for.
std::vector<Patch> load_trace(const std::string& name) {
  // The traces live in the shared folder beside the repository, or where INKSLATE_TRACES says.
  const char* dir = std::getenv("INKSLATE_TRACES");
  const std::string path =
      (dir ? std::string(dir) : std::string(INKSLATE_SOURCE_DIR) + "/../shared/data/traces") +
      "/" + name;
  std::string text;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return {};
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  std::vector<Patch> out;
  const auto json = nlohmann::json::parse(text);
  for (const auto& txn : json["txns"])
    for (const auto& p : txn["patches"]) {
      // A patch is an array of position, delete count and inserted text; the text is split below,
      // so the third field starts empty.
      Patch patch{p[0].get<std::uint64_t>(), p[1].get<std::uint64_t>(), {}};
      const std::string ins = p[2].get<std::string>();
      // The lead byte of a UTF-8 character tells its length, and i moves by whole characters, so
      // in valid text it rests on a lead byte. For "aé" i goes 0, 1, 3: 'a' takes one byte, and
      // 0xC3 is at least 0xC0 but below 0xE0, so two.
      for (std::size_t i = 0; i < ins.size();) {
        std::size_t len = 1;
        const auto c = static_cast<unsigned char>(ins[i]);
        if (c >= 0xF0) len = 4; else if (c >= 0xE0) len = 3; else if (c >= 0xC0) len = 2;
        patch.chars.push_back(ins.substr(i, len));
        i += len;
      }
      out.push_back(std::move(patch));
    }
  return out;
}

// Loaded at the first call and kept for the rest of the run, an empty result included.
const std::vector<Patch>& trace() {
  static const std::vector<Patch> t = load_trace("seph-blog1.json.gz");
  return t;
}

// An editor holding one text under the root. ops counts the inserts and removes made through it,
// not the op that made the text, so a replay to n leaves one op more in the set than ops says.
struct TextDoc {
  OpSetEditor ed{TextEncoding::UnicodeCodePoint};
  ObjId text;
  std::uint64_t ops = 0;

  TextDoc() {
    // BM_LookupByOpId builds its ids with 0 as their second part, which fits while this is the one
    // actor added.
    ed.os.add_actor(ActorId(std::vector<std::uint8_t>{0x42}));
    TxOp make = ed.tx(ObjId::root(), std::string("text"), false, Action::MakeText, {});
    ed.insert_row(0, make);
    // The text is named by the id of the op that made it, so this has to follow the tx call.
    text = ObjId{make.id};
  }
  void insert(std::uint64_t index, const std::string& ch) {
    ed.insert_at(text, index, plait::ScalarValue(ch), true);
    ++ops;
  }
  void remove(std::uint64_t index) {
    ed.delete_at(text, index, true);
    ++ops;
  }
  std::uint64_t len() const { return ed.os.length(text); }
};

// Replays the trace (repeatedly, each pass appended after the text so far) until n ops.
void replay(TextDoc& doc, std::uint64_t n) {
  // With no patches the loop below would add no op and never end.
  STRATA_CHECK(!trace().empty(), "no trace to replay: set INKSLATE_TRACES to its folder");
  while (doc.ops < n) {
    // Trace positions start from an empty text, so a pass is shifted by the length it began with:
    // if the first pass leaves 1000 characters, a patch at 5 acts at 1005 in the second.
    const std::uint64_t base = doc.len();
    for (const Patch& p : trace()) {
      // The index stays put because the text closes up after a removal: three removes at 5 take
      // what stood at 5, 6 and 7.
      for (std::uint64_t i = 0; i < p.del && doc.ops < n; ++i) doc.remove(base + p.pos);
      std::uint64_t at = base + p.pos;
      for (const auto& ch : p.chars) {
        // Tested before the insert, so ops stops at exactly n, even in the middle of a patch.
        if (doc.ops >= n) return;
        doc.insert(at++, ch);
      }
    }
  }
}

// The replayed document for n ops, built at the first request and shared by the lookup benchmarks
// of that size. They call this before their timed loop and must leave the document unchanged, or
// later ones would measure something else.
TextDoc& fixture(std::uint64_t n) {
  static std::map<std::uint64_t, std::unique_ptr<TextDoc>> docs;
  auto& doc = docs[n];
  if (!doc) {
    doc = std::make_unique<TextDoc>();
    replay(*doc, n);
  }
  return *doc;
}

// Bytes of the laid-out columns of the whole op set, the row that made the text among them, over
// the ops counted by doc.
double bytes_per_op(const TextDoc& doc) {
  return static_cast<double>(doc_op_column_layout(doc.ed.os.cols()).bytes.size()) /
         static_cast<double>(doc.ops);
}

void BM_ReplayTrace(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    TextDoc doc;
    const auto t0 = std::chrono::steady_clock::now();
    replay(doc, n);
    // Taken before bytes_per_op lays out the columns, so that work stays out of ns_per_op, though
    // it falls within the iteration the library times.
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    state.counters["ns_per_op"] = ns / static_cast<double>(doc.ops);
    state.counters["bytes_per_op"] = bytes_per_op(doc);
  }
}

void BM_Append(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    TextDoc doc;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < n; ++i) doc.insert(i, "a");
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    state.counters["ns_per_op"] = ns / static_cast<double>(n);
    state.counters["bytes_per_op"] = bytes_per_op(doc);
  }
}

void BM_RandomInsert(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    TextDoc doc;
    std::mt19937_64 rng(1);
    const auto t0 = std::chrono::steady_clock::now();
    // The remainder runs from 0 to i, so the end of the text is a possible place too, and the
    // first insert can only go to 0. The fixed seed repeats the same places on each run.
    for (std::uint64_t i = 0; i < n; ++i) doc.insert(rng() % (i + 1), "b");
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    state.counters["ns_per_op"] = ns / static_cast<double>(n);
    state.counters["bytes_per_op"] = bytes_per_op(doc);
  }
}

// Lookups on the replayed fixture; each iteration is one lookup.
void BM_LookupByIndex(benchmark::State& state) {
  TextDoc& doc = fixture(static_cast<std::uint64_t>(state.range(0)));
  const std::uint64_t len = doc.len();
  std::mt19937_64 rng(2);
  for (auto _ : state)
    benchmark::DoNotOptimize(doc.ed.os.seek_ops_by_index(doc.text, rng() % len, true));
}

void BM_InsertPos(benchmark::State& state) {
  TextDoc& doc = fixture(static_cast<std::uint64_t>(state.range(0)));
  const std::uint64_t len = doc.len();
  std::mt19937_64 rng(3);
  // Places run from 1 to len: the end of the text is asked for, the very start is not.
  for (auto _ : state)
    benchmark::DoNotOptimize(doc.ed.os.seek_insert_pos(doc.text, 1 + rng() % len, true));
}

void BM_LookupByOpId(benchmark::State& state) {
  TextDoc& doc = fixture(static_cast<std::uint64_t>(state.range(0)));
  std::mt19937_64 rng(4);
  // Counters run from 2 to ed.counter: at 100,001 the remainder is 0 to 99,999. The draw is over
  // op counters, not over positions in the text.
  auto random_id = [&] { return OpId{static_cast<std::uint32_t>(2 + rng() % (doc.ed.counter - 1)), 0}; };
  for (auto _ : state) benchmark::DoNotOptimize(doc.ed.os.seek_list_opid(doc.text, random_id(), true));
  // How many id counter slabs a lookup cannot rule out by their bounds.
  double held = 0, slabs = 0;
  // Averages over 100 sampled ids, outside the timed loop. A slab counts as held when the counter
  // lies within its min and max: 500 is held by bounds 400 to 900, not by 600 to 700. The nearer
  // slabs_in_bounds is to 1, the better the bounds narrow a lookup.
  for (int i = 0; i < 100; ++i) {
    const std::uint32_t c = random_id().counter;
    auto walk = doc.ed.os.cols().id_ctr.slabs().walk_all();
    while (auto s = walk.next()) {
      slabs += 1;
      held += s->slab->min() <= c && c <= s->slab->max() ? 1 : 0;
    }
  }
  state.counters["slabs"] = slabs / 100;
  state.counters["slabs_in_bounds"] = held / 100;
}

void BM_Length(benchmark::State& state) {
  TextDoc& doc = fixture(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(doc.ed.os.length(doc.text));
}

void BM_Text(benchmark::State& state) {
  TextDoc& doc = fixture(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(doc.ed.os.text(doc.text));
  // The rate is rows per second and the inversion makes it seconds per row: 2,000,000 rows in 0.02
  // s give 1e-8, or 10 ns. Rows are those of the op set, not the characters of the text.
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations() * doc.ed.os.len()), benchmark::Counter::kIsRate |
                                                                     benchmark::Counter::kInvert);
}

void BM_LookupAtClock(benchmark::State& state) {
  TextDoc& doc = fixture(static_cast<std::uint64_t>(state.range(0)));
  // The clock has one entry, for the one actor, at half the counter, so the lookups see the text
  // as it was about midway through the replay.
  const Clock clock = Clock::from_entries({doc.ed.counter / 2});
  // The length has to be taken at the same clock, since an index drawn from today's length could
  // lie past the end of the older text.
  const std::uint64_t len = doc.ed.os.length(doc.text, &clock);
  std::mt19937_64 rng(5);
  for (auto _ : state)
    benchmark::DoNotOptimize(doc.ed.os.seek_ops_by_index(doc.text, rng() % len, true, &clock));
}

// A map of n keys, looked up by key.
void BM_LookupByKey(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  static std::map<std::uint64_t, std::unique_ptr<OpSetEditor>> maps;
  auto& ed = maps[n];
  // Zero padding makes string order agree with number order up to 9,999,999, so key i belongs at
  // row i and the rows can be added in turn below. Key 42 is "k0000042".
  auto key = [](std::uint64_t i) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "k%07llu", static_cast<unsigned long long>(i));
    return std::string(buf);
  };
  // Filled once for each n and kept, since the library may call the benchmark several times while
  // it settles on an iteration count.
  if (!ed) {
    ed = std::make_unique<OpSetEditor>(TextEncoding::UnicodeCodePoint);
    ed->os.add_actor(ActorId(std::vector<std::uint8_t>{1}));
    for (std::uint64_t i = 0; i < n; ++i) {
      TxOp t = ed->tx(ObjId::root(), key(i), false, Action::Set, plait::ScalarValue::uint(i));
      ed->insert_row(i, t);
    }
  }
  std::mt19937_64 rng(6);
  for (auto _ : state)
    benchmark::DoNotOptimize(ed->os.seek_ops_by_map_key(ObjId::root(), key(rng() % n)));
}

// Uses the same seed and the same draws as BM_VectorRandomInsert, so both containers take the same
// inserts at the same places and their times can be compared.
void BM_SequenceTreeRandomInsert(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    plait::SequenceTree<std::uint8_t> tree;
    std::mt19937_64 rng(7);
    for (std::uint64_t i = 0; i < n; ++i) tree.insert(rng() % (i + 1), static_cast<std::uint8_t>(i));
    benchmark::DoNotOptimize(tree.len());
  }
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// An insert moves the elements behind it, about half of them on average, so the cost per insert
// grows with the size: over a million inserts that is some 250,000 bytes moved each.
void BM_VectorRandomInsert(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::uint8_t> v;
    std::mt19937_64 rng(7);
    for (std::uint64_t i = 0; i < n; ++i)
      v.insert(v.begin() + static_cast<std::ptrdiff_t>(rng() % (i + 1)), static_cast<std::uint8_t>(i));
    benchmark::DoNotOptimize(v.size());
  }
  state.counters["ns_per_op"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr std::int64_t kSmall = 100'000, kLarge = 1'000'000;

// An iteration here builds a whole document, so one is enough; the lookups below leave the count
// to the library.
BENCHMARK(BM_ReplayTrace)->Arg(kSmall)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append)->Arg(kSmall)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomInsert)->Arg(kSmall)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupByIndex)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_InsertPos)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_LookupByOpId)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Length)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Text)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupAtClock)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupByKey)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_SequenceTreeRandomInsert)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorRandomInsert)->Arg(kLarge)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
