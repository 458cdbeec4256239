// Decoding values out of documents: the decoder's container requests, the keyed, single-value
// and unkeyed containers with every message and the coding path it names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plait/coding/retrieve_object_id.h"
#include "tests/plait/coding_support.h"

namespace inkslate::plait {
namespace {

using testing::path;
using K = DecodingError::Case;

AnyCodingKey ix(std::uint64_t i) { return AnyCodingKey::index(i); }

// What a decoding failure says: its case, type or key, path and description.
struct Failure {
  K kind;
  // For keyNotFound this holds the description of the missing key, since that case is about a key
  // and not a type.
  std::string type;
  std::vector<AnyCodingKey> codingPath;
  std::string text;
  friend bool operator==(const Failure&, const Failure&) = default;
  // GoogleTest prints both sides of a failed comparison through this operator, so a mismatch shows
  // the path and text and not raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return os << static_cast<int>(f.kind) << " " << f.type << " " << listForm(f.codingPath) << " "
              << f.text;
  }
};

// Flattens a result into a Failure, so that one EXPECT_EQ checks case, type or key, path and text
// together. A success or an error of another class also yields a Failure, with a text that no
// expectation uses. Both carry dataCorrupted as their kind, so a test that compares only the kind
// must not expect dataCorrupted: it would pass on a success.
template <class R>
Failure decodingFailure(const R& r) {
  if (r) return {K::dataCorrupted, "", {}, "succeeded"};
  const auto* e = r.error().template get<DecodingError>();
  if (!e) return {K::dataCorrupted, "", {}, "not a decoding error: " + r.error().description()};
  return {e->kind,
          e->kind == K::keyNotFound ? e->key.value_or(AnyCodingKey("")).description() : e->type,
          e->context.codingPath, e->context.debugDescription};
}

// Gives each test its own document with an empty map "m" and an empty list "l" under the root. The
// order of the members matters: m and l are created through doc, so doc has to be declared before
// them.
class Decoding : public ::testing::Test {
 protected:
  std::shared_ptr<Document> doc = std::make_shared<Document>();
  const ObjId& root = ObjId::ROOT();
  ObjId m = *doc->putObject(root, "m", ObjType::Map);
  ObjId l = *doc->putObject(root, "l", ObjType::List);

  // Builds a new decoder state at the given path with empty user info, so no position or key list
  // carries over from one container to the next.
  PlaitDecoderImpl state(std::vector<AnyCodingKey> p) {
    return PlaitDecoderImpl(doc, std::make_shared<const CodingUserInfo>(), std::move(p));
  }
  // This helper and the two like it dereference the result unchecked, so they suit only paths
  // whose container can be made. Tests that expect a refusal call state() and look at the result
  // themselves.
  PlaitKeyedDecodingContainer keyed() { return *state(path({"m"})).container(); }
  PlaitSingleValueDecodingContainer single(std::vector<AnyCodingKey> p) {
    return *state(std::move(p)).singleValueContainer();
  }
  PlaitUnkeyedDecodingContainer unkeyed() { return *state(path({"l"})).unkeyedContainer(); }
  // ASSERT_TRUE needs a function returning void and leaves only this helper: after a failed write
  // the test is marked as failed but runs on.
  void entry(const std::string& key, ScalarValue v) { ASSERT_TRUE(doc->put(m, key, v)); }
  // Inserting at the current length appends, so elements take indexes 0, 1, 2 in the order of the
  // calls.
  void element(ScalarValue v) { ASSERT_TRUE(doc->insert(l, doc->length(l), v)); }
};

TEST_F(Decoding, ContainerRequestsCheckTheObjectsKind) {
  // The resolution refuses an object of the other kind before the request looks at it.
  auto overList = state(path({"l"})).container();
  ASSERT_FALSE(overList);
  EXPECT_EQ(overList.error().description(),
            "Container at [l] is a List container, not the object container that we expected.");
  auto overMap = state(path({"m"})).unkeyedContainer();
  ASSERT_FALSE(overMap);
  EXPECT_EQ(overMap.error().description(),
            "Container at [m] is a Map container, not the List container that we expected.");
  // An empty list is a valid container with count 0, not a lookup failure.
  EXPECT_EQ(state(path({"l"})).unkeyedContainer()->count(), 0);
  // Nothing is created on the way, and paths fail as lookups.
  auto missing = state(path({"gone", "x"})).container();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(),
            "Nothing in schema exists at [gone] - look u returns nil");
  auto empty = state({}).singleValueContainer();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().description(), "An empty path refers to ROOT and is always a map.");
  // The two keys are "m" and "l" from the fixture; a lookup that created its path would have added
  // "gone".
  EXPECT_EQ(doc->keys(root).size(), 2u);
}

