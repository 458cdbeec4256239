// The race against the peers: replays real editing traces through AutoCommit (one transaction
// per trace transaction, committed after it; positions in code points), checks the end text,
// saves and loads, and replays the same edits into a plain std::u32string in the same run.
// Prints the medians (of CPU time) and the ratios of the Plait replay and of the load to the
// plain replay.
//
// Two more traces are made from them (see generated_traces.h). A line per trace hashes the saved
// document and its changes, so a build that writes other bytes shows.
//
// usage: engine_race [traces-dir] [runs] [--save-to DIR]   (default dir: <repo>/../shared/data/traces)
//        engine_race --load FILE [runs]   (loads saved bytes only, for profiling the load)

#include <malloc.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "bench/engine/race/generated_traces.h"
#include "bench/engine/race/trace.h"
#include "plait/engine/autocommit.h"
#include "plait/engine/storage/chunk_header.h"

namespace {

// Heap accounting, on only for the memory pass so the timed passes pay one branch.
bool g_counting = false;
std::size_t g_live = 0, g_peak = 0;

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (g_counting) {
    g_live += malloc_usable_size(p);
    g_peak = std::max(g_peak, g_live);
  }
  return p;
}

void counted_free(void* p) {
  if (p && g_counting) g_live -= std::min(g_live, malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace plait::race {
namespace {

// Process CPU time, not wall time: on a shared machine the wall clock measures the neighbours
// too, and every replay here runs on one thread.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
  }
};

double ms_since(Clock::time_point t) { return Clock::now() - t; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::u32string replay_plain(const Trace& t) {
  std::u32string s = to_u32(t.start);
  for (const auto& txn : t.txns) {
    for (const auto& p : txn) {
      if (p.del) s.erase(p.pos, p.del);
      if (!p.ins32.empty()) s.insert(p.pos, p.ins32);
    }
  }
  return s;
}

struct Replayed {
  AutoCommit doc;
  ExId text;
};

Replayed replay_plait(const Trace& t) {
  AutoCommit doc = AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>(16, 0x5a)));
  auto text = doc.put_object(ExId(), Prop("text"), ObjType::Text);
  if (!text) std::abort();
  if (!t.start.empty() && !doc.splice_text(*text, 0, 0, t.start)) std::abort();
  doc.commit();
  for (const auto& txn : t.txns) {
    for (const auto& p : txn) {
      if (!doc.splice_text(*text, p.pos, static_cast<std::ptrdiff_t>(p.del), p.ins)) {
        std::fprintf(stderr, "splice failed\n");
        std::abort();
      }
    }
    doc.commit();
  }
  return {std::move(doc), *text};
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

// Loads the saved bytes of a file runs times; prints the median.
int load_only(const std::string& path, int runs) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<double> load_ms;
  bool same = true;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    auto loaded = AutoCommit::load(bytes);
    load_ms.push_back(ms_since(t0));
    if (!loaded) {
      std::fprintf(stderr, "%s does not load: %s\n", path.c_str(), loaded.error().message().c_str());
      return 1;
    }
    // A load must keep everything a save writes: saved again, the bytes are the same.
    if (r == 0) same = loaded->save() == bytes;
  }
  std::printf("%s: %zu bytes, load %.2f ms (median of %d), saved again: %s\n", path.c_str(), bytes.size(),
              median(load_ms), runs, same ? "the same bytes" : "OTHER BYTES");
  // The floor hashing sets on a load: every change's bytes hashed one after the other, as a
  // load must (each hash is part of the next change's bytes), and nothing else.
  auto loaded = AutoCommit::load(bytes);
  const std::vector<change::Change> changes = loaded->get_changes({});
  std::size_t change_bytes = 0;
  for (const auto& c : changes) change_bytes += c.stored().data().size();
  std::vector<double> hash_ms;
  volatile std::uint8_t sink = 0;  // keeps the hashing from being left out
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    for (const auto& c : changes)
      sink = sink ^ storage::chunk_checksum(static_cast<std::uint8_t>(c.stored().header().chunk_type), c.stored().data())[0];
    hash_ms.push_back(ms_since(t0));
  }
  std::printf("%s: hashing its %zu changes' %zu bytes alone %.2f ms (median of %d)\n", path.c_str(), changes.size(),
              change_bytes, median(hash_ms), runs);
  return same ? 0 : 1;
}

// FNV-1a: enough to tell whether a build saves other bytes than the one before.
std::uint64_t fnv1a(std::uint64_t h, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ULL;
  return h;
}
constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ULL;

struct SavedHashes {
  std::uint64_t doc = 0;
  std::uint64_t changes = 0;
};

