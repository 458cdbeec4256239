// Actor ids, change hashes, op/object/element ids, exported ids and clocks.
#include <gtest/gtest.h>

#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/clock.h"
#include "plait/engine/ex_id.h"
#include "plait/engine/op_id.h"
#include "plait/engine/prop.h"

namespace plait {
namespace {

using B = std::vector<std::uint8_t>;

// Either letter case is read and lower case is written. An odd number of digits and a character
// that is not hex give the same message, which repeats the input.
TEST(ActorId, HexTextBothWays) {
  auto a = ActorId::from_hex("AbCd");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, ActorId(B{0xAB, 0xCD}));
  EXPECT_EQ(a->to_hex_string(), "abcd");
  for (const char* bad : {"abc", "zz"}) {
    auto e = ActorId::from_hex(bad);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), std::string("Invalid actor ID: ") + bad);
  }
  auto empty = ActorId::from_hex("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(empty->to_hex_string(), "");
}

// The first differing byte decides before length does, so {1, 0xFF} sorts below {2}; a shorter id
// sorts below one it is a prefix of.
TEST(ActorId, OrderIsBytewiseWithPrefixFirst) {
  EXPECT_LT(ActorId(B{1}), ActorId(B{1, 0}));
  EXPECT_LT(ActorId(B{1, 0xFF}), ActorId(B{2}));
  EXPECT_EQ(ActorId::random().size(), 16u);
  EXPECT_NE(ActorId::random(), ActorId::random());
}

// The derived id is four leading bytes, the number in LEB128, then the original bytes. 200 is 72 +
// 1 * 128, so it takes two bytes, 0xC8 0x01, where 1 takes one.
TEST(ActorId, Derive) {
  ActorId a(B{1, 2});
  EXPECT_EQ(a.derive(1), ActorId(B{0x13, 0xB2, 0x23, 0x09, 0x01, 0x01, 0x02}));
  EXPECT_EQ(a.derive(200), ActorId(B{0x13, 0xB2, 0x23, 0x09, 0xC8, 0x01, 0x01, 0x02}));
}

TEST(ChangeHash, ParseAndSliceErrors) {
  const std::string digits(64, 'a');
  auto ok = ChangeHash::parse(digits);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->to_string(), digits);
  // Dropping one digit leaves 63, an odd count; dropping two leaves 62, which are 31 whole bytes
  // and so fail on length instead.
  EXPECT_EQ(ChangeHash::parse(digits.substr(1)).error().message(), "Odd number of digits");
  EXPECT_EQ(ChangeHash::parse(digits.substr(2)).error().message(),
            "incorrect length, change hash should be 32 bytes, got 31");
  EXPECT_EQ(ChangeHash::parse("g" + digits.substr(1)).error().message(),
            "Invalid character 'g' at position 0");
  B short_slice(31, 1);
  // The error carries the rejected bytes, so a caller can report them.
  EXPECT_EQ(ChangeHash::try_from(short_slice).error().bytes, short_slice);
  EXPECT_EQ(ChangeHash::try_from(B{1, 2, 3}).error().message(),
            "Invalid change hash slice: [1, 2, 3]");
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "0f";
  EXPECT_EQ(ChangeHash::try_from(B(32, 0x0F))->to_string(), expected);
}

// Each id type reads the same pair of optional parts by its own rules. An OpId needs both and
// accepts counter 0; an ObjId takes two missing parts, or counter 0 with an actor, as the root.
TEST(OpId, FromPartsTable) {
  using A = std::optional<ActorIdx>;
  using C = std::optional<std::int64_t>;
  const A a2 = ActorIdx{2};
  EXPECT_EQ(OpId::try_from_parts(a2, 0).value(), (OpId{0, 2}));
  EXPECT_EQ(OpId::try_from_parts(a2, 9).value(), (OpId{9, 2}));
  EXPECT_EQ(OpId::try_from_parts(A{}, C{}).error(), "missing actor or counter");
  EXPECT_EQ(OpId::try_from_parts(a2, C{}).error(), "missing actor or counter");
  EXPECT_EQ(OpId::try_from_parts(a2, -1).error(), "negative counter");
  // 2^32 is the first counter that no longer fits in 32 bits.
  EXPECT_EQ(OpId::try_from_parts(a2, std::int64_t{1} << 32).error(), "counter out of range");

  EXPECT_TRUE(ObjId::from_parts(A{}, C{})->is_root());
  EXPECT_TRUE(ObjId::from_parts(a2, 0)->is_root());
  EXPECT_EQ(ObjId::from_parts(A{}, 3).error(), "missing actor or counter");
  EXPECT_EQ(ObjId::from_parts(a2, -3).error(), "negative counter");
  EXPECT_EQ(ElemId::from_parts(a2, 4)->id, (OpId{4, 2}));

  // For an element key, two missing parts are a success that holds no key, and counter 0 without
  // an actor is the head. Counter 0 with an actor is refused here, unlike for an ObjId.
  EXPECT_EQ(ElemId::try_key_from_parts(A{}, C{}).value(), std::nullopt);
  EXPECT_EQ(ElemId::try_key_from_parts(A{}, 0).value(), ElemId::head());
  EXPECT_EQ(ElemId::try_key_from_parts(a2, 5).value(), (ElemId{OpId{5, 2}}));
  for (auto [a, c] : std::vector<std::pair<A, C>>{{A{}, 5}, {a2, C{}}, {a2, 0}, {a2, -1}})
    EXPECT_FALSE(ElemId::try_key_from_parts(a, c)) << c.value_or(99);
}

