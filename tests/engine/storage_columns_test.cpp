/*
 * Checks column directories in two stages, and the deflate helpers beneath them. RawColumns reads
 * and writes lists of spec words with byte ranges, and compresses or expands the columns' data
 * while setting or clearing the deflate bit in each word. Columns::try_from_raw then groups such a
 * list into values, groups and single columns, and refuses layouts that do not fit together. A
 * list can pass the first stage and still fail the second, as duplicates do.
 */
#include <gtest/gtest.h>

#include "plait/engine/storage/columns.h"
#include "plait/engine/storage/deflate.h"
#include "plait/engine/storage/raw_columns.h"
#include "tests/engine/test_bytes.h"

namespace plait::storage {
namespace {

using test::hex;

// Lays the columns end to end from offset 0: lengths 255 and 256 become the ranges 0 to 255 and
// 255 to 511. It checks nothing, so tests can build directories that the parser would refuse.
RawColumns directory(std::vector<std::pair<std::uint32_t, std::size_t>> specs) {
  std::vector<RawColumn> cols;
  std::size_t at = 0;
  for (auto [spec, len] : specs) {
    cols.push_back({ColumnSpec{spec}, {at, at + len}});
    at += len;
  }
  return RawColumns(std::move(cols));
}

TEST(RawColumns, ParseWriteAndOrder) {
  auto empty = RawColumns::parse(parse::Input(hex("00")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->value.empty());
  std::vector<std::uint8_t> out;
  EXPECT_EQ(empty->value.write(out), 1u);
  EXPECT_EQ(out, hex("00"));

  const auto bytes = hex("02 13 03 1b 02");  // the same column, the second flagged compressed
  auto ok = RawColumns::parse(parse::Input(bytes));
  ASSERT_TRUE(ok);
  // Ranges count from the start of the column data, not of the directory. Lengths 3 and 2 give 0
  // to 3 and 3 to 5, and parsing succeeds although none of that data is present.
  EXPECT_EQ(ok->value.columns()[1].data, (ByteRange{3, 5}));
  EXPECT_TRUE(ok->value.is_compressed());
  out.clear();
  ok->value.write(out);
  EXPECT_EQ(out, bytes);

  // In the second row the spec word is 16 * 2^28, which is 2^32 and one too many for 32 bits.
  const std::pair<const char*, const char*> bad[] = {
      {"02 15 01 13 01", "columns were not in normalized order"},
      {"01 80 80 80 80 10 00", "leb128 was too large for the destination type"},
  };
  for (auto [b, text] : bad) {
    auto r = RawColumns::parse(parse::Input(hex(b)));
    ASSERT_FALSE(r);
    ASSERT_FALSE(r.error().is_incomplete());
    EXPECT_EQ(r.error().err().to_string(), text);
  }
  // Two columns are announced and the input ends after the first, so more bytes could still
  // complete it.
  auto cut = RawColumns::parse(parse::Input(hex("02 13 03")));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is_incomplete());
}

TEST(RawColumns, CompressAtTheThresholdAndBack) {
  // The two columns sit on either side of the threshold of 256: 255 bytes are copied as they are,
  // while 256 are deflated and 0x57 becomes 0x5F.
  std::vector<std::uint8_t> data(255, 'a');
  data.insert(data.end(), 256, 'b');
  const auto dir = directory({{0x56, 255}, {0x57, 256}});
  std::vector<std::uint8_t> packed;
  const auto compressed = dir.compress(data, packed, 256);
  EXPECT_EQ(compressed.columns()[0].spec.word, 0x56u);
  EXPECT_EQ(compressed.columns()[1].spec.word, 0x5Fu);
  EXPECT_LT(packed.size(), data.size());
  // Compressing again copies a flagged column unchanged.
  std::vector<std::uint8_t> again;
  // The ranges of a compressed directory refer to the packed bytes, so those must be passed along
  // with it, not the original data.
  const auto twice = compressed.compress(packed, again, 256);
  EXPECT_EQ(again, packed);
  EXPECT_EQ(twice.columns()[1].spec.word, 0x5Fu);

  std::vector<std::uint8_t> unpacked;
  auto back = compressed.decompress(packed, unpacked);
  ASSERT_TRUE(back);
  EXPECT_EQ(unpacked, data);
  EXPECT_FALSE(back->is_compressed());

  const auto broken = directory({{0x5F, 3}});
  std::vector<std::uint8_t> sink;
  auto r = broken.decompress(hex("ff ff ff"), sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RawColumnsError::Kind::Deflate);
  EXPECT_TRUE(sink.empty());
}

TEST(Deflate, RawStreamWithoutWrapperAndACeiling) {
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::vector<std::uint8_t> packed;
  deflate_raw(zeros, packed);
  // A zlib header would start with 0x78.
  EXPECT_NE(packed[0], 0x78);
  std::vector<std::uint8_t> out;
  // inflate_raw returns something true on failure, so ASSERT_FALSE here means that it succeeded.
  ASSERT_FALSE(inflate_raw(packed, out));
  EXPECT_EQ(out, zeros);
  // A small stream that expands past the ceiling is refused and leaves nothing behind.
  out.assign(3, 9);
  EXPECT_TRUE(inflate_raw(packed, out, 1000));
  EXPECT_EQ(out.size(), 3u);
  // A truncated stream is an error, not a partial result.
  std::vector<std::uint8_t> cut(packed.begin(), packed.begin() + packed.size() / 2);
  std::vector<std::uint8_t> partial;
  EXPECT_TRUE(inflate_raw(cut, partial));
}

// Renders the accepted layout, or the error, as one string. Each column is given one byte, so the
// default length of 100 is ample and a row fails on its layout alone. Group members print as
// letters: d for delta, r for run-length, v for a value, and a dash where the value has no raw
// column.
std::string layout(std::vector<std::uint32_t> specs, std::size_t data_len = 100) {
  std::vector<std::pair<std::uint32_t, std::size_t>> d;
  for (auto s : specs) d.push_back({s, 1});
  auto r = Columns::try_from_raw(data_len, directory(d));
  if (!r) return r.error().to_string();
  std::string s;
  for (const auto& c : r->columns()) {
    if (!s.empty()) s += ' ';
    if (const auto* v = std::get_if<ValueColumn>(&c)) {
      s += "value" + std::to_string(v->spec.id()) + (v->raw.empty() ? "(no raw)" : "");
    } else if (const auto* g = std::get_if<GroupColumn>(&c)) {
      s += "group" + std::to_string(g->spec.id()) + "[";
      for (const auto& m : g->members) {
        if (const auto* gs = std::get_if<GroupedSingle>(&m))
          s += gs->kind == RangeKind::Delta ? "d" : gs->kind == RangeKind::Rle ? "r" : "o";
        else s += std::get<GroupedValue>(m).raw.empty() ? "v-" : "v";
      }
      s += "]";
    } else {
      s += "single" + std::to_string(std::get<SingleColumn>(c).spec.id());
    }
  }
  return s;
}

TEST(Columns, LayoutCheck) {
  // Value metadata may stand alone, but raw bytes need metadata of the same id directly before
  // them. Where the ids differ the text depends on the place: 0x67 after 0x56 names the mismatch,
  // while 0x97 after a group's 0x86 counts as raw without metadata.
  const std::pair<std::vector<std::uint32_t>, const char*> cases[] = {
      {{0x56, 0x57}, "value5"},
      {{0x56}, "value5(no raw)"},
      {{0x57}, "raw value column without metadata column"},
      {{0x56, 0x67}, "value metadata followed by value column with different column ID"},
      {{0x56, 0x62}, "value5(no raw) single6"},
      {{0x80, 0x86, 0x97}, "raw value column without metadata column"},
      {{0x80, 0x86, 0x87, 0x94}, "group8[v] single9"},
      {{0x80, 0x81, 0x83, 0x94}, "group8[rd] single9"},
      {{0x80, 0x80}, "duplicate column id and type: 128"},
      {{0x80, 0x83, 0x80}, "out of order columns"},
      {{0x80, 0x81, 0x80}, "out of order columns"},
      {{0x70, 0x70 + 0x00}, "duplicate column id and type: 112"},
      {{0x70}, "group7[]"},
  };
  for (const auto& [specs, want] : cases) EXPECT_EQ(layout(specs), want) << want;
  // The second column covers byte 1 to 2, beyond a data length of 1.
  EXPECT_EQ(layout({0x01, 0x02}, 1), "data out of range");
  // Nested groups need two group specs of one id, which order forbids first; build one directly.
  auto nested = Columns::try_from_raw(
      10, RawColumns({{ColumnSpec{0x80}, {0, 1}}, {ColumnSpec{0x88}, {1, 2}}}));
  // 0x88 is 0x80 with the deflate bit, so the two words differ and the second group is met while
  // the first is still open.
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().to_string(), "nested group");
  // Byte 1 belongs to neither column.
  auto gap = Columns::try_from_raw(
      10, RawColumns({{ColumnSpec{0x01}, {0, 1}}, {ColumnSpec{0x02}, {2, 3}}}));
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().to_string(), "non contiguous columns");
}

}  // namespace
}  // namespace plait::storage
