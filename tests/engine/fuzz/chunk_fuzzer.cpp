// Any bytes as a sequence of chunks of any type: errors, never crashes or unbounded work.
#include <cstddef>
#include <cstdint>

#include "plait/engine/storage/chunk.h"
#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/fuzz/seed_inputs.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv, plait::fuzz::seed_chunks());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  plait::parse::Input in(std::span<const std::uint8_t>(data, size));
  while (!in.empty()) {
    auto r = plait::storage::parse_chunk(in);
    if (!r) break;
    in = r->rest;
  }
  return 0;
}
