// Taking back a paste against making it: n characters of Markdown (wide characters among them)
// pasted into a note and committed, then pasted again and rolled back. Reports the process CPU
// seconds of each, the best of three, and the rollback's cost as a multiple of the paste's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "bench/engine/cpu_timing.h"
#include "bench/engine/markdown_prefix.h"
#include "plait/engine/autocommit.h"

namespace plait {
namespace paste_rollback_bench {

// range(0): the characters pasted.
void BM_RollbackOfPaste(benchmark::State& state) {
  const std::string content = markdown_prefix(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    double paste_s = 1e9, rollback_s = 1e9;
    for (int round = 0; round < 3; ++round) {
      AutoCommit doc;
      const ExId text = *doc.put_object(ExId(), "text", ObjType::Text);
      if (!doc.splice_text(text, 0, 0, "# A note\n\nSome words before the paste and after it.\n")) std::abort();
      doc.commit();
      double start = cpu_seconds();
      if (!doc.splice_text(text, 20, 0, content)) std::abort();
      doc.commit();
      paste_s = std::min(paste_s, cpu_seconds() - start);
      const std::string before = *doc.text(text);
      if (!doc.splice_text(text, 30, 0, content)) std::abort();
      start = cpu_seconds();
      if (doc.rollback() != content.size() - std::count_if(content.begin(), content.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
          }))
        std::abort();
      rollback_s = std::min(rollback_s, cpu_seconds() - start);
      if (*doc.text(text) != before) std::abort();
    }
    state.SetIterationTime(rollback_s);
    state.counters["paste_s"] = paste_s;
    state.counters["rollback_s"] = rollback_s;
    state.counters["ratio"] = rollback_s / paste_s;
  }
}
BENCHMARK(BM_RollbackOfPaste)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace paste_rollback_bench
}  // namespace plait
