#include "plait/engine/op_set2/change/column_feed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plait/engine/columnar/rle_encoder.h"

namespace plait::op_set2 {
namespace {

// A change's column fed item by item writes the bytes commit's run encoder writes for the same
// items: nulls, repeats and literals next to one another in every order, and nothing for a
// column of nulls only.
TEST(ColumnFeed, WritesWhatTheRunEncoderWrites) {
  using N = std::optional<std::uint64_t>;
  const std::vector<std::vector<N>> cases = {
      {},
      {std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {7},
      {7, 7},
      {1, 2, 3},
      {1, 2, 2, 3},
      {1, 1, 2, 3, 3},
      {std::nullopt, 1, 2, std::nullopt, std::nullopt, 2, 2, 2, 9, 300},
      {5, std::nullopt, 5, 5, std::nullopt},
      {0, 1, 0, 1, 1, 0},
      {~std::uint64_t{0}, ~std::uint64_t{0}, 128, std::nullopt},
  };
  ColumnFeed<std::uint64_t> feed;
  std::vector<std::uint8_t> out{0xAA};  // bytes already there stay
  for (const auto& items : cases) {
    feed.start();
    encoding::RleEncoder<std::uint64_t> expected;
    for (const N& item : items) {
      feed.push(item);
      expected.append(item);
    }
    expected.finish();
    out.resize(1);
    const auto range = feed.finish(out);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end()), expected.take()) << items.size();
    EXPECT_EQ(range.start, 1u);
    EXPECT_EQ(range.end, out.size());
  }

  ColumnFeed<std::int64_t> deltas;
  deltas.start();
  encoding::RleEncoder<std::int64_t> expected_deltas;
  for (std::int64_t d : {1, 1, -1, 64, -65, -65, 0}) {
    deltas.push(d);
    expected_deltas.append_value(d);
  }
  expected_deltas.finish();
  std::vector<std::uint8_t> delta_bytes;
  deltas.finish(delta_bytes);
  EXPECT_EQ(delta_bytes, expected_deltas.take());

  ColumnFeed<std::string_view> texts;
  texts.start();
  encoding::RleEncoder<std::string> expected_texts;
  const std::vector<std::optional<std::string>> names = {"bold", "bold", std::nullopt, "", "link", "bold"};
  for (const auto& n : names) {
    if (n) texts.push(std::string_view(*n));
    else texts.push_null();
    expected_texts.append(n);
  }
  expected_texts.finish();
  std::vector<std::uint8_t> text_bytes;
  texts.finish(text_bytes);
  EXPECT_EQ(text_bytes, expected_texts.take());
}

}  // namespace
}  // namespace plait::op_set2