// The counter is compared first and the actor breaks ties. The map gives the new index for each
// old one, so actor 0 becomes 1 and actor 2 has no entry. The root and the head pass even with an
// empty map.
TEST(OpId, OrderAndActorMapping) {
  EXPECT_LT((OpId{1, 5}), (OpId{2, 0}));
  EXPECT_LT((OpId{2, 0}), (OpId{2, 1}));
  const std::vector<std::size_t> map{1, 0};
  EXPECT_EQ((OpId{3, 0}).map_actor(map).value(), (OpId{3, 1}));
  EXPECT_EQ((OpId{3, 2}).map_actor(map).error().message(), "invalid actor index `2`");
  EXPECT_TRUE(ObjId::root().map_actor({}).has_value());
  EXPECT_TRUE(ElemId::head().map_actor({}).has_value());
}

TEST(ExId, ByteForm) {
  EXPECT_EQ(ExId().to_bytes(), B{0});
  // Bytes after the root's single byte are ignored.
  EXPECT_TRUE(ExId::try_from(B{0, 9, 9})->is_root());
  using K = ObjIdFromBytesError::Kind;
  EXPECT_EQ(ExId::try_from(B{}).error().kind, K::NoVersion);
  EXPECT_EQ(ExId::try_from(B{1}).error().kind, K::InvalidVersion);
  EXPECT_EQ(ExId::try_from(B{0x20}).error().kind, K::InvalidType);
  EXPECT_EQ(ExId::try_from(B{0x20}).error().tag, 2);

  ExId id(300, ActorId(B{0x0A, 0x0B}), 3);
  // After the type byte come the actor's length, its bytes, the hint 3 and the counter in LEB128:
  // 300 is 44 + 2 * 128, hence 0xAC 0x02.
  EXPECT_EQ(id.to_bytes(), (B{0x10, 0x02, 0x0A, 0x0B, 0x03, 0xAC, 0x02}));
  auto back = ExId::try_from(id.to_bytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, id);
  EXPECT_EQ(back->hint(), 3u);
  EXPECT_EQ(ExId::try_from(B{0x10, 0x05, 0x0A, 0x0B}).error().message(),
            "Not enough bytes in actor ID");
  EXPECT_EQ(ExId::try_from(B{0x10, 0x02, 0x0A, 0x0B}).error().message(),
            "invalid actor index hint: not enough data");
  EXPECT_EQ(ExId::try_from(B{0x10, 0x02, 0x0A, 0x0B, 0x03}).error().message(),
            "invalid counter: not enough data");
  // 0x80 0x00 spells zero in two bytes where one would do, and such overlong numbers are refused.
  EXPECT_EQ(ExId::try_from(B{0x10, 0x80, 0x00}).error().message(),
            "invalid Actor ID length: leb128 was improperly encoded");
}

// The hint plays no part in equality or order, so a and b are equal. Order goes by counter as a
// number: 2 sorts before 10 although the actor of c is smaller.
TEST(ExId, TextOrderAndObjIdComparison) {
  ExId a(2, ActorId(B{9}), 0), b(2, ActorId(B{9}), 7), c(10, ActorId(B{1}), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  EXPECT_LT(ExId(), a);
  EXPECT_LT(a, c);
  EXPECT_EQ(ExId().to_string(), "_root");
  EXPECT_EQ(ExId(1, ActorId(B{0, 0xFF}), 0).to_string(), "1@00ff");
  EXPECT_EQ(ExId(7, ActorId(B{0x6A, 0x0F, 0x1B}), 0).to_string(), "7@6a0f1b");
  // Against an ObjId the hint is what gets compared with the actor index, so 7 matches and 0 does
  // not.
  EXPECT_TRUE(b.same_as(ObjId{OpId{2, 7}}));
  EXPECT_FALSE(b.same_as(ObjId{OpId{2, 0}}));
  EXPECT_TRUE(ExId().same_as(ObjId::root()));
  // Cut to 32 bits this counter would be 0 and match, so the comparison must use its full width.
  EXPECT_FALSE(ExId(std::uint64_t{1} << 32, ActorId(B{1}), 0).same_as(ObjId{OpId{0, 0}}));
}

// A clock covers an op up to and including its actor's entry. Merging keeps the larger entry per
// actor, and the shorter clock leaves the third one alone. include() returns true only when it
// moves the entry forward, as 5 does over 3.
TEST(Clock, CoverIncludeMerge) {
  auto c = Clock::from_entries({3, 0, 9});
  EXPECT_TRUE(c.covers(OpId{3, 0}));
  EXPECT_FALSE(c.covers(OpId{4, 0}));
  c.merge(Clock::from_entries({1, 7}));
  EXPECT_EQ(c.entries(), (std::vector<std::uint32_t>{3, 7, 9}));
  EXPECT_FALSE(c.include(0, std::nullopt));
  EXPECT_FALSE(c.include(0, 2));
  EXPECT_TRUE(c.include(0, 5));
  // Inserting at 1 shifts the later actors up by one with a zero entry between; removing 0 shifts
  // them back down, so cover_actor(0) then acts on that zero entry.
  c.insert_actor(1);
  EXPECT_EQ(c.entries(), (std::vector<std::uint32_t>{5, 0, 7, 9}));
  c.remove_actor(0);
  c.cover_actor(0);
  EXPECT_TRUE(c.covers(OpId{0xFFFFFFFFu, 0}));
}

TEST(Prop, Text) {
  EXPECT_EQ(Prop("key").to_string(), "key");
  EXPECT_EQ(Prop(std::size_t{12}).to_string(), "12");
}

}  // namespace
}  // namespace plait
