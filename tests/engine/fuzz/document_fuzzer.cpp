// A document chunk: parse and read every change row.
#include <cstddef>
#include <cstdint>

#include "plait/engine/storage/chunk.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/fuzz/seed_inputs.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv, {plait::fuzz::seed_chunks()[2]});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plait::storage;
  auto r = parse_chunk(plait::parse::Input(std::span<const std::uint8_t>(data, size)));
  if (!r) return 0;
  const auto* doc = std::get_if<StoredDocument>(&r->value);
  if (!doc) return 0;
  auto rows = doc->iter_changes();
  for (std::size_t n = 0; n < plait::fuzz::kMaxRows; ++n) {
    auto row = rows.next();
    if (!row || !*row) break;
  }
  return 0;
}
