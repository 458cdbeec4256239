/*
 * Checks how a chunk's frame is written and read back. write_chunk builds whole frames, and
 * parse_chunk_header is run on those frames, on prefixes of them and on hand-written bad bytes.
 * The reader has three outcomes, which the tests keep apart: a header, a request for more bytes,
 * or an error. A wrong checksum belongs to the first, since it is reported through
 * checksum_valid() on a parsed header.
 */
#include "plait/engine/storage/chunk_header.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using test::hex;

TEST(ChunkHeader, WritesMagicChecksumTypeAndLength) {
  const std::vector<std::uint8_t> empty;
  const auto chunk = write_chunk(ChunkType::Change, empty);
  // Four magic bytes, four checksum bytes, one type byte and one length byte, as a length of zero
  // fits in a single LEB128 byte.
  ASSERT_EQ(chunk.size(), 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + 4), hex("85 6F 4A 83"));
  // The hash covers the type, the LEB128 length and the data: here the two bytes 01 00.
  const std::uint8_t hashed[] = {1, 0};
  std::uint8_t want[32];
  SHA256(hashed, 2, want);
  EXPECT_EQ(std::vector<std::uint8_t>(chunk.begin() + 4, chunk.begin() + 8),
            std::vector<std::uint8_t>(want, want + 4));
  EXPECT_EQ(chunk[8], 1);
  EXPECT_EQ(chunk[9], 0);
  auto parsed = parse_chunk_header(parse::Input(chunk));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->value.header_size, 10u);
  EXPECT_TRUE(parsed->value.checksum_valid());
  // The header keeps the full 32-byte digest although the frame stores just its first four bytes,
  // so the reader has to compute the hash itself.
  EXPECT_EQ(parsed->value.hash, (ChunkHash{} = [&] {
              ChunkHash h;
              std::copy(want, want + 32, h.begin());
              return h;
            }()));

  // 300 is 2 * 128 + 44, so its length takes two bytes: 44 with the continuation bit is AC, then
  // 02. That makes the header 11 bytes long.
  const std::vector<std::uint8_t> data(300, 7);
  const auto big = write_chunk(ChunkType::Document, data);
  EXPECT_EQ(big[9], 0xAC);
  EXPECT_EQ(big[10], 0x02);
  auto p = parse_chunk_header(parse::Input(big));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->value.header_size, 11u);
  EXPECT_EQ(p->value.data_len, 300u);
  // The rest starts at the data, not after it.
  EXPECT_EQ(p->rest.position(), 11u);
  EXPECT_EQ(p->value.chunk_type, ChunkType::Document);
}

TEST(ChunkHeader, IncompleteAndBadFrames) {
  const auto whole = write_chunk(ChunkType::Bundle, hex("01 02 03"));
  // Prefixes of a valid chunk ask for exactly the bytes that are missing.
  const std::pair<std::size_t, std::size_t> needed[] = {
      {0, 4}, {1, 3}, {2, 2}, {3, 1}, {4, 4}, {7, 1}, {8, 1}, {9, 1}, {10, 3}, {12, 1}};
  // The count covers the field being read, not the whole frame: with one byte present it is 3, to
  // finish the magic. The three data bytes are asked for once the length at index 9 is known.
  for (auto [len, need] : needed) {
    const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + len);
    auto r = parse_chunk_header(parse::Input(part));
    ASSERT_FALSE(r) << len;
    ASSERT_TRUE(r.error().is_incomplete()) << len;
    EXPECT_EQ(r.error().needed(), need) << len;
  }
  struct Bad {
    const char* bytes;
    const char* text;
  };
  // The first row stops after five bytes, yet the wrong magic is reported rather than a request
  // for more.
  const Bad bad[] = {
      {"85 6F 4A 84 00", "Invalid magic bytes"},
      {"00 00 00 00 00 00 00 00 00", "Invalid magic bytes"},
      {"85 6F 4A 83 00 00 00 00 04 00", "unknown chunk type: 4"},
      {"85 6F 4A 83 00 00 00 00 01 80 00", "leb128 was improperly encoded"},
  };
  for (const auto& b : bad) {
    auto r = parse_chunk_header(parse::Input(hex(b.bytes)));
    ASSERT_FALSE(r) << b.bytes;
    ASSERT_FALSE(r.error().is_incomplete()) << b.bytes;
    EXPECT_EQ(r.error().err().to_string(), b.text);
  }
}

TEST(ChunkHeader, WrongChecksumStillParses) {
  auto chunk = write_chunk(ChunkType::Change, hex("05 06"));
  // XOR with FF changes the byte whatever its value, so the stored checksum cannot match by
  // chance.
  chunk[4] ^= 0xFF;
  auto r = parse_chunk_header(parse::Input(chunk));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->value.checksum_valid());
}

}  // namespace
}  // namespace plait::storage