TEST_F(Decoding, SingleValueSetUp) {
  const ObjId t = *doc->putObject(m, "t", ObjType::Text);
  ASSERT_TRUE(doc->spliceText(t, 0, 0, std::string("words")));
  auto text = single(path({"m", "t"}));
  // For a text object the container holds the content as a string scalar, while objectId() still
  // names the text object. That is why decoding a String works here, although the keyed and
  // unkeyed containers refuse it.
  EXPECT_EQ(text.value(), Value::Scalar(ScalarValue::String("words")));
  EXPECT_EQ(text.objectId(), t);
  EXPECT_FALSE(text.decodeNil());
  EXPECT_EQ(*text.decode<std::string>(), "words");
  // When only the last key is missing, the container can still be made. It reads as nil, and its
  // objectId() falls back to the map that would hold the key, here m.
  auto missing = single(path({"m", "missing"}));
  EXPECT_TRUE(missing.decodeNil());
  EXPECT_EQ(missing.objectId(), m);
  EXPECT_EQ(decodingFailure(missing.decode<std::string>()),
            (Failure{K::typeMismatch, "String", path({"m", "missing"}),
                     "Expected to decode String but found null instead."}));
  EXPECT_EQ(single(path({"m"})).value(), Value::Object(m, ObjType::Map));
}

TEST_F(Decoding, KeyedConversionsAndTexts) {
  entry("bool", ScalarValue::Boolean(true));
  entry("neg", ScalarValue::Int(-7));
  entry("u7", ScalarValue::Uint(7));
  entry("u200", ScalarValue::Uint(200));
  // 2^63 is 9223372036854775808, one more than the largest Int64, so it fits UInt64 only.
  entry("big", ScalarValue::Uint(std::uint64_t{1} << 63));
  entry("f", ScalarValue::F64(2.5));
  entry("huge", ScalarValue::F64(1e300));
  entry("counter", ScalarValue::Counter(3));
  entry("nil", ScalarValue::Null());
  // 2^53 + 1 is the first positive integer a double cannot hold. It lies halfway between two
  // doubles and rounds to the even one, 2^53.
  entry("i2p53", ScalarValue::Int((std::int64_t{1} << 53) + 1));
  auto c = keyed();
  EXPECT_EQ(*c.decode<bool>("bool"), true);
  EXPECT_EQ(*c.decode<double>("neg"), -7.0);
  EXPECT_EQ(*c.decode<float>("f"), 2.5f);
  EXPECT_EQ(*c.decode<std::uint8_t>("u200"), 200);
  // Integer targets accept either signedness as long as the value fits: the Uint 7 goes into an
  // Int8 here, and the Uint 200 fails below because an Int8 ends at 127.
  EXPECT_EQ(*c.decode<std::int8_t>("u7"), 7);
  EXPECT_EQ(*c.decode<Int>("neg"), Int{-7});
  EXPECT_EQ(*c.decode<UInt>("u7"), UInt{7});
  EXPECT_EQ(*c.decode<double>("i2p53"), 9007199254740992.0);  // the nearest double
  EXPECT_TRUE(*c.decodeNil("nil"));
  EXPECT_FALSE(*c.decodeNil("bool"));

  // For plain types the path ends with the key itself. The special types in the next test stop at
  // the container's path instead.
  const auto mismatch = [](std::string type, std::string key, std::string found) {
    return Failure{K::typeMismatch, type, path({"m", key}),
                   "Expected to decode " + type + " but found " + found + " instead."};
  };
  // A signed integer converts to Double, as "neg" shows, but an unsigned one is a type mismatch
  // even for a value as small as 7.
  EXPECT_EQ(decodingFailure(c.decode<double>("u7")),
            mismatch("Double", "u7", "ScalarValue<UInt(7)>"));
  // A floating-point number is not truncated to an integer; 2.5 is a mismatch of types, not a
  // number that does not fit.
  EXPECT_EQ(decodingFailure(c.decode<std::int64_t>("f")),
            mismatch("Int64", "f", "ScalarValue<Double(2.5)>"));
  EXPECT_EQ(decodingFailure(c.decode<Int>("counter")),
            mismatch("Int", "counter", "ScalarValue<Counter(3)>"));
  EXPECT_EQ(decodingFailure(c.decode<bool>("nil")), mismatch("Bool", "nil", "ScalarValue<Null()>"));
  EXPECT_EQ(decodingFailure(c.decode<std::string>("bool")),
            mismatch("String", "bool", "ScalarValue<Boolean(true)>"));

  // Numbers that do not fit are data errors, never a stop.
  const auto corrupted = [](std::string key, std::string number, std::string type) {
    // The type stays empty because a dataCorrupted error is described by its text and path; the
    // target type appears only inside the text.
    return Failure{K::dataCorrupted, "", path({"m", key}),
                   "Parsed Plait number <" + number + "> does not fit in " + type + "."};
  };
  EXPECT_EQ(decodingFailure(c.decode<std::uint8_t>("neg")), corrupted("neg", "-7", "UInt8"));
  EXPECT_EQ(decodingFailure(c.decode<std::int8_t>("u200")), corrupted("u200", "200", "Int8"));
  EXPECT_EQ(decodingFailure(c.decode<std::int64_t>("big")),
            corrupted("big", "9223372036854775808", "Int64"));
  EXPECT_EQ(decodingFailure(c.decode<UInt>("neg")), corrupted("neg", "-7", "UInt"));
  // The largest Float is about 3.4e38. The keyed container refuses 1e300, where the single-value
  // container gives infinity.
  EXPECT_EQ(decodingFailure(c.decode<float>("huge")), corrupted("huge", "1e+300", "Float"));

  // The path names the container that was searched, and the missing key is carried separately, so
  // "absent" does not appear in the path.
  EXPECT_EQ(decodingFailure(c.decode<bool>("absent")),
            (Failure{K::keyNotFound, "absent", path({"m"}),
                     "No value associated with key absent (\"absent\")."}));
  EXPECT_EQ(decodingFailure(c.decodeNil("absent")),
            (Failure{K::keyNotFound, "absent", path({"m"}),
                     "No value associated with key absent (\"absent\")."}));
}

