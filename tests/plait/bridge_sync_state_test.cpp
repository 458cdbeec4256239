// The engine's sync protocol across the bridge: the sync state's bytes, reset and the peer's
// heads, and two Docs brought level by exchanging messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/bridge/doc.h"
#include "plait/bridge/sync_state.h"

namespace inkslate::plait::bridge {
namespace {

using B = std::vector<std::uint8_t>;

Heads asSet(const std::vector<ChangeHash>& hs) { return Heads(hs.begin(), hs.end()); }

// Messages go back and forth until neither side has anything to say; the count of rounds.
int exchange(Doc& a, SyncState& sa, Doc& b, SyncState& sb) {
  // The cap of 19 rounds turns a conversation that never settles into a failed test instead of a
  // hang. The final silent round is counted too, so a result of 1 means that no message passed at
  // all and anything above 1 means that at least one did.
  for (int round = 1; round < 20; ++round) {
    auto toB = a.generate_sync_message(sa);
    // Delivery comes before b generates its own message, so b's answer in the same round already
    // takes this one into account.
    if (toB) { EXPECT_TRUE(b.receive_sync_message(sb, *toB)); }
    auto toA = b.generate_sync_message(sb);
    if (toA) { EXPECT_TRUE(a.receive_sync_message(sa, *toA)); }
    // Both sides must be silent in the same round. If only a is silent, b's message may still give
    // a something to say in the next one.
    if (!toA && !toB) return round;
  }
  ADD_FAILURE() << "the conversation did not end";
  return 0;
}

TEST(BridgeSyncState, BytesOfANewStateAndDecoderErrors) {
  auto s = SyncState::new_();
  EXPECT_EQ(s->encode(), (B{0x43, 0x00}));
  EXPECT_EQ(s->their_heads(), std::nullopt);
  struct Case {
    B bytes;
    std::string message;
  };
  // The decoder's text gives the type byte in decimal: 0x43 is 67 and 0x42 is 66. A lone 0x43
  // passes that check and then lacks its count; a count of 1 with a single byte behind it lacks
  // the rest of a 32-byte hash.
  for (const auto& c : {Case{{}, "not enough input"},
                        Case{{0x42}, "wrong type: expected one of [67] but found 66"},
                        Case{{0x43}, "not enough input"},
                        Case{{0x43, 0x01, 0xAA}, "not enough input"}}) {
    auto decoded = SyncState::decode(c.bytes);
    ASSERT_FALSE(decoded) << testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.error(), (DecodeSyncStateError{DecodeSyncStateError::Kind::Internal, c.message}));
  }
  auto back = SyncState::decode(B{0x43, 0x00});
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->encode(), (B{0x43, 0x00}));
}

TEST(BridgeSyncState, MessagesBringTwoDocsLevel) {
  auto a = Doc::new_();
  auto b = Doc::new_();
  auto text = *a->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  ASSERT_TRUE(a->update_text(text, "from a"));
  ASSERT_TRUE(b->put_in_map(ObjId::ROOT(), "b", ScalarValue::Int(2)));
  auto sa = SyncState::new_();
  auto sb = SyncState::new_();
  EXPECT_GT(exchange(*a, *sa, *b, *sb), 1);
  EXPECT_EQ(asSet(a->heads()), asSet(b->heads()));
  EXPECT_EQ((*b->get_in_map(ObjId::ROOT(), "text"))->objType(), ObjType::Text);
  ASSERT_TRUE(sa->their_heads());
  EXPECT_EQ(asSet(*sa->their_heads()), asSet(b->heads()));

  // Only the shared heads survive a save or a reset, and the two give the same bytes.
  const auto saved = sa->encode();
  // One type byte, one count byte, then 32 bytes for each shared head: two heads make 66 bytes.
  EXPECT_EQ(saved.size(), 2u + 32u * a->heads().size());
  sa->reset();
  EXPECT_EQ(sa->their_heads(), std::nullopt);
  EXPECT_EQ(sa->encode(), saved);
  auto restored = SyncState::decode(saved);
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)->encode(), saved);

  // More edits later, with patches on the receiving side.
  ASSERT_TRUE(b->put_in_map(ObjId::ROOT(), "later", ScalarValue::Int(3)));
  // Only sa was reset; sb still carries what it learned in the first exchange. The conversation
  // has to resume and end with one side starting afresh.
  auto msg = b->generate_sync_message(*sb);
  ASSERT_TRUE(msg);
  auto patches = a->receive_sync_message_with_patches(*sa, *msg);
  ASSERT_TRUE(patches);
  exchange(*a, *sa, *b, *sb);
  EXPECT_EQ(a->get_in_map(ObjId::ROOT(), "later"), Value::Scalar(ScalarValue::Int(3)));
}

TEST(BridgeSyncState, BytesThatAreNoMessageLockNothing) {
  auto doc = Doc::new_();
  auto state = SyncState::new_();
  for (const B& bytes : {B{}, B{0x00}, B{0x44, 0x00}, B{0x42, 0x01}}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    auto r = doc->receive_sync_message(*state, bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ReceiveSyncError::invalidMessage());
    EXPECT_EQ(r.error().message, "Invalid message");
    auto p = doc->receive_sync_message_with_patches(*state, bytes);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), ReceiveSyncError::invalidMessage());
  }
  // Eight refused calls, two for each input, leave the state with the bytes of a new one.
  EXPECT_EQ(state->encode(), (B{0x43, 0x00}));
}

}  // namespace
}  // namespace inkslate::plait::bridge
