// Arbitrary bytes applied as encoded changes to a document that already holds some: an error or
// a document that took them in, never a stop. Applying with and without patches agrees, and
// whatever was taken in saves and loads back with its heads.
#include <cstddef>
#include <cstdint>

#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/plait/fuzz/document_seeds.h"

using namespace inkslate::plait;

namespace {

const fuzz::Bytes& baseBytes() {
  static const fuzz::Bytes bytes = fuzz::Seed().doc->save();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv, fuzz::Seed().peerChanges());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto plain = *Document::load(baseBytes());
  auto patched = *Document::load(baseBytes());
  auto applied = plain->applyEncodedChanges(bytes);
  auto withPatches = patched->applyEncodedChangesWithPatches(bytes);
  if (applied.has_value() != withPatches.has_value()) __builtin_trap();
  if (plain->heads() != patched->heads()) __builtin_trap();
  fuzz::checkRoundTrip(*plain);
  return 0;
}
