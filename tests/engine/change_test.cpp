/*
 * Builds changes in memory, turns them into chunk bytes and reads them back, checking that
 * identity and content survive. The tests start from make_change or a hand-filled legacy::Change,
 * take bytes() or raw_bytes(), sometimes alter them, and hand them to try_from or from_bytes. The
 * content hash links the two sides: it stays the same across compression, a round trip and a
 * damaged checksum. Input that is not one whole change chunk must fail with a specific LoadError.
 */
#include "plait/engine/change.h"

#include <gtest/gtest.h>

#include "plait/engine/storage/bundle_writer.h"
#include "plait/engine/storage/document.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/test_bytes.h"

namespace plait::change {
namespace {

using test::actor_n;
using test::make_change;

std::vector<std::uint8_t> copy(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// A change whose plain chunk is exactly `size` bytes, tuned through its message.
Change change_of_size(std::size_t size) {
  // The length is found by trial, comparing the real chunk size each time, so the helper needs no
  // knowledge of the header and metadata overhead. If no length fits, the test is marked failed
  // and a valid change is still returned, so callers can go on.
  for (std::size_t len = 0; len < size; ++len) {
    Change c = make_change(actor_n(1), 1, 1, {}, 1, std::string(len, 'm'));
    if (c.raw_bytes().size() == size) return c;
  }
  ADD_FAILURE() << "no message length gives " << size << " bytes";
  return make_change(actor_n(1), 1, 1, {});
}

TEST(Change, CompressesFrom257BytesKeepingThePlainChecksum) {
  Change small = change_of_size(256);
  EXPECT_EQ(copy(small.bytes()), copy(small.raw_bytes()));
  EXPECT_EQ(small.compression(), Change::Compression::TooSmall);

  Change big = change_of_size(257);
  const auto packed = copy(big.bytes());
  ASSERT_GT(packed.size(), 9u);
  // magic, the plain chunk's checksum, type 2
  EXPECT_EQ(test::to_hex({packed.begin(), packed.begin() + 4}), "85 6f 4a 83");
  EXPECT_EQ(std::vector<std::uint8_t>(packed.begin() + 4, packed.begin() + 8),
            std::vector<std::uint8_t>(big.raw_bytes().begin() + 4, big.raw_bytes().begin() + 8));
  EXPECT_EQ(packed[8], 2);
  EXPECT_EQ(copy(big.bytes()), packed);  // decided once

  // A compressed chunk read back hands out the received bytes; its raw form is the plain chunk.
  auto back = Change::try_from(packed);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->hash(), big.hash());
  EXPECT_EQ(copy(back->raw_bytes()), copy(big.raw_bytes()));
  EXPECT_EQ(copy(back->bytes()), packed);
  EXPECT_EQ(back->raw_bytes()[8], 1);
}

TEST(Change, RoundTripsThroughItsBytes) {
  Change c = make_change(actor_n(3), 2, 5, {make_change(actor_n(1), 1, 1, {}).hash()}, 3, "msg");
  auto back = Change::from_bytes(copy(c.bytes()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->hash(), c.hash());
  EXPECT_EQ(back->deps(), c.deps());
  EXPECT_EQ(back->seq(), 2u);
  EXPECT_EQ(back->start_op(), 5u);
  EXPECT_EQ(back->max_op(), 7u);
  EXPECT_EQ(back->len(), 3u);
  EXPECT_EQ(back->message(), std::optional<std::string>("msg"));
  EXPECT_EQ(back->actors(), std::vector<ActorId>{actor_n(3)});
  // The last op is start_op + len - 1: 5 + 3 - 1 = 7 above. With no ops this gives 5 + 0 - 1 = 4,
  // one before the start.
  EXPECT_EQ(make_change(actor_n(3), 1, 5, {}, 0).max_op(), 4u);
}

TEST(Change, RejectsWhatIsNotExactlyOneChangeChunk) {
  Change c = make_change(actor_n(1), 1, 1, {});
  auto extra = copy(c.raw_bytes());
  // The chunk itself stays intact; the single byte after it is what must be refused.
  extra.push_back(0);
  EXPECT_EQ(Change::try_from(extra).error(), LoadError::leftover_data());
  EXPECT_EQ(Change::try_from(extra).error().message(), "leftover data after parsing");

  const auto bundle = storage::write_bundle(std::vector<storage::Change>{c.stored()});
  EXPECT_EQ(Change::try_from(bundle).error(), LoadError::wrong_chunk_type());
  storage::DocumentParts parts;
  const auto doc = storage::write_document_chunk(parts, false).into_bytes();
  EXPECT_EQ(Change::try_from(doc).error().message(), "wrong chunk type");

  // These bytes do not begin with the magic 85 6f 4a 83, so parsing fails before any chunk type
  // matters.
  auto garbage = Change::try_from(test::hex("01 02 03 04 05 06 07 08 09 0a"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), LoadError::Kind::Parse);
  EXPECT_TRUE(garbage.error().message().starts_with("unable to parse change: ")) << garbage.error().message();
}

TEST(Change, AWrongStoredChecksumStillParsesUnderItsContentHash) {
  Change c = make_change(actor_n(1), 1, 1, {});
  auto bytes = copy(c.raw_bytes());
  // Bytes 4 to 7 hold the checksum, after the four magic bytes. XOR with 0xFF flips every bit, so
  // the stored value is certain to differ.
  bytes[4] ^= 0xFF;
  auto back = Change::try_from(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->hash(), c.hash());
}

TEST(Change, FromExpandedRejectsUnsortedPredecessors) {
  legacy::Change e;
  e.actor = actor_n(1);
  e.seq = 1;
  e.start_op = 3;
  legacy::Op op;
  op.action = legacy::DeleteOp{};
  op.key = legacy::Key{std::string("k")};
  // Both ids share an actor, so the counters alone decide: 2 before 1 is descending. The swap
  // below makes the same change acceptable.
  op.pred = {legacy::OpId{2, actor_n(1)}, legacy::OpId{1, actor_n(1)}};
  e.ops.push_back(op);
  EXPECT_FALSE(Change::from(e));
  std::swap(e.ops[0].pred[0], e.ops[0].pred[1]);
  auto ok = Change::from(e);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->len(), 1u);
  // The input carries no hash while the decoded change does, so the expected copy gets it before
  // comparing.
  EXPECT_EQ(ok->decode(), [&] { auto d = e; d.hash = ok->hash(); return d; }());
}

}  // namespace
}  // namespace plait::change
