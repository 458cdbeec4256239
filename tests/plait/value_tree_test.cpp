// The value tree: a document read into plain values, compared, tested for emptiness and printed
// as an outline.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "plait/document.h"
#include "plait/utilities/value_tree.h"

namespace inkslate::plait {
namespace {

// Uses EXPECT because ASSERT returns without a value and so compiles only in void functions. After
// a failed walk the text written so far is still returned and compared.
std::string outline(Document& doc) {
  std::ostringstream out;
  EXPECT_TRUE(walk(doc, out));
  return out.str();
}

TEST(ValueTree, NewDocument) {
  Document doc;
  // The outer braces belong to the outline and the inner pair is the root map. An empty map still
  // takes two lines, unlike an empty list, which prints as [] on one.
  EXPECT_EQ(outline(doc), "{\n"
                          "  {\n"
                          "  }\n"
                          "}\n");
  EXPECT_TRUE(*isEmpty(doc));
  EXPECT_EQ(*schema(doc), PlaitValue::makeDict({}));
  EXPECT_EQ(schema(doc)->description(), "{[:]}");
  Document other;
  EXPECT_TRUE(equivalentContents(doc, other));
}

TEST(ValueTree, BodyHello) {
  Document doc;
  auto body = doc.putObject(ObjId::ROOT(), "body", ObjType::Text);
  // The check on body comes first, so the id is only dereferenced when the object was really made.
  ASSERT_TRUE(body && doc.updateText(*body, "hello"));
  EXPECT_EQ(outline(doc), "{\n"
                          "  {\n"
                          "  \"body\" : {\n"
                          "    Text[\"hello\"]\n"
                          "  }\n"
                          "  }\n"
                          "}\n");
  EXPECT_FALSE(*isEmpty(doc));
  PlaitValue::Dict expected;
  expected.emplace("body", PlaitValue::makeText("hello"));
  EXPECT_EQ(*schema(doc), PlaitValue::makeDict(std::move(expected)));
}

// Scalars at the map's pad with no space after the colon, list elements two spaces in, nested
// objects one level deeper, an empty list on one line, texts unescaped.
TEST(ValueTree, NestedOutline) {
  // "n" is put before "list", yet the outline prints "list" first: the expected text does not
  // follow the order of insertion. The tree comparison further down does not depend on entry order
  // at all.
  Document doc;
  ASSERT_TRUE(doc.put(ObjId::ROOT(), "n", ScalarValue::Int(1)));
  auto list = doc.putObject(ObjId::ROOT(), "list", ObjType::List);
  ASSERT_TRUE(list);
  // The three list inserts use indexes 0, 1 and 2, each equal to the list's length at that moment,
  // so they append.
  ASSERT_TRUE(doc.insert(*list, 0, ScalarValue::String("s")));
  auto inner = doc.insertObject(*list, 1, ObjType::Map);
  ASSERT_TRUE(inner);
  ASSERT_TRUE(doc.putObject(*inner, "empty", ObjType::List));
  auto text = doc.insertObject(*list, 2, ObjType::Text);
  ASSERT_TRUE(text && doc.updateText(*text, "two\nlines"));
  EXPECT_EQ(outline(doc), "{\n"
                          "  {\n"
                          "  \"list\" : {\n"
                          "    [\n"
                          "      String(s)\n"
                          "      {\n"
                          "      \"empty\" : {\n"
                          "        []\n"
                          "      }\n"
                          "      }\n"
                          "      Text[\"two\n"
                          "lines\"]\n"
                          "    ]\n"
                          "  }\n"
                          "  \"n\" :Int(1)\n"
                          "  }\n"
                          "}\n");

  // The same content built by hand. The inner map has to be complete before it is moved into the
  // list, and the list before the root is moved into the expected value.
  PlaitValue::Dict innerDict;
  innerDict.emplace("empty", PlaitValue::makeArray({}));
  PlaitValue::Dict root;
  root.emplace("n", PlaitValue::makeScalar(ScalarValue::Int(1)));
  root.emplace("list", PlaitValue::makeArray({PlaitValue::makeScalar(ScalarValue::String("s")),
                                              PlaitValue::makeDict(std::move(innerDict)),
                                              PlaitValue::makeText("two\nlines")}));
  const PlaitValue expected = PlaitValue::makeDict(std::move(root));
  EXPECT_EQ(*schema(doc), expected);
  // Two trees that are equal but were built in different ways must also hash alike, or unordered
  // containers would treat them as different keys.
  EXPECT_EQ(std::hash<PlaitValue>{}(*schema(doc)), std::hash<PlaitValue>{}(expected));
}

TEST(ValueTree, Equivalence) {
  Document a, b;
  ASSERT_TRUE(a.put(ObjId::ROOT(), "n", ScalarValue::Int(3)));
  ASSERT_TRUE(b.put(ObjId::ROOT(), "n", ScalarValue::Int(3)));
  EXPECT_TRUE(equivalentContents(a, b));  // other histories and actors, same content

  Document counter;
  // A counter of 3 and an integer of 3 show the same number, but the scalar kind is part of the
  // content.
  ASSERT_TRUE(counter.put(ObjId::ROOT(), "n", ScalarValue::Counter(3)));
  EXPECT_FALSE(equivalentContents(a, counter));

  // Entry order plays no part; list order does.
  PlaitValue::Dict x, y;
  x.emplace("a", PlaitValue::makeText("1"));
  x.emplace("b", PlaitValue::makeText("2"));
  y.emplace("b", PlaitValue::makeText("2"));
  y.emplace("a", PlaitValue::makeText("1"));
  EXPECT_EQ(PlaitValue::makeDict(x), PlaitValue::makeDict(y));
  // The hash must not depend on the order in which entries were added, since equality does not.
  EXPECT_EQ(std::hash<PlaitValue>{}(PlaitValue::makeDict(x)), std::hash<PlaitValue>{}(PlaitValue::makeDict(y)));
  EXPECT_NE(PlaitValue::makeArray({PlaitValue::makeText("1"), PlaitValue::makeText("2")}),
            PlaitValue::makeArray({PlaitValue::makeText("2"), PlaitValue::makeText("1")}));
  // A text object and a string scalar with the same characters are different nodes.
  EXPECT_NE(PlaitValue::makeText("1"), PlaitValue::makeScalar(ScalarValue::String("1")));
  // One precomposed character against a letter plus combining accent: the bytes differ, yet the
  // texts count as equal, so a plain byte comparison would break this.
  EXPECT_EQ(PlaitValue::makeText("\u00e9"), PlaitValue::makeText("e\u0301"));
}

TEST(ValueTree, Descriptions) {
  PlaitValue::Dict d;
  d.emplace("a", PlaitValue::makeText("x"));
  // Dictionaries print as {[...]} and arrays as [[...]], with texts as T{...}, so the kind of a
  // node can be read from its description.
  EXPECT_EQ(PlaitValue::makeDict(d).description(), "{[\"a\": T{x}]}");
  EXPECT_EQ(PlaitValue::makeArray({PlaitValue::makeText("a"), PlaitValue::makeText("b")}).description(),
            "[[T{a}, T{b}]]");
  EXPECT_EQ(PlaitValue::makeArray({}).description(), "[[]]");
  EXPECT_EQ(PlaitValue::makeScalar(ScalarValue::Null()).description(), "Null()");
  PlaitValue::Dict quoted;
  // A key is escaped in the description: each quote gets a backslash and the line break becomes a
  // backslash and an n, which keeps the output on one line.
  quoted.emplace("say \"hi\"\n", PlaitValue::makeScalar(ScalarValue::Boolean(true)));
  EXPECT_EQ(PlaitValue::makeDict(quoted).description(), "{[\"say \\\"hi\\\"\\n\": Boolean(true)]}");
}

// The id was made by the other document, and doc holds no such object. The read must report
// failure instead of returning an empty or half-filled tree.
TEST(ValueTree, AnUnreadableObjectFailsWithoutAPartialTree) {
  Document doc, other;
  auto text = other.putObject(ObjId::ROOT(), "t", ObjType::Text);
  ASSERT_TRUE(text);
  EXPECT_FALSE(parseToSchema(doc, *text));  // an id from another document
}

}  // namespace
}  // namespace inkslate::plait
