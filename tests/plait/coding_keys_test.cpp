// Coding keys, dotted path texts, the lookup, parse and binding errors, and the kinds of values.
#include <gtest/gtest.h>

#include <unordered_set>

#include "plait/coding/any_coding_key.h"
#include "plait/coding/binding_error.h"
#include "plait/coding/coding_error.h"
#include "plait/coding/coding_key_lookup_error.h"
#include "plait/coding/coding_type_name.h"
#include "plait/type_of_plait_value.h"

namespace inkslate::plait {
namespace {

using Keys = std::vector<AnyCodingKey>;
using PE = PathParseError::Case;

// Gives the tables below a short way to write index keys, which are never equal to name keys, even
// to one spelled with the same digit.
AnyCodingKey ix(std::uint64_t i) { return AnyCodingKey::index(i); }

// Empty pieces between dots are dropped, so ".notes..[2].title." yields three keys and a text of
// dots alone yields none.
TEST(ParsePath, ReadsNamesAndIndexes) {
  struct Row {
    std::string text;
    Keys keys;
  };
  // A piece wrapped whole in brackets is an index and may carry a sign: "[+7]" is 7 and "[-0]" is
  // 0. Brackets that follow a name belong to the name, so "a[0]" is one key. The last row is 2^63
  // - 1, the largest index the parser accepts.
  const std::vector<Row> rows = {
      {"", {}},
      {".", {}},
      {"..", {}},
      {".notes..[2].title.", {"notes", ix(2), "title"}},
      {"notes.[3].title", {"notes", ix(3), "title"}},
      {"[+7]", {ix(7)}},
      {"[-0]", {ix(0)}},
      {"a[0]", {"a[0]"}},
      {"a.b c", {"a", "b c"}},
      {"[9223372036854775807]", {ix(9223372036854775807ULL)}},
  };
  for (const auto& row : rows) {
    auto keys = AnyCodingKey::parsePath(row.text);
    // Ends the test before the result is dereferenced; the streamed text tells which row failed.
    ASSERT_TRUE(keys.has_value()) << row.text;
    EXPECT_EQ(*keys, row.keys) << row.text;
  }
}

// Parsing stops at the first piece it can't read and reports that piece without its neighbours:
// "ok.[1]x.[y]" gives "[1]x" although "[y]" is bad too.
TEST(ParsePath, ReportsTheFirstBadPieceAlone) {
  struct Row {
    std::string text;
    PE kind;
    std::string piece;
  };
  // The brackets decide the kind. A piece that opens with "[" and closes with "]" but holds no
  // usable number is EmptyListIndex, even when it holds digits, as 18446744073709551616 (2^64)
  // does. Bad pieces without both brackets, such as "[1" or "7", are InvalidPathElement.
  const std::vector<Row> rows = {
      {"[]", PE::EmptyListIndex, "[]"},
      {"[x]", PE::EmptyListIndex, "[x]"},
      {"[ 1]", PE::EmptyListIndex, "[ 1]"},
      {"[-1]", PE::EmptyListIndex, "[-1]"},
      {"[+]", PE::EmptyListIndex, "[+]"},
      {"[18446744073709551616]", PE::EmptyListIndex, "[18446744073709551616]"},
      // Indexes past the signed range have no integer form: refused as they are read.
      {"[9223372036854775808]", PE::EmptyListIndex, "[9223372036854775808]"},
      {"7", PE::InvalidPathElement, "7"},
      {"_x", PE::InvalidPathElement, "_x"},
      {"[", PE::InvalidPathElement, "["},
      {"[1", PE::InvalidPathElement, "[1"},
      {"\xC3\xA9t\xC3\xA9", PE::InvalidPathElement, "\xC3\xA9t\xC3\xA9"},
      {"notes.1abc.x", PE::InvalidPathElement, "1abc"},
      {"ok.[1]x.[y]", PE::InvalidPathElement, "[1]x"},
  };
  for (const auto& row : rows) {
    auto keys = AnyCodingKey::parsePath(row.text);
    ASSERT_FALSE(keys.has_value()) << row.text;
    EXPECT_EQ(keys.error().kind, row.kind) << row.text;
    EXPECT_EQ(keys.error().errorDescription(), row.piece) << row.text;
  }
}

// The writer puts a dot before each key and a lone dot for no keys. The parser skips the empty
// piece this leaves at the front, so the written text reads back as the same keys.
TEST(StringPath, WritesWhatParsePathReads) {
  const Keys keys = {"notes", ix(3), "title"};
  EXPECT_EQ(stringPath(keys), ".notes.[3].title");
  EXPECT_EQ(stringPath(Keys{}), ".");
  EXPECT_EQ(stringPath(Keys{"a"}), ".a");
  EXPECT_EQ(*AnyCodingKey::parsePath(stringPath(keys)), keys);

  // Only the property of each element reaches the text: all three carry the root's id, yet the
  // result equals the one for plain keys.
  const std::vector<PathElement> elements = {{ObjId::ROOT(), Prop::Key("notes")},
                                             {ObjId::ROOT(), Prop::Index(3)},
                                             {ObjId::ROOT(), Prop::Key("title")}};
  EXPECT_EQ(stringPath(elements), ".notes.[3].title");
  EXPECT_EQ(stringPath(std::vector<PathElement>{}), ".");

  // This is the form in which lookup errors quote paths. Indexes keep their own brackets inside
  // the outer pair, so [3] stays distinct from a name.
  EXPECT_EQ(listForm(keys), "[notes, [3], title]");
  EXPECT_EQ(listForm(Keys{}), "[]");
}

// The kind of a key takes part in equality, so the name "0" and the index 0 are different keys
// although both hold a zero.
TEST(AnyCodingKey, KindsNeverEqualAndHashWithoutAMarker) {
  EXPECT_EQ(ix(5).description(), "[5]");
  EXPECT_EQ(ix(5).debugDescription(), "[5]");
  EXPECT_EQ(AnyCodingKey("notes").description(), "notes");
  EXPECT_EQ(AnyCodingKey::ROOT(), AnyCodingKey(""));
  EXPECT_EQ(AnyCodingKey::ROOT().description(), "");
  EXPECT_NE(AnyCodingKey("0"), ix(0));
  EXPECT_EQ(ix(5).intValue(), 5);
  EXPECT_EQ(AnyCodingKey("a").intValue(), std::nullopt);
  // 2^63 doesn't fit a signed 64-bit integer. index() still builds such a key, while parsePath
  // refuses it, so callers of intValue() must handle nullopt for index keys too.
  EXPECT_EQ(ix(9223372036854775808ULL).intValue(), std::nullopt);
  EXPECT_EQ(AnyCodingKey(PathElement(ObjId::ROOT(), Prop::Index(2))), ix(2));
  EXPECT_EQ(AnyCodingKey(Prop::Key("k")), AnyCodingKey("k"));

  // Exact text equality, not canonical equivalence: "é" precomposed and decomposed differ.
  EXPECT_NE(AnyCodingKey("\xC3\xA9"), AnyCodingKey("e\xCC\x81"));

  // Of five entries three stay: the name "a", the index 1 and the name "1". Equal keys must hash
  // alike for the duplicates to fall away.
  std::unordered_set<AnyCodingKey> set{"a", "a", ix(1), ix(1), "1"};
  EXPECT_EQ(set.size(), 3u);
}

// The messages are compared whole, so any rewording fails here.
TEST(BindingError, Texts) {
  EXPECT_EQ(BindingError::InvalidPath(".a.[x]").errorDescription(),
            "Attempted to bind to an invalid path within the Plait document: .a.[x]");
  EXPECT_EQ(BindingError::NotText().errorDescription(),
            "Path location was not an Plait Text object.");
  EXPECT_EQ(BindingError::NotCounter().errorDescription(),
            "Path location and key or index does not reference a Counter.");
  EXPECT_EQ(BindingError::Unbound().errorDescription(),
            "The object does not yet reference an Plait Text object.");
  // Equality covers the carried path as well as the kind: two InvalidPath errors with different
  // paths differ.
  EXPECT_EQ(BindingError::InvalidPath("a"), BindingError::InvalidPath("a"));
  EXPECT_NE(BindingError::InvalidPath("a"), BindingError::InvalidPath("b"));
  EXPECT_NE(BindingError::NotText(), BindingError::NotCounter());
}

// Equality looks at the text alone. A test that cares which case occurred must compare kind() as
// well, because an equal error doesn't prove an equal case.
TEST(CodingKeyLookupError, EqualByTextWhateverTheCase) {
  using C = CodingKeyLookupError::Case;
  EXPECT_EQ(CodingKeyLookupError(C::SchemaMissing, "x"),
            CodingKeyLookupError(C::IndexOutOfBounds, "x"));
  EXPECT_NE(CodingKeyLookupError(C::SchemaMissing, "x"),
            CodingKeyLookupError(C::SchemaMissing, "y"));
  // The underlying error is kept beside the text, and only the second argument enters the message.
  // std::any_cast by value throws unless the stored type matches exactly, hence a std::string here
  // and not a bare literal.
  const auto doc = CodingKeyLookupError::plaitDocError(std::string("inner"), "boom");
  EXPECT_EQ(doc.kind(), C::PlaitDocError);
  EXPECT_EQ(doc.errorDescription(), "An underlying Plait error: boom");
  EXPECT_EQ(std::any_cast<std::string>(doc.docError()), "inner");
  EXPECT_EQ(doc, CodingKeyLookupError(C::MismatchedSchema, "An underlying Plait error: boom"));
}

// Object values are classified by their object type and scalars by their alternative.
TEST(TypeOfPlaitValue, KindOfEveryValueAndItsText) {
  using K = TypeOfPlaitValue::Kind;
  // The id is arbitrary and shared by the three object rows, which differ in object type alone.
  const ObjId id(std::vector<std::uint8_t>{1, 2});
  struct Row {
    Value value;
    K kind;
    std::string text;
  };
  const std::vector<Row> rows = {
      {Value::Object(id, ObjType::List), K::array, "array"},
      {Value::Object(id, ObjType::Map), K::object, "object"},
      {Value::Object(id, ObjType::Text), K::text, "text"},
      {Value::Scalar(ScalarValue::Bytes({1})), K::bytes, "bytes"},
      {Value::Scalar(ScalarValue::String("s")), K::string, "string"},
      {Value::Scalar(ScalarValue::Uint(1)), K::uint, "uint"},
      {Value::Scalar(ScalarValue::Int(1)), K::int_, "int"},
      {Value::Scalar(ScalarValue::F64(1)), K::double_, "double"},
      {Value::Scalar(ScalarValue::Counter(1)), K::counter, "counter"},
      {Value::Scalar(ScalarValue::Timestamp({1})), K::timestamp, "timestamp"},
      {Value::Scalar(ScalarValue::Boolean(true)), K::bool_, "bool"},
      {Value::Scalar(ScalarValue::Unknown(7, {})), K::unknown, "unknown(7)"},
      {Value::Scalar(ScalarValue::Null()), K::null, "null"},
  };
  for (const auto& row : rows) {
    const auto kind = TypeOfPlaitValue::fromValue(row.value);
    EXPECT_EQ(kind.kind, row.kind) << row.text;
    EXPECT_EQ(kind.description(), row.text);
  }
  // An unknown kind carries its type code, and the code counts in equality: 7 and 8 are different
  // kinds, and neither equals a kind without a code.
  const auto u7 = TypeOfPlaitValue::unknown(7);
  EXPECT_EQ(u7, TypeOfPlaitValue::unknown(7));
  EXPECT_NE(u7, TypeOfPlaitValue::unknown(8));
  EXPECT_NE(u7, TypeOfPlaitValue{K::null});
  // unknown(7) is given twice, so five entries leave four: unknown 7, unknown 8, int and uint.
  std::unordered_set<TypeOfPlaitValue> set{
      u7, TypeOfPlaitValue::unknown(7), TypeOfPlaitValue::unknown(8), {K::int_}, {K::uint}};
  EXPECT_EQ(set.size(), 4u);
}

TEST(CodingError, NamesTypesAndDescribesEachAlternative) {
  EXPECT_EQ(codingTypeName<std::int8_t>(), "Int8");
  // Int and std::int64_t have different names, so they must be distinct C++ types; making one an
  // alias of the other would break one of these two lines.
  EXPECT_EQ(codingTypeName<Int>(), "Int");
  EXPECT_EQ(codingTypeName<std::int64_t>(), "Int64");
  EXPECT_EQ(codingTypeName<UInt>(), "UInt");
  EXPECT_EQ(codingTypeName<Url>(), "URL");
  // Names are composed from the inside out: bool gives Bool, the optional wraps it as
  // Optional<Bool>, and the vector wraps that as Array.
  EXPECT_EQ(codingTypeName<std::vector<std::optional<bool>>>(), "Array<Optional<Bool>>");

  // For a decoding error the description is the message from its context, not a text built from
  // the key.
  const CodingError decoding = DecodingError::keyNotFound(
      AnyCodingKey("k"), {{"a"}, "No value associated with key k (\"k\")."});
  EXPECT_EQ(decoding.description(), "No value associated with key k (\"k\").");
  // get() hands out a pointer, so it is checked before the key is read through it.
  ASSERT_NE(decoding.get<DecodingError>(), nullptr);
  EXPECT_EQ(decoding.get<DecodingError>()->key, AnyCodingKey("k"));
  // Binding and parse errors pass their own texts through unchanged.
  EXPECT_EQ(CodingError(BindingError::NotText()).description(),
            "Path location was not an Plait Text object.");
  EXPECT_EQ(CodingError(PathParseError{PathParseError::Case::EmptyListIndex, "[]"}).description(),
            "[]");
}

}  // namespace
}  // namespace inkslate::plait
