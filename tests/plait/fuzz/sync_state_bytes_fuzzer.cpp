// Arbitrary bytes decoded as a saved sync state: an error or a state, never a stop. A state that
// decodes encodes to bytes that decode to the same state, survives a reset, and can carry a
// whole conversation between two documents.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "plait/bridge/doc.h"
#include "plait/bridge/sync_state.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

using namespace inkslate::plait;
using bridge::Doc;
using bridge::SyncState;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Base {
  Bytes mine, theirs;
  std::vector<Bytes> seeds;
  Base() {
    auto a = Doc::new_();
    (void)a->put_in_map(ObjId::ROOT(), "a", ScalarValue::Int(1));
    auto b = a->fork();
    (void)b->put_in_map(ObjId::ROOT(), "b", ScalarValue::Int(2));
    mine = a->save();
    theirs = b->save();
    seeds.push_back({0x43, 0x00});
    Bytes shared{0x43, 0x01};
    for (const auto& h : a->heads()) shared.insert(shared.end(), h.bytes().begin(), h.bytes().end());
    seeds.push_back(shared);
  }
};

Base& base() {
  static Base b;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  plait::fuzz::seed_corpus(*argc, *argv, base().seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = SyncState::decode(std::span<const std::uint8_t>(data, size));
  if (!state) {
    if (state.error().message.empty()) __builtin_trap();
    return 0;
  }
  const Bytes encoded = (*state)->encode();
  auto again = SyncState::decode(encoded);
  if (!again || (*again)->encode() != encoded || (*state)->their_heads()) __builtin_trap();
  (*state)->reset();
  if ((*state)->encode() != encoded) __builtin_trap();

  // The decoded state as ours in a conversation with a peer that starts fresh.
  auto mine = *Doc::load(base().mine);
  auto theirs = *Doc::load(base().theirs);
  auto peer = SyncState::new_();
  for (int round = 0; round < 8; ++round) {
    auto out = mine->generate_sync_message(**state);
    if (out) (void)theirs->receive_sync_message(*peer, *out);
    auto back = theirs->generate_sync_message(*peer);
    if (back) (void)mine->receive_sync_message_with_patches(**state, *back);
    if (!out && !back) break;
  }
  auto reloaded = Doc::load(mine->save());
  if (!reloaded || (*reloaded)->heads() != mine->heads()) __builtin_trap();
  return 0;
}
