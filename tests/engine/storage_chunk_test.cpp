/*
 * Checks parse_chunk on whole chunks: which alternative of the result each chunk type gives, where
 * the next chunk starts, and which text each failure carries. The success test chains calls
 * through the returned rest, over one buffer holding a plain change, its compressed form and a
 * document. The error test sends its inputs through error_of, which reduces a result to one
 * string.
 */
#include "plait/engine/storage/chunk.h"

#include <gtest/gtest.h>

#include "plait/engine/storage/deflate.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using test::hex;

// Builds a change of 40 ops whose values are runs of ten equal letters, so deflate has repetition
// to work on. The test dereferences compressed() without a check, so this change must stay one
// that has a compressed form.
Change big_change() {
  std::vector<AuthoredOp> ops;
  for (int i = 0; i < 40; ++i) {
    AuthoredOp op;
    op.key = "key" + std::to_string(i);
    op.action = 1;
    op.val = ScalarValue::str(std::string(10, static_cast<char>('a' + i % 26)));
    ops.push_back(op);
  }
  auto c = encode_change_chunk(ChangeMeta{ActorId(hex("01 02")), 1, 1, 7, {}, {}, hex("ee")}, ops);
  EXPECT_TRUE(c);
  return *c;
}

std::string error_of(const std::vector<std::uint8_t>& bytes) {
  auto r = parse_chunk(parse::Input(bytes));
  if (r) return "ok";
  // Incomplete has to be ruled out before err() is read, as such a result holds a byte count
  // instead of an error.
  if (r.error().is_incomplete()) return "incomplete";
  return r.error().err().to_string();
}

TEST(ChunkParse, ChunksBackToBackAndCompressedChanges) {
  const Change c = big_change();
  const auto packed = *c.compressed();
  // The buffer is filled before parsing starts, because a growing vector could move the bytes
  // being read.
  std::vector<std::uint8_t> buffer(c.bytes().begin(), c.bytes().end());
  buffer.insert(buffer.end(), packed.begin(), packed.end());
  const auto doc = write_document_chunk(DocumentParts{}, false);
  buffer.insert(buffer.end(), doc.bytes().begin(), doc.bytes().end());

  parse::Input in(buffer);
  auto first = parse_chunk(in);
  ASSERT_TRUE(first);
  // Positions count from the start of the buffer, so after the first chunk the position equals
  // that chunk's size.
  EXPECT_EQ(first->rest.position(), c.bytes().size());
  const auto& plain = std::get<Change>(first->value);
  auto second = parse_chunk(first->rest);
  ASSERT_TRUE(second);
  const auto& compressed = std::get<CompressedChange>(second->value);
  // The rebuilt chunk is the very chunk that was compressed: same hash, same bytes.
  EXPECT_EQ(compressed.change.hash(), plain.hash());
  EXPECT_TRUE(compressed.change.header().checksum_valid());
  EXPECT_TRUE(std::ranges::equal(compressed.change.bytes(), c.bytes()));
  // The compressed field holds the deflate stream alone; magic, checksum, type and length make up
  // the rest of the packed chunk.
  EXPECT_EQ(compressed.compressed.size() + 4 + 4 + 1 + uleb128_size(compressed.compressed.size()),
            packed.size());
  auto third = parse_chunk(second->rest);
  ASSERT_TRUE(third);
  EXPECT_TRUE(std::holds_alternative<StoredDocument>(third->value));
  EXPECT_TRUE(third->rest.empty());
}

TEST(ChunkParse, Errors) {
  // Four zero bytes already form an empty document, so the last two are left over.
  auto stray = write_chunk(ChunkType::Document, hex("00 00 00 00 00 07"));
  EXPECT_EQ(error_of(stray), "there was data in a chunk leftover after parsing");
  // The low three bits of FF announce a final block of the reserved type 3, which inflate must
  // reject.
  auto bad_deflate = write_chunk(ChunkType::Compressed, hex("ff ff ff ff"));
  EXPECT_EQ(error_of(bad_deflate), "unable to decompresse compressed chunk");
  // A compressed stream that inflates to a broken change body.
  std::vector<std::uint8_t> packed;
  deflate_raw(hex("00 01"), packed);
  // The body gives no dependencies and a one-byte actor, then ends. The frame is whole, so more
  // input could not help and this is an error, not incomplete.
  EXPECT_EQ(error_of(write_chunk(ChunkType::Compressed, packed)), "bad change chunk: not enough data");
  EXPECT_EQ(error_of(hex("85 6f 4a 83 00 00 00 00 04 00")), "failed to parse header: unknown chunk type: 4");
  EXPECT_EQ(error_of(hex("85 6f 4a 84 00")), "failed to parse header: Invalid magic bytes");
  EXPECT_EQ(error_of(write_chunk(ChunkType::Document, hex("00 00 02 03 00 01 00 00"))),
            "bad document chunk: columns were not in normalized order");
  // Column 09 is column 01 with the deflate bit 08 set, which a bundle's change columns may not
  // have.
  EXPECT_EQ(error_of(write_chunk(ChunkType::Bundle, hex("00 00 01 09 00 00"))),
            "failed to parse bundle: compression error in change columns");
  EXPECT_EQ(error_of(write_chunk(ChunkType::Change, hex("00 01 aa 01 00 00 00 00 00"))),
            "bad change chunk: leb128 was zero when it was expected to be nonzero");
  // The header promises five data bytes and one follows, so here the frame itself is short.
  EXPECT_EQ(error_of(hex("85 6f 4a 83 00 00 00 00 01 05 00")), "incomplete");
}

}  // namespace
}  // namespace plait::storage
