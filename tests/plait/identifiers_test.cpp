// Object ids, change hashes and heads, actor ids, cursors, props and object kinds, with their
// byte forms across the bridge.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "plait/actor_id.h"
#include "plait/bridge/change_hash.h"
#include "plait/bridge/cursor.h"
#include "plait/bridge/kinds.h"
#include "plait/bridge/obj_id.h"
#include "plait/change_hash.h"
#include "plait/cursor.h"
#include "plait/engine/autocommit.h"
#include "plait/heads.h"
#include "plait/obj_id.h"
#include "plait/obj_type.h"
#include "plait/path_element.h"
#include "plait/prop.h"

namespace inkslate::plait {
namespace {

using B = std::vector<std::uint8_t>;

// Sets the first and last of the 32 bytes and leaves the rest zero, so two hashes can differ at
// either end of the comparison.
ChangeHash hashWith(std::uint8_t first, std::uint8_t last = 0) {
  std::array<std::uint8_t, 32> b{};
  b[0] = first;
  b[31] = last;
  return ChangeHash(b);
}

TEST(ObjId, RootIsOneZeroByteAndDescribesItself) {
  EXPECT_EQ(ObjId::ROOT().bytes(), B{0x00});
  // The addresses match because ROOT() returns a reference to one shared object, not a new id on
  // each call.
  EXPECT_EQ(&ObjId::ROOT(), &ObjId::ROOT());
  EXPECT_EQ(ObjId::ROOT().debugDescription(), "ObjId.ROOT");
  EXPECT_EQ(ObjId(B{0x10, 0x01, 0xAB, 0x02, 0x05}).debugDescription(), "ObjId(1001ab0205)");
  EXPECT_EQ(bridge::from_engine(::plait::ExId()), ObjId::ROOT());
}

TEST(ObjId, EqualAndHashedByBytes) {
  const ObjId a(B{0x10, 0x01, 0xAB, 0x00, 0x05});
  const ObjId b(B{0x10, 0x01, 0xAB, 0x00, 0x05});
  const ObjId c(B{0x10, 0x01, 0xAB, 0x00, 0x06});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(std::hash<ObjId>{}(a), std::hash<ObjId>{}(b));
  // a and b collapse into one entry, which needs the hash and the equality to agree.
  EXPECT_EQ((std::unordered_set<ObjId>{a, b, c}.size()), 2u);
}

TEST(ObjId, ObjectOfAUuidActorHasItsByteForm) {
  B actor(16);
  for (std::size_t i = 0; i < 16; ++i) actor[i] = static_cast<std::uint8_t>(0xA0 + i);
  const ::plait::ExId engine(300, ::plait::ActorId(actor), 0);
  const ObjId id = bridge::from_engine(engine);
  // The layout is a leading 0x10, the actor's length (0x10 for 16 bytes), the actor, the hint
  // 0x00, then the counter in groups of seven bits, lowest first. 300 is 2 * 128 + 44, so it
  // becomes 0x2C with the continuation bit set, 0xAC, followed by 0x02.
  B want{0x10, 0x10};
  want.insert(want.end(), actor.begin(), actor.end());
  want.insert(want.end(), {0x00, 0xAC, 0x02});
  EXPECT_EQ(id.bytes(), want);

  auto back = bridge::to_engine(id);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, engine);
  EXPECT_EQ(back->counter(), 300u);
  auto root = bridge::to_engine(ObjId::ROOT());
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->is_root());
}

TEST(ObjId, MalformedStoredBytesAreAnInternalErrorNotAStop) {
  const std::vector<B> malformed = {
      {},                  // no version
      {0x01},              // version 1
      {0x20},              // kind 2
      {0x10, 0x05, 0xAB},  // actor shorter than its length
      {0x10, 0x01, 0xAB},  // no hint or counter
      {0x10, 0x01, 0xAB, 0x00, 0x80},  // counter cut short
  };
  // The ObjId constructor takes any bytes; the format is checked only when the id crosses to the
  // engine.
  for (const B& bytes : malformed) {
    auto r = bridge::to_engine(ObjId(bytes));
    ASSERT_FALSE(r) << ObjId(bytes).debugDescription();
    EXPECT_EQ(r.error().kind, bridge::DocError::Kind::Internal);
    EXPECT_TRUE(r.error().message.starts_with("Internal error: invalid obj id format `"))
        << r.error().message;
  }
  // Bytes after a whole id are ignored, as the root's are.
  EXPECT_TRUE(bridge::to_engine(ObjId(B{0x00, 0x99})));
}

