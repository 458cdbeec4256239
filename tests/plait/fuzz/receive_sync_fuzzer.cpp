// Arbitrary bytes received as a sync message by a document in the middle of a conversation: an
// error or a message taken in, never a stop. The document then still answers, and saves and
// loads back with its heads.
#include <cstddef>
#include <cstdint>

#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/plait/fuzz/document_seeds.h"

using namespace inkslate::plait;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv, fuzz::Seed().syncMessages());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Bytes base = fuzz::Seed().doc->save();
  const std::span<const std::uint8_t> bytes(data, size);
  auto doc = *Document::load(base);
  SyncState state;
  (void)doc->generateSyncMessage(state);  // our first message is out: the peer answers it
  auto received = doc->receiveSyncMessageWithPatches(state, bytes);
  if (!received && received.error().errorDescription().empty()) __builtin_trap();
  (void)doc->generateSyncMessage(state);
  // The same bytes again, to a fresh state, without patches.
  SyncState fresh;
  (void)doc->receiveSyncMessage(fresh, bytes);
  fuzz::checkRoundTrip(*doc);
  auto state2 = SyncState::decode(state.encode());
  if (!state2) __builtin_trap();
  return 0;
}