TEST_F(Decoding, KeyedSpecialTypes) {
  const ObjId t = *doc->putObject(m, "text", ObjType::Text);
  ASSERT_TRUE(doc->spliceText(t, 0, 0, std::string("hi")));
  entry("date", ScalarValue::Timestamp(Date{12}));
  entry("data", ScalarValue::Bytes({1, 2}));
  entry("counter", ScalarValue::Counter(4));
  entry("url", ScalarValue::String("https://example.com/x"));
  entry("bad url", ScalarValue::String("not an address"));
  entry("int", ScalarValue::Int(1));
  auto c = keyed();
  EXPECT_EQ(*c.decode<Date>("date"), Date{12});
  EXPECT_EQ(*c.decode<Data>("data"), (Data{{1, 2}}));
  EXPECT_EQ(c.decode<Url>("url")->absoluteString(), "https://example.com/x");
  auto counter = c.decode<Counter>("counter");
  ASSERT_TRUE(counter);
  EXPECT_TRUE(counter->isBound());
  EXPECT_EQ(counter->value(), 4);
  // The counter is bound to its place in the document, so the increment is written through: 4 + 2
  // is read back from the map as 6.
  counter->increment(2);
  EXPECT_EQ(*doc->get(m, "counter"), Value::Scalar(ScalarValue::Counter(6)));
  auto text = c.decode<PlaitText>("text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value(), "hi");

  const std::string intText = "ScalarValue<Int(1)>";
  // Failures of the special types carry the container's path without the key, so these
  // expectations have [m] where plain types have [m, int].
  const auto special = [&](std::string type, std::string tail) {
    return Failure{K::typeMismatch, type, path({"m"}),
                   "Expected to decode " + type + " from " + intText + tail};
  };
  EXPECT_EQ(decodingFailure(c.decode<Date>("int")),
            special("Date", ", but it wasn't a `.timestamp`."));
  EXPECT_EQ(decodingFailure(c.decode<Data>("int")), special("Data", ", but it wasn't a `.data`."));
  EXPECT_EQ(decodingFailure(c.decode<Counter>("int")),
            special("Counter", ", but it wasn't a `.counter`."));
  EXPECT_EQ(decodingFailure(c.decode<PlaitText>("int")),
            special("PlaitText", ", but it wasn't a `.text` object."));
  EXPECT_EQ(decodingFailure(c.decode<Url>("int")), special("URL", ", but it wasn't a `URL` type."));
  // A string that does not parse as a URL gives the same case and wording as a value of a wrong
  // kind; only the quoted value differs.
  EXPECT_EQ(decodingFailure(c.decode<Url>("bad url")),
            (Failure{K::typeMismatch, "URL", path({"m"}),
                     "Expected to decode URL from ScalarValue<String(not an address)>, but it "
                     "wasn't a `URL` type."}));
  // Unlike the single-value container, the keyed one does not turn a text object into a String;
  // such a field has to be decoded as PlaitText.
  EXPECT_EQ(decodingFailure(c.decode<std::string>("text")),
            (Failure{K::typeMismatch, "String", path({"m", "text"}),
                     "Expected to decode String but found Object<" + t.debugDescription() +
                         ", Text> instead."}));
}

TEST_F(Decoding, KeyedSnapshotAndOptionals) {
  entry("a", ScalarValue::Int(1));
  entry("n", ScalarValue::Null());
  // The container fixes its list of keys here, while values are read from the document at the time
  // of each decode. The two edits that follow make the list and the document disagree in both
  // directions.
  auto c = keyed();
  entry("later", ScalarValue::Int(2));
  ASSERT_TRUE(doc->delete_(m, "a"));
  EXPECT_EQ(c.allKeys(), path({"a", "n"}));
  EXPECT_FALSE(c.contains("later"));
  // decode() goes straight to the document and finds the new entry. decodeIfPresent() asks the key
  // list first, so the same key counts as absent and gives nullopt without an error.
  EXPECT_EQ(*c.decode<std::int64_t>("later"), 2);
  EXPECT_EQ(*c.decodeIfPresent<std::int64_t>("later"), std::nullopt);
  EXPECT_EQ(*c.decodeIfPresent<std::int64_t>("n"), std::nullopt);
  EXPECT_TRUE(c.contains("a"));
  // The opposite case: "a" is still in the key list, so decodeIfPresent() goes on to the lookup,
  // which fails because the entry has been deleted. A stale key gives an error, not nullopt.
  EXPECT_EQ(decodingFailure(c.decodeIfPresent<std::int64_t>("a")).kind, K::keyNotFound);
  // Canonically equivalent key texts count as contained.
  entry("\xC3\xA9", ScalarValue::Int(3));
  // The stored key is the single code point U+00E9, the one asked for is "e" followed by the
  // combining accent U+0301. A new container is needed, since the key list of c is older than this
  // entry.
  EXPECT_TRUE(keyed().contains("e\xCC\x81"));
  // The key is ignored: the super decoder stands at the container's own path, with no "x"
  // appended.
  EXPECT_EQ(c.superDecoder("x").codingPath(), path({"m"}));
}

TEST_F(Decoding, SingleValueIsStrict) {
  entry("i", ScalarValue::Int(1));
  entry("u", ScalarValue::Uint(5));
  entry("huge", ScalarValue::F64(1e300));
  entry("i300", ScalarValue::Int(300));
  entry("ts", ScalarValue::Timestamp(Date{3}));
  entry("counter", ScalarValue::Counter(2));
  // These messages name only the kind of the stored value, such as "int", where the keyed
  // container quotes the whole value.
  const auto mismatch = [](std::string type, std::string key, std::string kind) {
    return Failure{K::typeMismatch, type, path({"m", key}),
                   "Expected to decode " + type + " but found " + kind + " instead."};
  };
  // The same Int to Double conversion succeeds in the keyed container. Here an Int also does not
  // serve as a UInt, nor a Uint as an Int, even when the number would fit.
  EXPECT_EQ(decodingFailure(single(path({"m", "i"})).decode<double>()),
            mismatch("Double", "i", "int"));
  EXPECT_EQ(decodingFailure(single(path({"m", "u"})).decode<Int>()), mismatch("Int", "u", "uint"));
  EXPECT_EQ(decodingFailure(single(path({"m", "i"})).decode<UInt>()), mismatch("UInt", "i", "int"));
  EXPECT_EQ(decodingFailure(single(path({"m", "ts"})).decode<std::int64_t>()),
            mismatch("Int64", "ts", "timestamp"));
  EXPECT_EQ(decodingFailure(single(path({"m"})).decode<bool>()),
            (Failure{K::typeMismatch, "Bool", path({"m"}),
                     "Expected to decode Bool but found object instead."}));
  // Narrowing to Float has no range check in this container: 1e300 becomes infinity and no error
  // is reported.
  EXPECT_EQ(*single(path({"m", "huge"})).decode<float>(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*single(path({"m", "huge"})).decode<double>(), 1e300);
  EXPECT_EQ(*single(path({"m", "u"})).decode<std::uint8_t>(), 5);
  // Narrowing within one signedness is allowed but checked: 300 is above 127, so the failure is
  // dataCorrupted and not a type mismatch.
  EXPECT_EQ(decodingFailure(single(path({"m", "i300"})).decode<std::int8_t>()),
            (Failure{K::dataCorrupted, "", path({"m", "i300"}),
                     "Parsed Plait number <300> does not fit in Int8."}));
  EXPECT_EQ(*single(path({"m", "ts"})).decode<Date>(), Date{3});

  auto counter = single(path({"m", "counter"})).decode<Counter>();
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->value(), 2);
  // Here the path includes the last key, because the container stands at the value itself; the
  // keyed container reports [m] for the same failure.
  EXPECT_EQ(
      decodingFailure(single(path({"m", "i"})).decode<Counter>()),
      (Failure{
          K::typeMismatch, "Counter", path({"m", "i"}),
          "Expected to decode Counter from ScalarValue<Int(1)>, but it wasn't a `.counter`."}));
  // An object of another kind is a type mismatch, while a scalar string gets as far as the binding
  // and fails with the binding's own error.
  EXPECT_EQ(decodingFailure(single(path({"m"})).decode<PlaitText>()),
            (Failure{K::typeMismatch, "PlaitText", path({"m"}),
                     "Expected to decode PlaitText from Object<" + m.debugDescription() +
                         ", Map>, but it wasn't `.text`."}));
  EXPECT_EQ(
      decodingFailure(single(path({"m", "i"})).decode<Date>()),
      (Failure{K::typeMismatch, "Date", path({"m", "i"}),
               "Expected to decode Date from ScalarValue<Int(1)>, but it wasn't a `.timestamp`."}));
  EXPECT_EQ(
      decodingFailure(single(path({"m", "i"})).decode<Data>()),
      (Failure{K::typeMismatch, "Data", path({"m", "i"}),
               "Expected to decode Data from ScalarValue<Int(1)>, but it wasn't a `.data`."}));
  // A plain string is no text object: binding refuses it.
  entry("s", ScalarValue::String("x"));
  auto notText = single(path({"m", "s"})).decode<PlaitText>();
  ASSERT_FALSE(notText);
  EXPECT_EQ(notText.error().description(), "Path location was not an Plait Text object.");
  // A list type decodes through an unkeyed container at the same path.
  element(ScalarValue::Int(4));
  EXPECT_EQ(*single(path({"l"})).decode<std::vector<std::int64_t>>(), std::vector<std::int64_t>{4});
}

TEST_F(Decoding, UnkeyedWalksItsList) {
  element(ScalarValue::Null());
  element(ScalarValue::Int(5));
  auto u = unkeyed();
  EXPECT_EQ(u.count(), 2);
  // decodeNil() moves on only when it finds a null. Here the index goes from 0 to 1; the next call
  // finds 5, returns false and stays, so the value can still be decoded.
  EXPECT_TRUE(*u.decodeNil());
  EXPECT_EQ(u.currentIndex(), 1);
  EXPECT_FALSE(*u.decodeNil());
  EXPECT_EQ(u.currentIndex(), 1);
  // A failed decode leaves the index where it was, so the caller may try another type: the Int64
  // below reads the same element.
  EXPECT_EQ(decodingFailure(u.decode<double>()),
            (Failure{K::typeMismatch, "Double", path({"l", ix(1)}),
                     "Expected to decode Double but found ScalarValue<Int(5)> instead."}));
  EXPECT_EQ(*u.decode<std::int64_t>(), 5);
  EXPECT_TRUE(u.isAtEnd());
  // At the end the path consists of the index alone, [2], without the "l" in front that a mismatch
  // on an element has.
  EXPECT_EQ(decodingFailure(u.decode<bool>()),
            (Failure{K::valueNotFound, "Bool", path({ix(2)}), "Unkeyed container is at end."}));
  // decodeNil() has no target type to name, so the error gives "Never".
  EXPECT_EQ(decodingFailure(u.decodeNil()),
            (Failure{K::valueNotFound, "Never", path({ix(2)}), "Unkeyed container is at end."}));
}

TEST_F(Decoding, UnkeyedConversionsAndTexts) {
  element(ScalarValue::String("s"));
  element(ScalarValue::Int(7));
  element(ScalarValue::Uint(7));
  element(ScalarValue::F64(0.1));
  element(ScalarValue::F64(1e300));
  element(ScalarValue::Int(-1));
  auto u = unkeyed();
  EXPECT_EQ(decodingFailure(u.decode<bool>()),
            (Failure{K::typeMismatch, "Bool", path({"l", ix(0)}),
                     "Expected to decode Bool but found ScalarValue<String(s)> instead."}));
  EXPECT_EQ(*u.decode<std::string>(), "s");
  EXPECT_EQ(*u.decode<std::uint8_t>(), 7);
  EXPECT_EQ(*u.decode<std::int8_t>(), 7);
  // Loss of precision is accepted: the double 0.1 is rounded to the nearest float. Only a value
  // outside the range of Float is refused, as the next element shows.
  EXPECT_EQ(*u.decode<float>(), 0.1f);
  // This container words a float overflow differently from the keyed one, with "floating point
  // value" instead of "number". The failure leaves the index at 4, so the same element then
  // decodes as a Double.
  EXPECT_EQ(decodingFailure(u.decode<float>()),
            (Failure{K::dataCorrupted, "", path({"l", ix(4)}),
                     "Parsed Plait floating point value <1e+300> does not fit in Float."}));
  EXPECT_EQ(*u.decode<double>(), 1e300);
  EXPECT_EQ(decodingFailure(u.decode<std::uint32_t>()),
            (Failure{K::dataCorrupted, "", path({"l", ix(5)}),
                     "Parsed Plait number <-1> does not fit in UInt32."}));
  // The refused UInt32 did not consume the -1, and the Int16 below takes it.
  EXPECT_EQ(u.currentIndex(), 5);
  EXPECT_EQ(*u.decode<std::int16_t>(), -1);
}

TEST_F(Decoding, UnkeyedSpecialTypes) {
  // The text takes index 0 of the empty list, and the four elements appended next stand at 1 to 4.
  const ObjId t = *doc->insertObject(l, 0, ObjType::Text);
  element(ScalarValue::String("not an address"));
  element(ScalarValue::String("https://example.com"));
  element(ScalarValue::Counter(8));
  element(ScalarValue::Int(1));
  auto u = unkeyed();
  // A text object is not a String here either. The refusal keeps the index at 0, so the PlaitText
  // decode that follows gets the same element.
  EXPECT_EQ(decodingFailure(u.decode<std::string>()).kind, K::typeMismatch);
  auto text = u.decode<PlaitText>();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text->objId(), t);
  // As in the keyed container, failures of the special types name the container's path, [l], and
  // leave out the index.
  EXPECT_EQ(
      decodingFailure(u.decode<PlaitText>()),
      (Failure{
          K::typeMismatch, "PlaitText", path({"l"}),
          "Expected to decode PlaitText from ScalarValue<String(not an address)>, but it wasn't a "
          "`.text` object."}));
  EXPECT_EQ(decodingFailure(u.decode<Url>()),
            (Failure{K::typeMismatch, "URL", path({"l"}),
                     "Expected to decode URL from ScalarValue<String(not an address)>, but it "
                     "wasn't a `URL` type."}));
  // Two refusals in a row, as a text and as a URL, have not moved past the string at index 1.
  EXPECT_EQ(u.currentIndex(), 1);
  EXPECT_EQ(*u.decode<std::string>(), "not an address");
  EXPECT_EQ(u.decode<Url>()->absoluteString(), "https://example.com");
  auto counter = u.decode<Counter>();
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->value(), 8);
  EXPECT_EQ(
      decodingFailure(u.decode<Counter>()),
      (Failure{
          K::typeMismatch, "Counter", path({"l"}),
          "Expected to decode Counter from ScalarValue<Int(1)>, but it wasn't a `.counter`."}));
  // The failed Counter decode left the index at 4, so the Date and the Data both meet the same
  // Int(1).
  EXPECT_EQ(decodingFailure(u.decode<Date>()).text,
            "Expected to decode Date from ScalarValue<Int(1)>, but it wasn't a `.timestamp`.");
  EXPECT_EQ(decodingFailure(u.decode<Data>()).text,
            "Expected to decode Data from ScalarValue<Int(1)>, but it wasn't a `.data`.");
}