// The order is by decimal digits as text, largest first: "9" comes before "12", and "12" before
// "100". That first case would also pass with plain ascending numbers; the second, 10 before 1,
// rules that out. The third has equal first bytes, so the last byte decides, and "2" comes before
// "19".
TEST(Heads, RawOrdersByDescendingDecimalText) {
  struct Case {
    std::vector<ChangeHash> set;
    std::vector<ChangeHash> order;
  };
  const std::vector<Case> cases = {
      {{hashWith(100), hashWith(9), hashWith(12)}, {hashWith(9), hashWith(12), hashWith(100)}},
      {{hashWith(1), hashWith(10)}, {hashWith(10), hashWith(1)}},
      {{hashWith(5, 19), hashWith(5, 2)}, {hashWith(5, 2), hashWith(5, 19)}},
  };
  for (const auto& c : cases) {
    B want;
    for (const auto& h : c.order) want.insert(want.end(), h.bytes().begin(), h.bytes().end());
    // Heads is built from the unsorted set, so the byte order comes from raw() and not from the
    // order of insertion.
    EXPECT_EQ(raw(Heads(c.set.begin(), c.set.end())), want);
    auto back = fromRaw(want);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Heads(c.set.begin(), c.set.end()));
  }
  EXPECT_TRUE(raw({}).empty());
}

TEST(Heads, FromRawTakesWhole32BytePieces) {
  // One byte short of a piece, one byte over, and one over two pieces: a remainder is refused, not
  // dropped.
  for (std::size_t n : {31u, 33u, 65u}) EXPECT_FALSE(fromRaw(B(n, 7))) << n;
  auto empty = fromRaw(B{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // 64 equal bytes are two identical hashes, and the set keeps one of them.
  auto one = fromRaw(B(64, 7));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);
  // Any order reads back the same set.
  B swapped(64);
  // Both buffers hold the hashes that start with 1 and 2, in opposite order.
  swapped[0] = 1;
  swapped[32] = 2;
  B other(64);
  other[0] = 2;
  other[32] = 1;
  EXPECT_EQ(fromRaw(swapped), fromRaw(other));
}

TEST(ChangeHash, LowerCaseHexAndEngineRoundTrip) {
  const ChangeHash h = hashWith(0xAB, 0x01);
  EXPECT_EQ(h.debugDescription().size(), 64u);
  EXPECT_TRUE(h.debugDescription().starts_with("ab"));
  EXPECT_EQ(bridge::from_engine(bridge::to_engine(h)), h);
  const Heads heads{hashWith(1), hashWith(2)};
  const auto engine = bridge::heads_to_engine(heads);
  EXPECT_EQ(engine.size(), 2u);
  // Four engine hashes, each of the two given twice, must fold back into the set of two.
  std::vector<::plait::ChangeHash> doubled = engine;
  doubled.insert(doubled.end(), engine.begin(), engine.end());
  EXPECT_EQ(bridge::heads_from_engine(doubled), heads);
}

TEST(ActorId, LengthLimitDescriptionAndUuids) {
  // The limit is inclusive: 128 bytes pass, 129 fail, and an empty actor is accepted.
  EXPECT_TRUE(ActorId::fromData(B{}));
  EXPECT_TRUE(ActorId::fromData(B(128, 1)));
  EXPECT_FALSE(ActorId::fromData(B(129, 1)));
  // Upper case here, unlike the lower-case hex of object ids and change hashes. The second value
  // shows that a byte below 0x10 keeps its leading zero.
  EXPECT_EQ(ActorId::fromData(B{0xAB, 0x01})->description(), "AB01");
  EXPECT_EQ(ActorId::fromData(B{0x0A, 0xFF})->description(), "0AFF");

  // Default construction generates a new id each time, so two of them are expected to differ.
  const ActorId a, b;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.data().size(), 16u);
  EXPECT_EQ(a.data()[6] >> 4, 4);          // version 4
  EXPECT_EQ(a.data()[8] & 0xC0, 0x80);     // RFC 4122 variant
  std::array<std::uint8_t, 16> uuid{};
  uuid[0] = 0x12;
  uuid[15] = 0x34;
  // Given UUID bytes are kept unchanged: bytes 6 and 8 stay zero here, with no version or variant
  // bits forced in.
  EXPECT_EQ(ActorId(uuid).data(), B(uuid.begin(), uuid.end()));
  EXPECT_EQ(std::hash<ActorId>{}(ActorId(uuid)), std::hash<ActorId>{}(ActorId(uuid)));

  // What a document reports is taken as it is, beyond the limit too.
  const auto long_actor = bridge::from_engine(::plait::ActorId(B(200, 3)));
  // 200 bytes would fail fromData, so the bridge must not route engine actors through that check
  // in either direction, or such a document's actor could not be represented.
  EXPECT_EQ(long_actor.data().size(), 200u);
  EXPECT_EQ(bridge::to_engine(long_actor), ::plait::ActorId(B(200, 3)));
}

