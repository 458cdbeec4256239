// A sync message: decode, probe its filters, and encode it back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plait/engine/sync/message.h"
#include "tests/engine/fuzz/fuzz_seeds.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using namespace plait::sync;
  Message m;
  m.version = MessageVersion::V2;
  plait::ChangeHash h;
  h.bytes.fill(7);
  m.heads = {h};
  const std::vector<plait::ChangeHash> have{h};
  m.have = {Have{{}, build_bloom_filter(have)}};
  m.changes = {{1, 2, 3}};
  m.supported_capabilities = std::vector<Capability>{Capability{1}, Capability{2}};
  plait::fuzz::seed_corpus(*argc, *argv, {m.encode(), Message().encode()});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plait::sync;
  auto m = Message::decode(std::span<const std::uint8_t>(data, size));
  if (!m) return 0;
  plait::ChangeHash probe;
  probe.bytes.fill(0x5a);
  for (const auto& h : m->have) (void)h.bloom.contains_hash(probe);
  // Encoding is a fixed point after one decode (unread filter bytes are dropped once).
  const auto bytes = m->encode();
  auto again = Message::decode(bytes);
  if (!again || again->encode() != bytes) std::abort();
  return 0;
}
