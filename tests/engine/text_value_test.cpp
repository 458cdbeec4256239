/*
 * Checks that text is measured and edited in the units of its encoding: bytes, UTF-16 code units,
 * code points or grapheme clusters. A ConcreteTextValue must start with the length width gives its
 * string; edits then take positions in those units, and make_string joins what remains into UTF-8.
 */
#include "plait/engine/text_value.h"

#include <gtest/gtest.h>

namespace plait {
namespace {

using E = TextEncoding;

TEST(TextEncoding, WidthTable) {
  struct Case {
    std::string text;
    std::size_t utf8, utf16, code_points, graphemes;
  };
  const std::vector<Case> cases = {
      {"", 0, 0, 0, 0},
      {"e\xCC\x81", 3, 2, 2, 1},          // e + combining acute
      {"\xF0\x9F\x98\x80", 4, 2, 1, 1},   // U+1F600
      {"h\xC3\xA9", 3, 2, 2, 2},          // hé
  };
  for (const auto& c : cases) {
    EXPECT_EQ(width(E::Utf8CodeUnit, c.text), c.utf8) << c.text;
    EXPECT_EQ(width(E::Utf16CodeUnit, c.text), c.utf16) << c.text;
    EXPECT_EQ(width(E::UnicodeCodePoint, c.text), c.code_points) << c.text;
    EXPECT_EQ(width(E::GraphemeCluster, c.text), c.graphemes) << c.text;
    for (auto enc : {E::Utf8CodeUnit, E::Utf16CodeUnit, E::UnicodeCodePoint, E::GraphemeCluster})
      EXPECT_EQ(ConcreteTextValue(c.text, enc).len(), width(enc, c.text));
  }
}

TEST(ConcreteTextValue, SplicingInsideACharacterShowsReplacements) {
  // Index 1 falls between the two bytes of é, and each byte left alone reads back as its own
  // U+FFFD.
  ConcreteTextValue v("\xC3\xA9", E::Utf8CodeUnit);
  v.splice(1, "x");
  EXPECT_EQ(v.make_string(), "\xEF\xBF\xBDx\xEF\xBF\xBD");

  // In UTF-16 this character is a surrogate pair, which index 1 parts.
  ConcreteTextValue u("\xF0\x9F\x98\x80", E::Utf16CodeUnit);
  u.splice(1, "y");
  EXPECT_EQ(u.make_string(), "\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(ConcreteTextValue, GraphemesNeverResegment) {
  ConcreteTextValue g("e", E::GraphemeCluster);
  // The accent stays an element of its own: length 2, though width counts the same string as 1
  // cluster.
  g.splice(1, "\xCC\x81");
  EXPECT_EQ(g.len(), 2u);
  EXPECT_EQ(g.make_string(), "e\xCC\x81");
  g.remove(0);
  EXPECT_EQ(g.make_string(), "\xCC\x81");
}

TEST(ConcreteTextValue, EditsAndMismatchedSplice) {
  ConcreteTextValue empty("", E::UnicodeCodePoint);
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.make_string(), "");

  ConcreteTextValue one("a", E::UnicodeCodePoint);
  one.remove(0);
  EXPECT_EQ(one.len(), 0u);

  ConcreteTextValue target("ab", E::Utf16CodeUnit);
  // The result holds an error or nothing, so a false one below means the splice was made.
  auto err = target.splice_text_value(1, ConcreteTextValue("x", E::UnicodeCodePoint));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "mismatched encoding");
  EXPECT_EQ(target.make_string(), "ab");
  EXPECT_FALSE(target.splice_text_value(1, ConcreteTextValue("xy", E::Utf16CodeUnit)));
  EXPECT_EQ(target.make_string(), "axyb");
  // Source and destination are one value, so the insertion must not disturb the units still being
  // copied.
  EXPECT_FALSE(target.splice_text_value(0, target));
  EXPECT_EQ(target.make_string(), "axybaxyb");
  EXPECT_EQ(target.debug(), "Utf16CodeUnit(\"axybaxyb\")");
}

}  // namespace
}  // namespace plait
