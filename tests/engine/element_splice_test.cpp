// The element form of splice on a marked text counts elements as values() lists them: mark
// boundaries take no place. Each case must leave the text, the marks and the elements that the
// same edit in text units leaves, in every encoding, at the current heads or at isolated ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/text_encoding.h"

namespace plait {
namespace element_splice {

using transaction::ExpandMark;
// A default-constructed id stands for the root object, so both tests can hang their text under it
// without looking anything up.
const ExId kRoot;

// A text's elements: its clusters in a grapheme document, else its code points.
std::vector<std::string> elements_of(const std::string& s, TextEncoding enc) {
  // The two counts differ where a cluster spans several code points: an "e" followed by U+0301 is
  // one element in a grapheme document and two in the other encodings.
  if (enc == TextEncoding::GraphemeCluster) return grapheme_clusters(s);
  std::vector<std::string> out;
  for (char32_t c : code_points(s)) append_utf8(out.emplace_back(), c);
  return out;
}

// Each value is kept in its to_string() form, so an expected list must be built from
// ScalarValue::str(...).to_string() and not from the raw characters.
std::vector<std::string> values_of(const AutoCommit& doc, const ExId& text) {
  std::vector<std::string> out;
  auto values = doc.values(text);
  while (auto v = values.next()) out.push_back(v->first.to_string());
  return out;
}

// One edit in element units. A negative del removes that many elements before index, and each
// string in values becomes one inserted element.
struct Edit {
  std::size_t index;
  std::ptrdiff_t del;
  std::vector<std::string> values;
};

TEST(ElementSplice, CountsElementsAsValuesDoesOnMarkedTexts) {
  // Each text has at least 11 elements in every encoding, which keeps the largest index and
  // deletion below in range. The third has 12 code points but 11 clusters.
  const std::vector<std::string> texts{"hello world", "h\xC3\xA9llo w\xC3\xB6rld",
                                       "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 \xF0\x9F\x98\x80 e\xCC\x81xyzw"};
  // The edits aim at the mark boundaries set below: {3, 0} inserts where the bold mark ends, {2,
  // 3} deletes across that end, {1, 2} replaces all that is bold, {6, 2} all that is linked, and
  // {5, -2} deletes backwards.
  const std::vector<Edit> edits{
      {5, 0, {"X", "Y"}}, {4, 1, {}},        {0, 0, {"X"}},  {11, 0, {"X"}},       {1, 2, {"Z"}},
      {2, 3, {}},         {3, 0, {"\xE4\xB8\xAD"}}, {0, 11, {}}, {6, 2, {"\xF0\x9F\x98\x80", "\xC3\xA9"}},
      {5, -2, {}},        {8, 0, {"Q"}},
  };
  for (const auto enc : {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit,
                         TextEncoding::GraphemeCluster}) {
    for (const std::string& s : texts) {
      const std::vector<std::string> elems = elements_of(s, enc);
      // Running offsets from elements to text units, with one entry more than there are elements
      // so that an end position can be looked up too. For the second text in UTF-8 they start 0,
      // 1, 3, 4, because its second character is two bytes wide.
      std::vector<std::size_t> units{0};
      for (const auto& e : elems) units.push_back(units.back() + width(enc, e));
      for (const Edit& edit : edits) {
        for (const bool isolated : {false, true}) {
          SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(enc) << " text " << s << " at "
                                          << edit.index << " del " << edit.del << (isolated ? " isolated" : ""));
          // A bold mark over elements [1, 3) and a link over [6, 8) that takes text typed at
          // either edge: each a begin and an end row among the characters.
          AutoCommit by_elements = AutoCommit::new_with_encoding(enc);
          const ExId text = *by_elements.put_object(kRoot, "text", ObjType::Text);
          ASSERT_TRUE(by_elements.splice_text(text, 0, 0, s));
          // Marks take text units, so the element ranges go through the offset table first.
          ASSERT_TRUE(by_elements.mark(text, marks::Mark{units[1], units[3], "bold", ScalarValue::boolean(true)},
                                       ExpandMark::After));
          ASSERT_TRUE(by_elements.mark(text, marks::Mark{units[6], units[8], "link", ScalarValue::str("u")},
                                       ExpandMark::Both));
          by_elements.commit();
          // Forking after the commit gives both documents the same text and marks, so a later
          // difference can only come from the two ways of editing.
          AutoCommit by_units = by_elements.fork();
          if (isolated) {
            ASSERT_TRUE(by_elements.isolate(by_elements.get_heads()));
            ASSERT_TRUE(by_units.isolate(by_units.get_heads()));
          }

          std::vector<ScalarValue> values;
          // The same insertion in two shapes: a list with one value per element for splice, and
          // one joined string for splice_text.
          std::string inserted;
          for (const auto& v : edit.values) {
            values.push_back(ScalarValue::str(v));
            inserted += v;
          }
          ASSERT_TRUE(by_elements.splice(text, edit.index, edit.del, values));
          // For a negative del the cast wraps, and the unsigned addition wraps back to the right
          // index: {5, -2} gives from 3 and to 5, so elements 3 and 4 go.
          const std::size_t from = edit.del < 0 ? edit.index + static_cast<std::size_t>(edit.del) : edit.index;
          const std::size_t to = edit.del < 0 ? edit.index : edit.index + static_cast<std::size_t>(edit.del);
          // With {1, 2} on the second text in UTF-8 this deletes units[3] - units[1] = 3 units
          // starting at unit 1. The count can't be negative, since from never exceeds to.
          ASSERT_TRUE(by_units.splice_text(text, units[from], static_cast<std::ptrdiff_t>(units[to] - units[from]), inserted));
          by_elements.commit();
          by_units.commit();
          by_elements.integrate();
          by_units.integrate();

          std::vector<std::string> want, put;
          for (const auto& e : elems) want.push_back(ScalarValue::str(e).to_string());
          for (const auto& v : values) put.push_back(v.to_string());
          // Erasing first leaves from as the insertion point. {1, 2} with "Z" turns the elements
          // of "hello world" into those of "hZlo world".
          want.erase(want.begin() + static_cast<std::ptrdiff_t>(from), want.begin() + static_cast<std::ptrdiff_t>(to));
          want.insert(want.begin() + static_cast<std::ptrdiff_t>(from), put.begin(), put.end());
          EXPECT_EQ(values_of(by_elements, text), want);
          EXPECT_EQ(*by_elements.text(text), *by_units.text(text));
          EXPECT_EQ(*by_elements.marks(text), *by_units.marks(text));
          LoadOptions options;
          // Mark positions are counted in text units, so the reloaded document needs the same
          // encoding for its marks to be comparable.
          options.text_encoding = enc;
          auto loaded = AutoCommit::load_with_options(by_elements.save(), options);
          ASSERT_TRUE(loaded);
          EXPECT_EQ(*loaded->marks(text), *by_elements.marks(text));
          // An EXPECT failure doesn't leave the test by itself; stopping here reports the first
          // bad case without running the remaining combinations.
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

TEST(ElementSplice, PlacesAndDeletesAsInsertAndDeleteDo) {
  // The elements of an ASCII text are its text units.
  AutoCommit doc;
  const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "hello world"));
  ASSERT_TRUE(doc.mark(text, marks::Mark{1, 3, "bold", ScalarValue::boolean(true)}, ExpandMark::After));
  doc.commit();
  AutoCommit one_by_one = doc.fork();
  ASSERT_TRUE(doc.splice(text, 5, 0, {ScalarValue::str("X"), ScalarValue::str("Y")}));
  ASSERT_TRUE(one_by_one.insert(text, 5, ScalarValue::str("X")));
  // "X" now sits at index 5, so the second value goes in at 6 to land behind it, as it does in the
  // single splice.
  ASSERT_TRUE(one_by_one.insert(text, 6, ScalarValue::str("Y")));
  EXPECT_EQ(*doc.text(text), "helloXY world");
  EXPECT_EQ(*one_by_one.text(text), "helloXY world");
  ASSERT_TRUE(doc.splice(text, 4, 1, {}));
  ASSERT_TRUE(one_by_one.delete_(text, Prop(std::size_t{4})));
  EXPECT_EQ(*doc.text(text), "hellXY world");
  EXPECT_EQ(*one_by_one.text(text), "hellXY world");
  // The edits at 4 and 5 lie past the mark's end at 3, so its range must stay as it was set.
  const std::vector<marks::Mark> bold{{1, 3, "bold", ScalarValue::boolean(true)}};
  EXPECT_EQ(*doc.marks(text), bold);
  EXPECT_EQ(*one_by_one.marks(text), bold);
  doc.commit();
  EXPECT_EQ(*AutoCommit::load(doc.save())->marks(text), bold);
}

}  // namespace element_splice
}  // namespace plait