TEST_F(Decoding, UnkeyedChildrenAndShrinkingLists) {
  const ObjId first = *doc->insertObject(l, 0, ObjType::Map);
  ASSERT_TRUE(doc->put(first, "a", ScalarValue::Int(1)));
  element(ScalarValue::Int(2));
  auto u = unkeyed();
  // Asking for the nested container already consumes the element: the index is 1 before anything
  // has been read from the nested map.
  auto nested = u.nestedContainer();
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->codingPath(), path({"l", ix(0)}));
  EXPECT_EQ(u.currentIndex(), 1);
  EXPECT_EQ(u.superDecoder().codingPath(), path({"l"}));
  // Removes the element at which u now stands, leaving a list of one with the index at 1.
  ASSERT_TRUE(doc->delete_(l, std::uint64_t{1}));
  // The failure differs from the ordinary end of a list: the text speaks of a nested keyed
  // container, although an Int64 was asked for, and the path is [l] and not the bare index.
  EXPECT_EQ(decodingFailure(u.decode<std::int64_t>()),
            (Failure{K::valueNotFound, "Int64", path({"l"}),
                     "Cannot get nested keyed container -- unkeyed container is at end."}));
  // A record type past the end is not checked here: its own lookup fails.
  auto past = u.decode<std::map<std::string, std::int64_t>>();
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().description(),
            "Nothing in schema exists at [l, [1]] - look u returns nil");
}

