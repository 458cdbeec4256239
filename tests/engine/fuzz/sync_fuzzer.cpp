// Sync messages received by a document mid-conversation: decode, take in, and answer. Whatever
// the document accepts must apply again, in one batch, to the same rows, and the answer must
// encode and decode to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "tests/engine/fuzz/fuzz_seeds.h"
#include "tests/engine/sync_doc.h"

namespace {

using namespace plait;
using namespace plait::op_set2;
using plait::test::ChangeWriter;
using plait::test::dump;
using plait::test::SyncDoc;

const ActorId kA(std::vector<std::uint8_t>{0xaa});
const ActorId kB(std::vector<std::uint8_t>{0xbb});

std::vector<storage::Change> edits(SyncDoc& d, const ActorId& actor, int n) {
  std::vector<storage::Change> out;
  for (int i = 0; i < n; ++i) {
    ChangeWriter w(d, actor);
    w.put(ObjId::root(), "k" + std::to_string(i % 3), plait::ScalarValue::int_(i));
    out.push_back(w.finish());
    if (d.apply({out.back()})) std::abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Seeds: the messages of a real conversation between two replicas.
  SyncDoc a, b;
  edits(a, kA, 3);
  edits(b, kB, 2);
  sync::State sa, sb;
  std::vector<std::vector<std::uint8_t>> seeds;
  for (int round = 0; round < 4; ++round) {
    if (auto m = generate_sync_message(b, sb)) {
      seeds.push_back(m->encode());
      (void)receive_sync_message(a, sa, *m, a.loader());
    }
    if (auto m = generate_sync_message(a, sa)) (void)receive_sync_message(b, sb, *m, b.loader());
  }
  plait::fuzz::seed_corpus(*argc, *argv, seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = sync::Message::decode(std::span<const std::uint8_t>(data, size));
  if (!message) return 0;
  std::size_t bytes = 0;
  for (const auto& c : message->changes) bytes += c.size();
  if (bytes > (1u << 20)) return 0;
  SyncDoc a;
  edits(a, kA, 3);
  sync::State state;
  (void)generate_sync_message(a, state);
  (void)receive_sync_message(a, state, *message, a.loader());
  if (auto answer = generate_sync_message(a, state)) {
    auto back = sync::Message::decode(answer->encode());
    if (!back || !(*back == *answer)) std::abort();
  }
  SyncDoc again;
  if (again.apply(a.history)) std::abort();
  if (dump(again.os) != dump(a.os)) std::abort();
  return 0;
}
