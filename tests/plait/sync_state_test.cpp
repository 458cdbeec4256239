// The interface's sync state: its decoding errors wrapped, copies that share one state, the
// peer's heads as a set, and a reset that keeps only what both sides share.
#include <gtest/gtest.h>

#include <vector>

#include "plait/document.h"
#include "plait/sync_state.h"

namespace inkslate::plait {
namespace {

using B = std::vector<std::uint8_t>;

TEST(SyncState, DecodingFailuresAreWrappedWithTheirDescription) {
  auto empty = SyncState::decode(B{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().inner.message, "not enough input");
  EXPECT_EQ(empty.error().errorDescription(), "Error decoding sync state: not enough input");
  // 0x42 is 66, while an encoded state starts with 67, or 0x43, as the two-byte encoding of a
  // fresh state below shows.
  auto message = SyncState::decode(B{0x42});
  ASSERT_FALSE(message);
  EXPECT_EQ(message.error().errorDescription(), "Error decoding sync state: wrong type: expected one of [67] but found 66");
  EXPECT_EQ(SyncState().encode(), (B{0x43, 0x00}));
  EXPECT_EQ(SyncState::decode(B{0x43, 0x00})->encode(), (B{0x43, 0x00}));
}

TEST(SyncState, CopiesShareOneStateAndResetKeepsOnlyTheSharedHeads) {
  auto a = std::make_shared<Document>();
  auto b = std::make_shared<Document>();
  ASSERT_TRUE(a->put(ObjId::ROOT(), "a", ScalarValue::Int(1)));
  ASSERT_TRUE(b->put(ObjId::ROOT(), "b", ScalarValue::Int(2)));
  SyncState sa, sb;
  // Taken before any message is exchanged and never passed to a document, so whatever it shows
  // later came through sa.
  const SyncState copy = sa;
  EXPECT_EQ(sa.theirHeads(), std::nullopt);
  // Normally ends once neither side has anything to send. The limit of ten turns an exchange that
  // never settles into a failed check instead of a hang.
  for (int round = 0; round < 10; ++round) {
    auto toB = a->generateSyncMessage(sa);
    if (toB) {
      ASSERT_TRUE(b->receiveSyncMessage(sb, *toB));
    }
    auto toA = b->generateSyncMessage(sb);
    if (toA) {
      ASSERT_TRUE(a->receiveSyncMessage(sa, *toA));
    }
    if (!toA && !toB) break;
  }
  EXPECT_EQ(a->heads(), b->heads());
  // sa is a's view of the exchange, so its peer is b.
  EXPECT_EQ(copy.theirHeads(), b->heads());
  const B saved = copy.encode();
  sa.reset();
  EXPECT_EQ(copy.theirHeads(), std::nullopt);
  // The reset forgot the peer's heads, yet the bytes are the same, so the encoding does not carry
  // those heads and saving before or after a reset is equivalent here.
  EXPECT_EQ(copy.encode(), saved);
  auto restored = SyncState::decode(saved);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->encode(), saved);
}

}  // namespace
}  // namespace inkslate::plait
