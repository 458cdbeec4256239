/*
 * Exercises the column form whose items are single bytes: the reader that hands out ranges from a
 * sequence of slabs, the cursor, splicing, and the loader that cuts stored bytes into slabs. Slabs
 * are written by hand or built by the cursor's own functions, and results are compared as hex
 * text, sizes or counts. The reader pulls slabs one at a time from a small source, and a read is
 * either answered from one slab or refused. The load cases steer the cuts through a callback that
 * says where a value ends.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "strata/raw.h"
#include "strata/raw_load_cut.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

using test::hex;
using test::to_hex;
using CC = ColumnCursor<RawCursor>;

// Feeds a reader from a borrowed vector, with a null pointer marking the end. Only the vector's
// address is held, so the vector must outlive the reader.
struct VecSlabs {
  const std::vector<Slab>* slabs;
  std::size_t i = 0;
  const Slab* next() { return i < slabs->size() ? &(*slabs)[i++] : nullptr; }
};

TEST(Raw, ReaderStaysInsideSlabs) {
  std::vector<Slab> one = {Slab(hex("61 62 63"), 3, 0, 0)};
  RawReader r(VecSlabs{&one});
  EXPECT_EQ(to_hex(*r.read_next(1)), "61");
  // A read of no bytes succeeds without moving the reader: the next read still starts at 62.
  EXPECT_TRUE(r.read_next(0)->empty());
  EXPECT_EQ(to_hex(*r.read_next(2)), "62 63");
  EXPECT_EQ(r.read_next(1).error(), ReadRawError::EndOfData);
  EXPECT_EQ(display(ReadRawError::EndOfData), "attempted to read past end of data");

  std::vector<Slab> two = {Slab(hex("61 62"), 2, 0, 0), Slab(hex("63"), 1, 0, 0)};
  RawReader across(VecSlabs{&two});
  // Three bytes exist in total but the first slab holds only two, so the error names the boundary
  // and not the end of the data.
  EXPECT_EQ(across.read_next(3).error(), ReadRawError::CrossBoundary);
  EXPECT_EQ(display(ReadRawError::CrossBoundary), "attempted to read across slab boundaries");
  RawReader fits(VecSlabs{&two});
  EXPECT_EQ(to_hex(*fits.read_next(2)), "61 62");
  EXPECT_EQ(to_hex(*fits.read_next(1)), "63");
}

TEST(Raw, CursorYieldsBytes) {
  ByteVec b = hex("61 62");
  RawCursor c;
  EXPECT_EQ(to_hex(c.try_next(b)->value.value()), "61");
  EXPECT_EQ(to_hex(c.try_next(b)->value.value()), "62");
  EXPECT_FALSE(c.try_next(b));
}

TEST(Raw, NullSlabsHoldOneByteEachItem) {
  EXPECT_EQ(CC::init_null(0).len(), 0u);
  std::vector<Slab> nulls = {CC::init_null(3)};
  CC::recompute_min_max(nulls);  // bytes match the length
  RawReader r(VecSlabs{&nulls});
  EXPECT_EQ(to_hex(*r.read_next(3)), "00 00 00");
  // Taking out one of three nulls and inserting nothing leaves two zero bytes.
  auto out = CC::splice(nulls[0], 1, 1, std::vector<std::optional<Bytes>>{});
  EXPECT_EQ(to_hex(out.slabs[0].bytes()), "00 00");
}

TEST(Raw, Splices) {
  Slab s(hex("61 62 63"), 3, 0, 0);
  ByteVec v = hex("64 65");
  // The byte 62 gives way to 64 65, and the null after them leaves no byte in the slab.
  auto out = CC::splice(s, 1, 1, std::vector<std::optional<Bytes>>{Bytes(v), std::nullopt});
  ASSERT_EQ(out.slabs.size(), 1u);
  EXPECT_EQ(to_hex(out.slabs[0].bytes()), "61 64 65 63");
  EXPECT_EQ(out.added, 2u);
  EXPECT_EQ(out.deleted, 1u);
  // Deleting every item leaves no slab at all, not an empty one.
  EXPECT_TRUE(CC::splice(s, 0, 3, std::vector<std::optional<Bytes>>{}).slabs.empty());

  ByteVec big(3000, 7);
  // A value joins the slab it starts in; the slab is cut after it, never inside one.
  auto grown =
      CC::splice(s, 3, 0, std::vector<std::optional<Bytes>>{Bytes(big), Bytes(big), Bytes(v)});
  // The first slab is still open at 3 + 3000 = 3003 bytes, so the second big value goes there too
  // and takes it to 6003. The cut falls after that value, and the two bytes of v open the next
  // slab.
  ASSERT_EQ(grown.slabs.size(), 2u);
  EXPECT_EQ(grown.slabs[0].len(), 6003u);
  EXPECT_EQ(grown.slabs[1].len(), 2u);
}

// Stored bytes with their values' lengths load cut as edits cut slabs: after a value once a slab
// holds 8 bytes here, never inside a value.
TEST(Raw, LoadCutBetweenValues) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::vector<std::size_t> values;  // their lengths, in order
    std::vector<std::size_t> slabs;
  };
  const std::vector<Case> cases = {
      {"one-byte values", 20, std::vector<std::size_t>(20, 1), {8, 8, 4}},
      {"a value across the target ends the slab", 12, {3, 3, 3, 3}, {9, 3}},
      {"a value ending on the target", 12, {4, 4, 4}, {8, 4}},
      {"a value longer than a slab", 24, {2, 20, 2}, {22, 2}},
      {"values without bytes", 24, {0, 2, 2, 2, 2, 0, 0, 2, 2, 2, 2, 0, 8}, {8, 8, 8}},
      {"bytes past the named values", 10, {1, 1}, {10}},
      {"a value beyond the bytes", 10, {1, 100}, {10}},
      {"no bytes", 0, {0, 0}, {0}},
  };
  for (const Case& c : cases) {
    ByteVec bytes(c.bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint64_t> asked;
    // The callback answers the first value end at or after the offset asked for. With lengths 2,
    // 20, 2 the ends are 2, 22 and 24, so an ask anywhere from 3 to 22 gives 22. Past the named
    // values it answers 1000, which lies beyond the bytes of every case, and the rest then stays
    // in one slab.
    auto col = load_raw_cut<8>(bytes, [&](std::uint64_t at) {
      asked.push_back(at);
      std::uint64_t end = 0;
      for (std::size_t len : c.values)
        if ((end += len) >= at) return end;
      return std::uint64_t{1000};
    });
    // Offsets are asked in rising order, so a caller may walk its lengths once instead of starting
    // over as this lambda does.
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end())) << c.name;
    EXPECT_EQ(col.len, c.bytes) << c.name;
    std::vector<std::size_t> sizes;
    ByteVec joined;
    for (const Slab& slab : col.slabs) {
      sizes.push_back(slab.len());
      EXPECT_EQ(slab.byte_len(), slab.len()) << c.name;
      joined.insert(joined.end(), slab.bytes().begin(), slab.bytes().end());
    }
    EXPECT_EQ(sizes, c.slabs) << c.name;
    EXPECT_EQ(joined, bytes) << c.name;
  }
}

TEST(Raw, LoadIsOneSlab) {
  auto col = CC::load(hex("01 02 03"));
  ASSERT_EQ(col.slabs.size(), 1u);
  EXPECT_EQ(col.len, 3u);
  // Empty input still loads as one slab, unlike a splice that deletes everything.
  EXPECT_EQ(CC::load({}).slabs.size(), 1u);
}

}  // namespace
}  // namespace strata