// What the trace is made of: its transactions, the characters inserted and deleted, and the
// edits of 100 characters or more.
void describe(const Trace& t) {
  std::size_t ins = 0, del = 0, ins_chars = 0, del_chars = 0, big_ins = 0, big_del = 0;
  for (const auto& txn : t.txns)
    for (const auto& p : txn) {
      ins += !p.ins32.empty();
      del += p.del > 0;
      ins_chars += p.ins32.size();
      del_chars += p.del;
      big_ins += p.ins32.size() >= 100;
      big_del += p.del >= 100;
    }
  std::fprintf(stderr,
               "%s: %zu transactions, %zu inserts (%zu chars, %zu of 100 or more), %zu deletions (%zu chars, %zu of 100 "
               "or more), start %zu, end %zu characters\n",
               t.name.c_str(), t.txns.size(), ins, ins_chars, big_ins, del, del_chars, big_del, to_u32(t.start).size(),
               to_u32(t.end).size());
}

SavedHashes race(const Trace& t, int runs, const std::string& save_to) {
  std::vector<double> plain_ms, apply_ms, load_ms;
  std::size_t bytes = 0;
  SavedHashes hashes;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    const auto plain = replay_plain(t);
    plain_ms.push_back(ms_since(t0));
    if (to_utf8(plain) != t.end) {
      std::fprintf(stderr, "%s: the plain replay does not end with the end text\n", t.name.c_str());
      std::exit(1);
    }

    t0 = Clock::now();
    auto done = replay_plait(t);
    apply_ms.push_back(ms_since(t0));
    auto text = done.doc.text(done.text);
    if (!text || *text != t.end) {
      std::fprintf(stderr, "%s: the Plait replay does not end with the end text\n", t.name.c_str());
      std::exit(1);
    }
    const auto saved = done.doc.save();
    bytes = saved.size();
    if (r == 0) {
      // The document's bytes, and every change's as the history hands it out.
      hashes.doc = fnv1a(kFnvStart, saved);
      hashes.changes = kFnvStart;
      for (const auto& c : done.doc.get_changes({})) hashes.changes = fnv1a(hashes.changes, c.raw_bytes());
    }
    if (!save_to.empty() && r == 0) write_file(save_to + "/" + t.name + ".plait", saved);
    t0 = Clock::now();
    auto loaded = AutoCommit::load(saved);
    load_ms.push_back(ms_since(t0));
    if (!loaded) {
      std::fprintf(stderr, "%s: the save does not load: %s\n", t.name.c_str(), loaded.error().message().c_str());
      std::exit(1);
    }
    auto back = loaded->text(done.text);
    if (!back || *back != t.end) {
      std::fprintf(stderr, "%s: the loaded document lost the text\n", t.name.c_str());
      std::exit(1);
    }
  }
  // Memory pass: the heap's peak above what was live before the replay.
  g_live = g_peak = 0;
  g_counting = true;
  std::size_t doc_bytes = 0;
  {
    auto done = replay_plait(t);
    doc_bytes = g_live;
  }
  const std::size_t peak = g_peak;
  g_counting = false;

  const double plain = median(plain_ms), apply = median(apply_ms), load = median(load_ms);
  std::printf("%-16s %8zu %9.1f %9.2f %7.1fx %9.1f %8.2f %7.2fx %9.1f %9.1f\n", t.name.c_str(), t.edits(), apply,
              plain, apply / plain, static_cast<double>(bytes) / 1000.0, load, load / plain,
              static_cast<double>(peak) / 1e6, static_cast<double>(doc_bytes) / 1e6);
  return hashes;
}

}  // namespace
}  // namespace plait::race

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--load") == 0)
    return plait::race::load_only(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 20);
  std::string dir = argc > 1 ? argv[1] : std::string(INKSLATE_SOURCE_DIR) + "/../shared/data/traces";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string save_to = argc > 4 && std::strcmp(argv[3], "--save-to") == 0 ? argv[4] : std::string();
  std::printf("%-16s %8s %9s %9s %8s %9s %8s %8s %9s %9s\n", "trace", "edits", "apply_ms", "plain_ms", "ratio",
              "saved_KB", "load_ms", "load_x", "peak_MB", "held_MB");
  int status = 0;
  std::vector<plait::race::Trace> traces;
  for (const char* name : {"seph-blog1", "sveltecomponent"}) {
    auto t = plait::race::load_trace(dir + "/" + name + ".json.gz");
    if (!t) {
      status = 1;
      continue;
    }
    traces.push_back(std::move(*t));
  }
  if (status == 0) {
    traces.push_back(plait::race::typed_paper(traces[0]));
    traces.push_back(plait::race::replaced_source(traces[1]));
  }
  std::vector<std::pair<std::string, plait::race::SavedHashes>> hashes;
  // ENGINE_RACE_ONLY=name races that trace alone (for a profile of it).
  const char* only = std::getenv("ENGINE_RACE_ONLY");
  for (const auto& t : traces) {
    if (only && t.name != only) continue;
    plait::race::describe(t);
    hashes.emplace_back(t.name, plait::race::race(t, runs, save_to));
  }
  // A build that saves other bytes shows here.
  for (const auto& [name, h] : hashes)
    std::printf("%-16s saved document %016llx, changes %016llx\n", name.c_str(), static_cast<unsigned long long>(h.doc),
                static_cast<unsigned long long>(h.changes));
  return status;
}
