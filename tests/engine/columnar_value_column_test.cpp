/*
 * Pins down the byte format of a column of scalar values, kept as two byte ranges: run-length
 * encoded metadata words and the raw bytes they describe. ValueEncoder's finish appends both to a
 * buffer and returns where they lie; ValueIter needs that buffer and range to read the values
 * back. The tests compare exact hex, make round trips, feed in malformed bytes and replace items
 * in the middle of a column.
 */
#include "plait/engine/columnar/value_column.h"

#include <gtest/gtest.h>

#include "plait/engine/columnar/column_ranges.h"
#include "tests/engine/test_bytes.h"

namespace plait {
namespace {

using test::hex;
using test::to_hex;

std::pair<std::string, std::string> encoded(const std::vector<ScalarValue>& values) {
  ValueEncoder enc;
  for (const auto& v : values) enc.append_value(v);
  std::vector<std::uint8_t> out;
  const auto r = enc.finish(out);
  return {to_hex({out.begin() + r.meta.start, out.begin() + r.meta.end}),
          to_hex({out.begin() + r.raw.start, out.begin() + r.raw.end})};
}

TEST(ValueColumn, WordAndRawBytesOfEachScalar) {
  // A word holds the type in its low four bits and the raw length above them: 0x24 is two bytes of
  // type 4. 64 takes two bytes because signed LEB128 reads bit 6 of the last byte as the sign, so
  // a lone 40 would mean -64.
  const std::tuple<ScalarValue, std::uint64_t, const char*> cases[] = {
      {ScalarValue::null(), 0x00, ""},
      {ScalarValue::boolean(false), 0x01, ""},
      {ScalarValue::boolean(true), 0x02, ""},
      {ScalarValue::uint(0), 0x13, "00"},
      {ScalarValue::int_(-1), 0x14, "7f"},
      {ScalarValue::int_(64), 0x24, "c0 00"},
      {ScalarValue::f64(1.0), 0x85, "00 00 00 00 00 00 f0 3f"},
      {ScalarValue::str("abc"), 0x36, "61 62 63"},
      {ScalarValue::bytes({1, 2}), 0x27, "01 02"},
      {ScalarValue::counter(Counter{1, 5}), 0x18, "01"},  // the start value is stored
      {ScalarValue::timestamp(1), 0x19, "01"},
      {ScalarValue::unknown(12, {9, 8, 7}), 0x3c, "09 08 07"},
  };
  for (const auto& [v, word, raw] : cases) {
    EXPECT_EQ(value_meta_of(v), word) << v.debug();
    EXPECT_EQ(encoded({v}).second, raw) << v.debug();
  }
  // A value with bit 63 set needs ten bytes at seven bits each.
  EXPECT_EQ(value_meta_of(ScalarValue::uint(std::uint64_t{1} << 63)) >> 4, 10u);
  const auto [meta, raw] = encoded({ScalarValue::uint(1), ScalarValue::uint(1), ScalarValue::null()});
  // 02 13 is a run of two equal words; 7f, which is -1, opens a literal run of one word, the
  // null's 00.
  EXPECT_EQ(meta, "02 13 7f 00");
  EXPECT_EQ(raw, "01 01");
  EXPECT_EQ(encoded({}), (std::pair<std::string, std::string>{"", ""}));
}

// Reads a pair laid out as metadata bytes then raw bytes; returns the values, then the error
// text when one ends the column.
std::pair<std::vector<ScalarValue>, std::string> read(const char* meta, const char* raw) {
  auto data = hex(meta);
  const std::size_t split = data.size();
  const auto r = hex(raw);
  data.insert(data.end(), r.begin(), r.end());
  column_range::ValueIter it(data, ValueRange{{0, split}, {split, data.size()}});
  std::vector<ScalarValue> out;
  for (;;) {
    // The result has three cases: an error, an empty optional at the end of the column, or a
    // value.
    auto v = it.next();
    if (!v) return {out, v.error().to_string()};
    if (!*v) return {out, ""};
    out.push_back(**v);
  }
}

TEST(ValueColumn, ReadingRoundTripsAndReportsBadValues) {
  std::vector<ScalarValue> all{ScalarValue::str("héllo"), ScalarValue::int_(-300),
                               ScalarValue::f64(2.5), ScalarValue::counter(7),
                               ScalarValue::null(), ScalarValue::bytes({})};
  ValueEncoder enc;
  for (const auto& v : all) enc.append_value(v);
  std::vector<std::uint8_t> out{0xEE};  // the pair need not start at 0
  const auto range = enc.finish(out);
  column_range::ValueIter it(out, range);
  for (const auto& want : all) {
    auto v = it.next();
    ASSERT_TRUE(v && *v);
    EXPECT_EQ(**v, want);
  }
  EXPECT_FALSE(*it.next());

  // 7f announces one literal word. 24 then claims two raw bytes: 01 00 ends its number after one,
  // 80 00 spends two on a zero, and 01 alone is too short. 00 01 is a run of one null in place of
  // a word. The longest word decodes to 2^64 - 1, a length of 2^60 - 1.
  const std::tuple<const char*, const char*, const char*> bad[] = {
      {"7f 24", "01 00", "invalid value in column value: extra bytes"},
      {"7f 24", "80 00", "invalid value in column value: leb128 was improperly encoded"},
      {"7f 14", "80", "invalid value in column value: not enough data"},
      {"7f 24", "01", "invalid value in column value: trying to read past end"},
      {"7f 45", "00 00 00 00", "invalid value in column value: float should have length 8, had 4"},
      {"7f 26", "c3 28", "invalid value in column value: invalid utf-8 sequence of 1 bytes from index 0"},
      {"7f 16", "e2", "invalid value in column value: incomplete utf-8 byte sequence from index 0"},
      {"00 01", "", "unexpected null in column meta"},
      {"7f", "", "invalid value in column meta: bad leb128"},
      // A length past the raw bytes is refused without reading them.
      {"7f ff ff ff ff ff ff ff ff ff 01", "00", "invalid value in column value: trying to read past end"},
  };
  for (const auto& [meta, raw, text] : bad) EXPECT_EQ(read(meta, raw).second, text) << meta;
  // A null word with a length reads as null without consuming raw bytes; metadata that ends
  // first ends the column.
  const auto [values, error] = read("7e 10 13", "05 06");
  EXPECT_EQ(error, "");
  // The uint gets 05, so the null's claimed length of one was ignored; 06 stays unread without an
  // error.
  EXPECT_EQ(values, (std::vector<ScalarValue>{ScalarValue::null(), ScalarValue::uint(5)}));
}

TEST(ValueColumn, SpliceReplacesItemsInAPair) {
  ValueEncoder enc;
  for (int i = 0; i < 5; ++i) enc.append_value(ScalarValue::int_(i));
  std::vector<std::uint8_t> data;
  const auto range = enc.finish(data);
  const std::vector<std::optional<ScalarValue>> fresh{ScalarValue::str("x"), std::nullopt};
  std::vector<std::uint8_t> out;
  // The end is excluded, so items 1 and 2 are replaced, and the empty optional is stored as a
  // null. The returned range indexes out, not data.
  const auto spliced = range.splice(data, {1, 3}, fresh, out);
  column_range::ValueIter it(out, spliced);
  std::vector<ScalarValue> got;
  while (auto v = it.next()) {
    ASSERT_TRUE(v);
    if (!*v) break;
    got.push_back(**v);
  }
  EXPECT_EQ(got, (std::vector<ScalarValue>{ScalarValue::int_(0), ScalarValue::str("x"),
                                           ScalarValue::null(), ScalarValue::int_(3),
                                           ScalarValue::int_(4)}));
  EXPECT_EQ(spliced.span().start, 0u);
  EXPECT_EQ(spliced.span().end, out.size());
}

}  // namespace
}  // namespace plait
