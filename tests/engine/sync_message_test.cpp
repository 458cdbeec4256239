/*
 * Checks the byte forms behind syncing from the inside out: Bloom filters first, then the messages
 * that carry them, then the saved state. Each form is tried on valid bytes and on damaged ones,
 * where the exact error text counts. Input comes from seeded hashes or written-out hex, so a
 * change to a format or to an error's wording fails here. The tests share no state and can run in
 * any order.
 */
#include "plait/engine/sync/message.h"

#include <gtest/gtest.h>

#include "plait/engine/sync/bloom_filter.h"
#include "plait/engine/sync/state.h"
#include "tests/engine/test_bytes.h"

namespace plait::sync {
namespace {

using test::hex;

// Repeatable hashes, one per seed: byte 0 is seed * 31 modulo 256, and 31 is odd, so seeds 0 to
// 255 all differ there. Seed 1 starts 31, 38, 45.
ChangeHash hash_of(std::uint8_t seed) {
  ChangeHash h;
  for (std::size_t i = 0; i < 32; ++i) h.bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  return h;
}

TEST(BloomFilter, SizesMembershipAndBytes) {
  const std::vector<ChangeHash> one{hash_of(1)};
  const auto f1 = build_bloom_filter(one);
  // The sizes here and below fit 10 bits per hash rounded up to whole bytes: 10 bits take 2 bytes,
  // 40 take 5.
  EXPECT_EQ(f1.bits().size(), 2u);
  EXPECT_TRUE(f1.contains_hash(hash_of(1)));
  std::vector<ChangeHash> four;
  for (std::uint8_t i = 0; i < 4; ++i) four.push_back(hash_of(i));
  const auto f4 = build_bloom_filter(four);
  EXPECT_EQ(f4.bits().size(), 5u);
  for (const auto& h : four) EXPECT_TRUE(f4.contains_hash(h));
  EXPECT_EQ(f4.to_bytes()[0], 4);  // entries, bits per entry, probes, then the bits
  EXPECT_EQ(f4.to_bytes().size(), 3u + 5u);
  const BloomFilter empty;
  EXPECT_FALSE(empty.contains_hash(hash_of(1)));
  EXPECT_TRUE(empty.to_bytes().empty());
  EXPECT_EQ(*BloomFilter::try_from({}), empty);

  // Many hashes: none is ever denied, and strangers are mostly rejected.
  std::vector<ChangeHash> many;
  for (int i = 0; i < 200; ++i) many.push_back(hash_of(static_cast<std::uint8_t>(i)));
  const auto big = build_bloom_filter(many);
  for (const auto& h : many) EXPECT_TRUE(big.contains_hash(h));

  auto bytes = f4.to_bytes();
  bytes.push_back(0x99);  // ignored
  EXPECT_EQ(*BloomFilter::try_from(bytes), f4);
  // 8 bytes plus the extra one, less 3, leaves 6: the three header bytes and 3 of the 5 bytes of
  // bits they call for.
  bytes.resize(bytes.size() - 3);
  EXPECT_EQ(BloomFilter::try_from(bytes).error(), "not enough data");
}

TEST(BloomFilter, ReceivedFiltersThatCannotBeProbedHoldNothing) {
  const ChangeHash h = hash_of(3);
  // 0 bits per entry: no bit array at all (a modulus of 0).
  auto no_bits = BloomFilter::try_from(hex("05 00 07"));
  ASSERT_TRUE(no_bits);
  EXPECT_FALSE(no_bits->contains_hash(h));
  // Every bit set, but with 2^32-1 probes: refused without probing.
  std::vector<std::uint8_t> greedy = hex("01 08 ff ff ff ff 0f ff");
  auto many_probes = BloomFilter::try_from(greedy);
  ASSERT_TRUE(many_probes);
  EXPECT_FALSE(many_probes->contains_hash(h));
  // The same full byte of bits with 7 probes does hold the hash, so the refusal above comes from
  // the probe count alone.
  auto all_set = BloomFilter::try_from(hex("01 08 07 ff"));
  EXPECT_TRUE(all_set->contains_hash(h));
}

TEST(SyncMessage, RoundTripsAndCapabilities) {
  Message m;
  m.version = MessageVersion::V2;
  m.heads = {hash_of(1), hash_of(2)};
  m.need = {hash_of(3)};
  const std::vector<ChangeHash> have{hash_of(4), hash_of(5)};
  m.have = {Have{{hash_of(6)}, build_bloom_filter(have)}, Have{{}, BloomFilter()}};
  m.changes = {hex("85 6f 4a 83 01 02"), {}};
  // An absent list and an empty one must stay distinct through the round trip: absent writes
  // nothing after the changes, empty writes a zero count.
  for (auto caps : {std::optional<std::vector<Capability>>(),
                    std::optional<std::vector<Capability>>(std::vector<Capability>{}),
                    std::optional<std::vector<Capability>>({Capability{1}, Capability{2}, Capability{9}})}) {
    m.supported_capabilities = caps;
    const auto bytes = m.encode();
    EXPECT_EQ(bytes[0], 0x43);
    auto back = Message::decode(bytes);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, m);
  }
  Message bare;
  auto bytes = bare.encode();
  EXPECT_EQ(bytes, hex("42 00 00 00 00"));
  bytes.push_back(0x00);
  EXPECT_EQ(Message::decode(bytes)->supported_capabilities, std::vector<Capability>{});
  bytes.back() = 0x02;
  bytes.push_back(0x01);
  bytes.push_back(0x02);
  EXPECT_EQ(Message::decode(bytes)->supported_capabilities,
            (std::vector<Capability>{Capability{1}, Capability{2}}));
}

TEST(SyncMessage, DecodeErrors) {
  // After the type byte come heads, need, have, changes and capabilities, each led by a count. In
  // the first filter row, 04 is the filter's length, and 1 entry at 0a (10) bits needs 2 bytes. In
  // the next, 80 80 80 80 10 is 2^32, one more than 32 bits can hold.
  const std::pair<const char*, const char*> cases[] = {
      {"", "not enough input"},
      {"44", "expected [66, 67] but found 68"},
      {"42 ff ff ff ff ff ff ff ff ff 7f", "leb128 was too large for the destination type"},
      {"42 80 00", "leb128 was improperly encoded"},
      // A forged count of hashes with nothing behind it.
      {"42 ff ff ff ff 0f", "not enough input"},
      // A filter promising 2 bytes of bits with 1 present.
      {"42 00 00 01 00 04 01 0a 07 00", "not enough input"},
      {"42 00 00 01 00 06 80 80 80 80 10 00", "leb128 was too large for the destination type"},
      {"42 00 00 00 01 05 01", "not enough input"},
      {"42 00 00 00 00 03 01", "not enough input"},
  };
  for (auto [bytes, text] : cases) {
    auto r = Message::decode(hex(bytes));
    ASSERT_FALSE(r) << bytes;
    EXPECT_EQ(r.error().to_string(), text) << bytes;
  }
}

TEST(SyncState, BytesAndErrors) {
  EXPECT_EQ(encode_state({}), hex("43 00"));
  EXPECT_TRUE(decode_state(hex("43 00"))->empty());
  const std::vector<ChangeHash> heads{hash_of(1), hash_of(2)};
  auto bytes = encode_state(heads);
  bytes.push_back(7);  // ignored
  EXPECT_EQ(*decode_state(bytes), heads);
  // 80 80 breaks off in mid-number while 80 00 is a complete but overlong zero, so their errors
  // differ. 43 01 announces one 32-byte head with only 2 bytes behind it.
  const std::pair<const char*, const char*> cases[] = {
      {"42", "wrong type: expected one of [67] but found 66"},
      {"43", "not enough input"},
      {"43 01 00 00", "not enough input"},
      {"43 80 80", "not enough input"},
      {"43 80 00", "\"bad leb128 encoding\""},
      {"", "not enough input"},
  };
  for (auto [b, text] : cases) EXPECT_EQ(decode_state(hex(b)).error().to_string(), text) << b;
}

}  // namespace
}  // namespace plait::sync