TEST(Cursor, UpperCaseHexAndCheckedBytes) {
  const ::plait::cursor::Cursor engine(
      ::plait::cursor::OpCursor{7, ::plait::ActorId(B{0xAB, 0xCD}), ::plait::cursor::MoveCursor::Before});
  const Cursor c = bridge::from_engine(engine);
  // The literals join into one string, split to show the parts: the actor's length 02 with its two
  // bytes, then the counter 7, then the move.
  EXPECT_EQ(c.description(), "0103" "02ABCD" "07" "01");
  auto back = bridge::to_engine(c);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, engine);

  // Cursor itself accepts any bytes, so the refusal comes from the bridge. In the last entry the
  // actor's length says 9 but a single byte follows.
  for (const B& bad : std::vector<B>{{}, {0x05}, {0x01, 0x03, 0x09, 0x01}}) {
    auto r = bridge::to_engine(Cursor(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), bridge::DocError::internal(std::string("cursor format is invalid")));
  }
}

TEST(Prop, KeysCompareByCanonicalEquivalence) {
  // A key made of digits never equals the index with the same number; the kind of prop is part of
  // the comparison.
  EXPECT_NE(Prop::Key("1"), Prop::Index(1));
  EXPECT_EQ(Prop::Index(1), Prop::Index(1));
  // A precomposed é and an e with a combining accent differ in bytes but are the same key.
  // Equivalence does not strip accents, as the plain "cafe" below shows.
  EXPECT_EQ(Prop::Key("caf\u00e9"), Prop::Key("cafe\u0301"));
  EXPECT_EQ(Prop::Key("\u212a"), Prop::Key("K"));  // Kelvin sign decomposes to K
  EXPECT_NE(Prop::Key("cafe"), Prop::Key("caf\u00e9"));
  EXPECT_NE(Prop::Key("a\xff"), Prop::Key("a\xfe"));  // not UTF-8: bytes alone decide

  EXPECT_EQ(bridge::from_engine(bridge::to_engine(Prop::Key("k"))), Prop::Key("k"));
  EXPECT_EQ(bridge::from_engine(bridge::to_engine(Prop::Index(9))), Prop::Index(9));
  // Equality covers both the object and the prop; the next line changes only the prop.
  EXPECT_EQ(PathElement(ObjId::ROOT(), Prop::Key("a")), PathElement(ObjId::ROOT(), Prop::Key("a")));
  EXPECT_NE(PathElement(ObjId::ROOT(), Prop::Key("a")), PathElement(ObjId::ROOT(), Prop::Index(0)));
}

TEST(ObjType, DescriptionsAndEngineKinds) {
  EXPECT_EQ(debugDescription(ObjType::Map), "Map");
  EXPECT_EQ(debugDescription(ObjType::List), "List");
  EXPECT_EQ(debugDescription(ObjType::Text), "Text");
  // The interface has no table kind, so the engine's Table reads as Map and the mapping is not one
  // to one.
  EXPECT_EQ(bridge::from_engine(::plait::ObjType::Table), ObjType::Map);
  for (ObjType t : {ObjType::Map, ObjType::List, ObjType::Text})
    EXPECT_EQ(bridge::from_engine(bridge::to_engine(t)), t);
  // The loop above cannot tell whether Map goes out as Map or Table, since both read back as Map;
  // this line settles it.
  EXPECT_EQ(bridge::to_engine(ObjType::Map), ::plait::ObjType::Map);
}

}  // namespace
}  // namespace inkslate::plait