TEST_F(Decoding, TextsAtTheRootAndAtAPath) {
  // A text field of a structure decodes on its own at its own path.
  const ObjId field = *doc->putObject(m, "bio", ObjType::Text);
  ASSERT_TRUE(doc->updateText(field, "hello"));
  PlaitDecoder decoder(doc);
  auto bio = decoder.decode<PlaitText>(path({"m", "bio"}));
  ASSERT_TRUE(bio) << bio.error().description();
  EXPECT_EQ(bio->value(), "hello");
  EXPECT_EQ(bio->objId(), field);

  PlaitEncoder encoder(doc, SchemaStrategy::createWhenNeeded, false, LogVerbosity::errorOnly);
  // Encoding at the root removes the keys it did not write, so "m" and "l" are gone after this
  // line. The checks on "bio" have to come before it.
  ASSERT_TRUE(encoder.encode(PlaitText("root text")));
  // createWhenNeeded makes the maps "a" and "b" on the way, and the text is stored under "value"
  // in "b". Given a path, the encode leaves the root's own "value" alone.
  ASSERT_TRUE(encoder.encode(PlaitText("deep text"), path({"a", "b"})));
  // The root is a map: its text is the one under "value".
  EXPECT_EQ(decoder.decode<PlaitText>()->value(), "root text");
  // At a path the text is the object at the path itself, bound to it.
  auto deep = decoder.decode<PlaitText>(path({"a", "b", "value"}));
  ASSERT_TRUE(deep) << deep.error().description();
  EXPECT_EQ(deep->value(), "deep text");
  EXPECT_TRUE(deep->isBound());
  // The object at [a, b] is a map, and away from the root the decoder does not look under its
  // "value" key, so the caller has to name that key in the path.
  EXPECT_EQ(decodingFailure(decoder.decode<PlaitText>(path({"a", "b"}))).type, "PlaitText");
}

}  // namespace
}  // namespace inkslate::plait
