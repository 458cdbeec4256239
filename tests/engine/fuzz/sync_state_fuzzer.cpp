// A sync state: decode, and re-encode the shared heads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plait/engine/sync/state.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::ChangeHash h;
  h.bytes.fill(3);
  // One seed has no heads and the other the same head twice, so the corpus starts with an empty
  // list and a duplicate.
  plait::fuzz::seed_corpus(*argc, *argv, {plait::sync::encode_state({}), plait::sync::encode_state({h, h})});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto heads = plait::sync::decode_state(std::span<const std::uint8_t>(data, size));
  if (!heads) return 0;
  // Heads are compared, not bytes, so an input need not match its own re-encoding.
  if (*plait::sync::decode_state(plait::sync::encode_state(*heads)) != *heads) std::abort();
  return 0;
}
