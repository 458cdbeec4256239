// What documents store and send must not move when the engine's internals do: the saved bytes,
// the change hashes and every sync message of a fixed set of documents, summed up in digests
// recorded once. A digest that differs means stored files or peers would see other bytes.
#include <gtest/gtest.h>

#include <cstdio>

#include "plait/engine/plait.h"
#include "tests/engine/map_puts.h"
#include "tests/engine/plait_writer.h"

namespace plait {
namespace {

using S = ScalarValue;

// FNV-1a over every byte fed, with the lengths, so boundaries count.
class Digest {
 public:
  void add(std::span<const std::uint8_t> bytes) {
    mix(bytes.size());
    for (std::uint8_t b : bytes) h_ = (h_ ^ b) * 1099511628211ull;
  }
  void add(const ChangeHash& h) { add(std::span<const std::uint8_t>(h.bytes)); }
  void mix(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) h_ = (h_ ^ ((v >> (8 * i)) & 0xff)) * 1099511628211ull;
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 14695981039346656037ull;
};

ActorId actor(std::uint8_t b, std::size_t i = 0) {
  std::vector<std::uint8_t> id(16, b);
  for (std::size_t k = 0; k < 8; ++k) id[8 + k] = static_cast<std::uint8_t>(i >> (8 * k));
  return ActorId(std::move(id));
}

void apply(Plait& doc, std::vector<change::Change> changes) {
  patches::PatchLog log;
  ASSERT_TRUE(doc.apply_changes_log_patches(std::move(changes), log));
}

// Left: map puts with overwrites, then writers the document has not seen, then text typing.
Plait left_doc() {
  Plait doc = Plait().with_actor(actor(0xaa));
  apply(doc, test::map_put_changes(test::MapPuts(actor(0xaa), 3000, 100, 700)));
  for (std::size_t i = 0; i < 150; ++i) {
    auto one = test::map_put_changes(test::MapPuts(actor(0x30, i), 1, 1).after(1, 3001 + i, doc.get_heads()).from_key(5000 + i % 40));
    apply(doc, std::move(one));
  }
  test::PlaitWriter make(doc);
  const auto text = make.put(ObjId::root(), "text", {}, op_set2::Action::MakeText);
  apply(doc, {make.finish()});
  for (std::size_t i = 0; i < 60; ++i) {
    test::PlaitWriter w(doc);
    w.insert(w.resolve(text), i / 2, {S::str(std::string(1, static_cast<char>('a' + i % 26)))}, true);
    if (i % 7 == 3) w.update(w.resolve(text), i / 3, true, std::nullopt);
    apply(doc, {w.finish()});
  }
  return doc;
}

// Right: one put per change over 50 keys, as the sync benchmark's documents.
Plait right_doc() {
  Plait doc = Plait().with_actor(actor(0xbb));
  apply(doc, test::map_put_changes(test::MapPuts(actor(0xbb), 2000, 1, 50)));
  return doc;
}

std::uint64_t document_digest(const Plait& doc) {
  Digest d;
  d.add(doc.save());
  d.add(doc.save_nocompress());
  for (const auto& h : doc.get_heads()) d.add(h);
  for (auto& c : doc.get_changes({})) {
    d.add(c.hash());
    d.add(c.bytes());
  }
  return d.value();
}

std::uint64_t sync_digest(Plait& a, Plait& b) {
  Digest d;
  sync::State sa, sb;
  for (int round = 0; round < 100; ++round) {
    bool any = false;
    for (int side = 0; side < 2; ++side) {
      Plait& from = side == 0 ? a : b;
      Plait& to = side == 0 ? b : a;
      auto m = from.generate_sync_message(side == 0 ? sa : sb);
      if (!m) continue;
      any = true;
      const auto bytes = m->encode();
      d.add(bytes);
      auto decoded = sync::Message::decode(bytes);
      EXPECT_TRUE(decoded && to.receive_sync_message(side == 0 ? sb : sa, *decoded));
    }
    if (!any) break;
  }
  EXPECT_EQ(a.get_heads(), b.get_heads());
  d.add(sa.encode());
  d.add(sb.encode());
  return d.value();
}

TEST(WireBytes, SavedBytesHashesAndSyncMessagesStayTheSame) {
  Plait left = left_doc();
  Plait right = right_doc();
  const std::uint64_t before_left = document_digest(left);
  const std::uint64_t before_right = document_digest(right);
  const std::uint64_t messages = sync_digest(left, right);
  const std::uint64_t after = document_digest(left);
  Plait loaded = *Plait::load(left.save());
  const std::uint64_t reloaded = document_digest(loaded);
  std::printf("digests: %016llx %016llx %016llx %016llx %016llx\n",
              static_cast<unsigned long long>(before_left), static_cast<unsigned long long>(before_right),
              static_cast<unsigned long long>(messages), static_cast<unsigned long long>(after),
              static_cast<unsigned long long>(reloaded));
  // The saved documents carry the extra bytes metadata column of their changes (empty values
  // included); the change hashes and sync messages did not move with it.
  EXPECT_EQ(before_left, 0x0e3dd5bdc12621a2ull);
  EXPECT_EQ(before_right, 0x20207bd1550a1f68ull);
  EXPECT_EQ(messages, 0x2a7b92e0b5523315ull);
  EXPECT_EQ(after, 0x2077fb8eade3468eull);
  EXPECT_EQ(reloaded, after);
}

}  // namespace
}  // namespace plait
