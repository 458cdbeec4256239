/*
 * Checks that a cursor converts to text and to bytes and back without loss, and that malformed
 * input in either form gives an error. The start, the end and an op position with its move
 * direction are each tried both ways, along with other accepted spellings that are read but not
 * written.
 */
#include "plait/engine/cursor.h"

#include <gtest/gtest.h>

#include "tests/engine/test_bytes.h"

namespace plait::cursor {
namespace {

using test::hex;

const ActorId kAbcd(hex("ab cd"));

TEST(Cursor, TextAndBytesBothWays) {
  const Cursor before(OpCursor{5, kAbcd, MoveCursor::Before});
  const Cursor after(OpCursor{5, kAbcd, MoveCursor::After});
  // For an op the bytes run: 01, kind 03, actor length 02, actor ab cd, counter 05, then 01 for
  // before or 02 for after.
  const std::tuple<Cursor, const char*, const char*> cases[] = {
      {Cursor(Start{}), "s", "01 01"},
      {Cursor(End{}), "e", "01 02"},
      {before, "-5@abcd", "01 03 02 ab cd 05 01"},
      {after, "5@abcd", "01 03 02 ab cd 05 02"},
  };
  for (const auto& [c, text, bytes] : cases) {
    EXPECT_EQ(c.to_string(), text);
    EXPECT_EQ(c.to_bytes(), hex(bytes));
    EXPECT_EQ(*Cursor::try_from(std::string_view(text)), c) << text;
    const auto b = hex(bytes);
    EXPECT_EQ(*Cursor::try_from(std::span<const std::uint8_t>(b)), c) << bytes;
  }
  // This shorter form starts with 00 and has no kind or move byte; it reads as after.
  const auto old = hex("00 02 ab cd 05");
  EXPECT_EQ(*Cursor::try_from(std::span<const std::uint8_t>(old)), after);
  EXPECT_EQ(*Cursor::try_from(std::string_view("+5@abcd")), after);
  EXPECT_EQ(*Cursor::try_from(std::string_view("-+5@abcd")), before);
  EXPECT_EQ(Cursor::try_from(std::string_view("18446744073709551615@ab"))->op()->ctr, UINT64_MAX);
}

TEST(Cursor, MalformedInputs) {
  // The long number is one past UINT64_MAX, and "5@abc" has an odd number of hex digits.
  for (const char* text : {"5abcd", "@abcd", "-@abcd", "5@abc", "x@abcd", "", "+@ab", "-",
                           "18446744073709551616@ab", "q", "\xc3\xa9@ab", "5@zz"}) {
    auto r = Cursor::try_from(std::string_view(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), "cursor format is invalid");
  }
  // Among these, one lacks the final move byte, one has an unknown move 03, and one promises five
  // actor bytes but holds one.
  for (const char* bytes : {"", "01", "01 04", "01 03 02 ab cd 05", "01 03 02 ab cd 05 03",
                            "01 03 05 ab", "02 01", "00 02 ab", "01 03 02 ab cd 80 00 01"}) {
    const auto b = hex(bytes);
    EXPECT_FALSE(Cursor::try_from(std::span<const std::uint8_t>(b))) << bytes;
  }
}

}  // namespace
}  // namespace plait::cursor
