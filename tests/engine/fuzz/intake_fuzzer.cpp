// What a pull brings, taken in with no bound of the target's own: bytes whose runs claim far
// more rows than they hold must end in an error or a document within the fuzzer's memory and
// time limits, loaded whole, into a document that has changes, and into an empty one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plait/engine/plait.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/claiming_chunks.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/fuzz/seed_inputs.h"

namespace {

const plait::Plait& base() {
  static const plait::Plait doc = [] {
    plait::Plait d;
    auto quiet = plait::patches::PatchLog::inactive();
    const auto c = plait::test::make_change(plait::test::actor_n(1), 1, 1, {}, 3);
    if (!d.apply_changes_log_patches({c}, quiet)) std::abort();
    return d;
  }();
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  auto seeds = plait::fuzz::seed_chunks();
  for (std::int64_t n : {std::int64_t{1000}, std::int64_t{20'000'000}, std::int64_t{4'294'967'294}}) {
    seeds.push_back(plait::test::claiming_change(n));
    seeds.push_back(plait::test::claiming_document(n));
  }
  plait::fuzz::seed_corpus(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)plait::Plait::load(bytes);
  plait::Plait doc = base().fork();
  (void)doc.load_incremental(bytes);
  plait::Plait empty;
  (void)empty.load_incremental(bytes);
  return 0;
}
