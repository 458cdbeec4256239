// Encoding values into documents: the scalar table, refusals, cautious writes, counters, bound
// text, the cleanup after an encode, nested containers and the encoder's log.
#include <gtest/gtest.h>

#include <limits>

#include "plait/coding/retrieve_object_id.h"
#include "plait/log.h"
#include "tests/plait/coding_model.h"
#include "tests/plait/coding_shapes.h"

namespace inkslate::plait {

// A structure with fields a and b (and c when present).
struct Fields {
  std::int64_t a = 0;
  std::string b;
  std::optional<bool> c;
};
template <>
struct Coding<Fields> {
  static CodingResult<void> encode(const Fields& v, Encoder& e) {
    auto c = e.container();
    PLAIT_CODING_TRY(c.encode(v.a, "a"));
    PLAIT_CODING_TRY(c.encode(v.b, "b"));
    return c.encodeIfPresent(v.c, "c");
  }
  static CodingResult<Fields> decode(const Decoder& d) {
    auto c = d.container();
    if (!c) return strata::unexpected(c.error());
    Fields out;
    auto a = c->decode<std::int64_t>("a");
    if (!a) return strata::unexpected(a.error());
    auto b = c->decode<std::string>("b");
    if (!b) return strata::unexpected(b.error());
    auto cc = c->decodeIfPresent<bool>("c");
    if (!cc) return strata::unexpected(cc.error());
    return Fields{*a, *b, *cc};
  }
};

// A map holding a list under "cells", written through a nested container.
struct Row {
  std::vector<std::int64_t> cells;
};
template <>
struct Coding<Row> {
  static CodingResult<void> encode(const Row& v, Encoder& e) {
    auto cells = e.container().nestedUnkeyedContainer("cells");
    for (auto cell : v.cells) PLAIT_CODING_TRY(cells.encode(cell));
    return {};
  }
};

// Writes through nested containers of its own: a list and a map nested in the top map, a map
// nested in that map, and rows (maps in a list, each with a nested list).
struct Nested {
  std::vector<std::int64_t> numbers;
  std::vector<std::string> names;
  std::vector<Row> rows;
};
template <>
struct Coding<Nested> {
  static CodingResult<void> encode(const Nested& v, Encoder& e) {
    auto top = e.container();
    auto numbers = top.nestedUnkeyedContainer("numbers");
    for (auto n : v.numbers) PLAIT_CODING_TRY(numbers.encode(n));
    auto names = top.nestedContainer("inner").nestedContainer("names");
    for (const auto& n : v.names) PLAIT_CODING_TRY(names.encode(true, n));
    auto rows = top.nestedUnkeyedContainer("rows");
    for (const auto& row : v.rows) PLAIT_CODING_TRY(rows.encode(row));
    return top.encode(std::string("end"), "tail");
  }
};

// A list whose one element is a map written through the list's nested container.
struct ListOfNestedMap {};
template <>
struct Coding<ListOfNestedMap> {
  static CodingResult<void> encode(const ListOfNestedMap&, Encoder& e) {
    auto list = e.unkeyedContainer();
    auto map = list.nestedContainer();
    PLAIT_CODING_TRY(map.encode(std::int64_t{1}, "x"));
    return map.nestedUnkeyedContainer("inner").encode(std::int64_t{2});
  }
};

// A list of two maps, each written through a nested container of the list.
struct TwoMaps {};
template <>
struct Coding<TwoMaps> {
  static CodingResult<void> encode(const TwoMaps&, Encoder& e) {
    auto list = e.unkeyedContainer();
    PLAIT_CODING_TRY(list.nestedContainer().encode(std::int64_t{1}, "a"));
    return list.nestedContainer().encode(std::int64_t{2}, "b");
  }
};

// Writes two single values through one state.
struct Twice {};
template <>
struct Coding<Twice> {
  static CodingResult<void> encode(const Twice&, Encoder& e) {
    PLAIT_CODING_TRY(e.singleValueContainer().encode(std::int64_t{1}));
    return e.singleValueContainer().encode(std::int64_t{2});
  }
};

// Fails after writing its first field.
struct Halfway {};
template <>
struct Coding<Halfway> {
  static CodingResult<void> encode(const Halfway&, Encoder& e) {
    auto c = e.container();
    PLAIT_CODING_TRY(c.encode(std::int64_t{1}, "first"));
    return c.encode(std::numeric_limits<double>::quiet_NaN(), "second");
  }
};

// Two keyed containers of one state, as a value and the value it extends write.
struct Extended {};
template <>
struct Coding<Extended> {
  static CodingResult<void> encode(const Extended&, Encoder& e) {
    PLAIT_CODING_TRY(e.container().encode(std::int64_t{1}, "base"));
    return e.container().encode(std::int64_t{2}, "own");
  }
};

// Encodes a field through the super encoder of its container.
struct ThroughSuper {};
template <>
struct Coding<ThroughSuper> {
  static CodingResult<void> encode(const ThroughSuper&, Encoder& e) {
    auto c = e.container();
    return c.superEncoder("ignored").container().encode(std::string("here"), "s");
  }
};

namespace {

using testing::failure;
using testing::path;
using testing::render;
using S = SchemaStrategy;

class Encoding : public ::testing::Test {
 protected:
  std::shared_ptr<Document> doc = std::make_shared<Document>();
  const ObjId& root = ObjId::ROOT();

  PlaitEncoder encoder(bool cautious = false, S s = S::createWhenNeeded) {
    return PlaitEncoder(doc, s, cautious, LogVerbosity::errorOnly);
  }
  template <class T>
  std::string encodeAt(const T& v, std::initializer_list<AnyCodingKey> keys,
                       bool cautious = false) {
    return failure(encoder(cautious).encode(v, path(keys)));
  }
  std::optional<Value> at(const std::string& key) { return *doc->get(root, key); }
  Value scalar(ScalarValue s) { return Value::Scalar(std::move(s)); }
};

TEST_F(Encoding, EachScalarMemberBecomesItsScalar) {
  auto c = PlaitEncoderImpl::makeRoot(doc, {}, {})->container();
  ASSERT_EQ(failure(c.encode(true, "bool")), "ok");
  ASSERT_EQ(failure(c.encode(std::string("s"), "string")), "ok");
  ASSERT_EQ(failure(c.encode(0.25, "double")), "ok");
  ASSERT_EQ(failure(c.encode(1.5f, "float")), "ok");
  ASSERT_EQ(failure(c.encode(std::int8_t{-1}, "i8")), "ok");
  ASSERT_EQ(failure(c.encode(std::int16_t{-300}, "i16")), "ok");
  ASSERT_EQ(failure(c.encode(std::int32_t{-70000}, "i32")), "ok");
  ASSERT_EQ(failure(c.encode(std::numeric_limits<std::int64_t>::min(), "i64")), "ok");
  ASSERT_EQ(failure(c.encode(Int{-5}, "int")), "ok");
  ASSERT_EQ(failure(c.encode(std::uint8_t{255}, "u8")), "ok");
  ASSERT_EQ(failure(c.encode(std::uint16_t{65535}, "u16")), "ok");
  ASSERT_EQ(failure(c.encode(std::uint32_t{4294967295u}, "u32")), "ok");
  ASSERT_EQ(failure(c.encode(std::numeric_limits<std::uint64_t>::max(), "u64")), "ok");
  ASSERT_EQ(failure(c.encode(UInt{5}, "uint")), "ok");
  ASSERT_EQ(failure(c.encode(std::numeric_limits<double>::max(), "max")), "ok");
  ASSERT_EQ(failure(c.encode(Date{1.5}, "date")), "ok");
  ASSERT_EQ(failure(c.encode(Data{{0, 10, 255}}, "data")), "ok");
  ASSERT_EQ(failure(c.encode(*Url::parse("https://example.com/a?b#c"), "url")), "ok");
  ASSERT_EQ(failure(c.encodeNil("nil")), "ok");
  const std::vector<std::pair<std::string, ScalarValue>> rows = {
      {"bool", ScalarValue::Boolean(true)},
      {"string", ScalarValue::String("s")},
      {"double", ScalarValue::F64(0.25)},
      {"float", ScalarValue::F64(1.5)},
      {"i8", ScalarValue::Int(-1)},
      {"i16", ScalarValue::Int(-300)},
      {"i32", ScalarValue::Int(-70000)},
      {"i64", ScalarValue::Int(std::numeric_limits<std::int64_t>::min())},
      {"int", ScalarValue::Int(-5)},
      {"u8", ScalarValue::Uint(255)},
      {"u16", ScalarValue::Uint(65535)},
      {"u32", ScalarValue::Uint(4294967295u)},
      {"u64", ScalarValue::Uint(std::numeric_limits<std::uint64_t>::max())},
      {"uint", ScalarValue::Uint(5)},
      {"max", ScalarValue::F64(std::numeric_limits<double>::max())},
      {"date", ScalarValue::Timestamp(Date{1.5})},
      {"data", ScalarValue::Bytes({0, 10, 255})},
      {"url", ScalarValue::String("https://example.com/a?b#c")},
      {"nil", ScalarValue::Null()},
  };
  for (const auto& [key, expected] : rows) EXPECT_EQ(at(key), scalar(expected)) << key;
}

TEST_F(Encoding, NonFiniteFloatsAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto c = PlaitEncoderImpl::makeRoot(doc, {}, {})->container();
  auto r = c.encode(inf, "x");
  ASSERT_FALSE(r);
  const auto* e = r.error().get<EncodingError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->context.debugDescription, "Unable to encode Double.inf at [] into an Plait F64.");
  EXPECT_EQ(e->context.codingPath, path({"x"}));
  EXPECT_EQ(std::any_cast<double>(e->value), inf);
  EXPECT_EQ(failure(c.encode(static_cast<float>(nan), "y")),
            "Unable to encode Float.nan directly in Plait.");
  EXPECT_EQ(failure(c.encode(-inf, "z")), "Unable to encode Double.-inf at [] into an Plait F64.");

  // Single values name no path in the text; both widths, every non-finite value.
  EXPECT_EQ(encodeAt(-inf, {"v"}), "Unable to encode Double.-inf directly in Plait.");
  EXPECT_EQ(encodeAt(static_cast<float>(inf), {"v"}),
            "Unable to encode Float.inf directly in Plait.");
  EXPECT_EQ(encodeAt(std::vector<double>{1.0, nan}, {"l"}),
            "Unable to encode Double.nan directly in Plait.");
  EXPECT_EQ(render(*doc), "{l: [Double(1.0)]}");  // the failed encode deleted nothing
}

TEST_F(Encoding, NoScalarHolds128Bits) {
  EXPECT_EQ(encodeAt(static_cast<__int128>(1), {"x"}),
            "Unable to encode Int128 directly in Plait: no scalar holds 128 bits.");
  auto keyed = PlaitEncoderImpl::makeRoot(doc, {}, {})->container();
  auto r = keyed.encode(static_cast<unsigned __int128>(1), "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<EncodingError>()->context.codingPath, path({"y"}));
  EXPECT_EQ(render(*doc), "{}");
  ASSERT_TRUE(doc->put(root, "n", ScalarValue::Int(1)));
  auto back = PlaitDecoder(doc).decode<__int128>(path({"n"}));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().description(),
            "Expected to decode Int128 but no Plait scalar holds 128 bits.");
}

TEST_F(Encoding, CautiousWritesNameBothKinds) {
  ASSERT_TRUE(doc->put(root, "s", ScalarValue::String("x")));
  ASSERT_TRUE(doc->put(root, "i", ScalarValue::Int(1)));
  ASSERT_TRUE(doc->putObject(root, "m", ObjType::Map));
  auto state = [&](bool cautious) {
    return PlaitEncoderImpl::makeRoot(
        doc, {{}, S::createWhenNeeded, cautious, LogVerbosity::errorOnly}, {});
  };
  auto c = state(true)->container();
  EXPECT_EQ(failure(c.encode(std::int16_t{3}, "i")), "ok");
  EXPECT_EQ(failure(c.encode(std::uint64_t{3}, "i")),
            "The type in the plait document (int) doesn't match the type being written (uint)");
  EXPECT_EQ(
      failure(c.encode(std::string("y"), "m")),
      "The type in the plait document (object) doesn't match the type being written (string)");
  EXPECT_EQ(
      failure(c.encode(Date{1}, "s")),
      "The type in the plait document (string) doesn't match the type being written (timestamp)");
  EXPECT_EQ(failure(c.encode(*Url::parse("a:b"), "s")), "ok");
  EXPECT_EQ(failure(c.encode(true, "new")), "ok");
  // encodeNil never compares; the next cautious write names null.
  EXPECT_EQ(failure(c.encodeNil("s")), "ok");
  auto refused = c.encode(false, "s");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(),
            "The type in the plait document (null) doesn't match the type being written (bool)");
  EXPECT_EQ(std::any_cast<bool>(refused.error().get<EncodingError>()->value), false);
  EXPECT_EQ(refused.error().get<EncodingError>()->context.codingPath, path({}));

  // Without cautiousWrite the keyed container replaces anything, a map included.
  auto loose = state(false)->container();
  EXPECT_EQ(failure(loose.encode(std::string("over"), "m")), "ok");
  EXPECT_EQ(failure(loose.encode(Date{2}, "i")), "ok");
  EXPECT_EQ(at("m"), scalar(ScalarValue::String("over")));

  // A single-value date compares always; other single values only when cautious.
  ASSERT_TRUE(doc->put(root, "s2", ScalarValue::String("x")));
  EXPECT_EQ(
      encodeAt(Date{1}, {"s2"}),
      "The type in the plait document (string) doesn't match the type being written (timestamp)");
  EXPECT_EQ(encodeAt(std::int64_t{4}, {"s2"}), "ok");
  EXPECT_EQ(encodeAt(std::uint8_t{4}, {"s2"}, true),
            "The type in the plait document (int) doesn't match the type being written (uint)");
  EXPECT_EQ(encodeAt(Date{1}, {"date"}), "ok");
  EXPECT_EQ(encodeAt(Date{2}, {"date"}), "ok");
  EXPECT_EQ(at("date"), scalar(ScalarValue::Timestamp(Date{2})));
}

TEST_F(Encoding, ListSlotsInsertAndCompareWithWhatMovesUp) {
  const ObjId l = *doc->putObject(root, "l", ObjType::List);
  ASSERT_TRUE(doc->insert(l, 0, ScalarValue::String("a")));
  ASSERT_TRUE(doc->insert(l, 1, ScalarValue::String("b")));
  auto state =
      PlaitEncoderImpl::makeRoot(doc, {{}, S::createWhenNeeded, true, LogVerbosity::errorOnly},
                                 path({"l", AnyCodingKey::index(0)}));
  EXPECT_EQ(failure(state->singleValueContainer().encode(true)),
            "The type in the plait document (string) doesn't match the type being written (bool)");
  EXPECT_EQ(failure(state->singleValueContainer().encode(std::string("x"))), "ok");
  EXPECT_EQ(render(*doc, l), "[String(x), String(a), String(b)]");

  // An unkeyed container compares with the element its insertion pushes up, and inserts past
  // the end without comparing.
  auto list = PlaitEncoderImpl::makeRoot(
                  doc, {{}, S::createWhenNeeded, true, LogVerbosity::errorOnly}, path({"l"}))
                  ->unkeyedContainer();
  auto refused = list.encode(Date{1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().description(),
      "The type in the plait document (string) doesn't match the type being written (timestamp)");
  EXPECT_EQ(std::any_cast<ScalarValue>(refused.error().get<EncodingError>()->value),
            ScalarValue::Timestamp(Date{1}));
  ASSERT_TRUE(doc->delete_(l, std::uint64_t{0}));
  ASSERT_TRUE(doc->delete_(l, std::uint64_t{0}));
  ASSERT_TRUE(doc->delete_(l, std::uint64_t{0}));
  EXPECT_EQ(failure(list.encode(Date{1})), "ok");
  EXPECT_EQ(render(*doc, l), "[Timestamp(1970-01-01 00:00:01 +0000)]");
}

TEST_F(Encoding, CountersReachTheirValue) {
  ASSERT_TRUE(doc->put(root, "c", ScalarValue::Counter(5)));
  ASSERT_TRUE(doc->put(root, "s", ScalarValue::String("x")));
  auto keyed = [&](bool cautious) {
    return PlaitEncoderImpl::makeRoot(
               doc, {{}, S::createWhenNeeded, cautious, LogVerbosity::errorOnly}, {})
        ->container();
  };
  auto c = keyed(true);
  EXPECT_EQ(failure(c.encode(Counter(7), "c")), "ok");
  EXPECT_EQ(at("c"), scalar(ScalarValue::Counter(7)));
  EXPECT_EQ(failure(c.encode(Counter(7), "missing")), "ok");
  EXPECT_EQ(at("missing"), scalar(ScalarValue::Counter(7)));
  EXPECT_EQ(
      failure(c.encode(Counter(7), "s")),
      "The type in the plait document (string) doesn't match the type being written (counter)");
  EXPECT_EQ(failure(keyed(false).encode(Counter(7), "s")), "ok");
  EXPECT_EQ(at("s"), scalar(ScalarValue::Counter(7)));

  // The counter at "c" went from 5 to 7 by an increment: a concurrent increment adds up.
  auto fork = doc->fork();
  ASSERT_TRUE(fork->increment(root, "c", 10));
  ASSERT_TRUE(doc->merge(*fork));
  EXPECT_EQ(at("c"), scalar(ScalarValue::Counter(17)));

  // Differences past 64 bits are refused and nothing is written.
  const auto before = doc->heads();
  EXPECT_EQ(failure(c.encode(Counter(std::numeric_limits<std::int64_t>::min()), "c")),
            "The counter's value -9223372036854775808 lies more than a 64-bit increment away from "
            "the stored counter 17.");
  EXPECT_EQ(doc->heads(), before);

  // Lists: an increment where a counter stands, an insertion elsewhere.
  const ObjId l = *doc->putObject(root, "l", ObjType::List);
  ASSERT_TRUE(doc->insert(l, 0, ScalarValue::Counter(3)));
  ASSERT_TRUE(doc->insert(l, 1, ScalarValue::String("x")));
  auto state = PlaitEncoderImpl::makeRoot(
      doc, {{}, S::createWhenNeeded, false, LogVerbosity::errorOnly}, path({"l"}));
  auto u = state->unkeyedContainer();
  EXPECT_EQ(failure(u.encode(Counter(5))), "ok");
  EXPECT_EQ(render(*doc, l), "[Counter(5), String(x)]");
  auto cautious = PlaitEncoderImpl::makeRoot(
                      doc, {{}, S::createWhenNeeded, true, LogVerbosity::errorOnly}, path({"l"}))
                      ->unkeyedContainer();
  ASSERT_EQ(failure(cautious.encode(Counter(5))), "ok");
  auto refused = cautious.encode(Counter(5));
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().description(),
      "The type in the plait document (string) doesn't match the type being written (counter)");
  EXPECT_EQ(std::any_cast<std::int64_t>(refused.error().get<EncodingError>()->value), 5);
  EXPECT_EQ(failure(u.encode(Counter(9))), "ok");  // no counter at index 1: inserted in front
  EXPECT_EQ(render(*doc, l), "[Counter(5), Counter(9), String(x)]");
}

TEST_F(Encoding, BoundCountersWriteNothingAndKeepTheirKey) {
  const ObjId m = *doc->putObject(root, "m", ObjType::Map);
  ASSERT_TRUE(doc->put(m, "c", ScalarValue::Counter(3)));
  ASSERT_TRUE(doc->put(m, "other", ScalarValue::Int(1)));
  const ObjId l = *doc->putObject(root, "l", ObjType::List);
  ASSERT_TRUE(doc->insert(l, 0, ScalarValue::Counter(4)));
  auto atKey = Counter::make(doc, m, AnyCodingKey("c"));
  auto atIndex = Counter::make(doc, l, AnyCodingKey::index(0));
  ASSERT_TRUE(atKey && atIndex);
  using Counters = std::map<std::string, Counter>;
  // Only the stale key goes; then the same values, and the same counters as single values,
  // write nothing at all.
  ASSERT_EQ(encodeAt(Counters{{"c", *atKey}}, {"m"}, true), "ok");
  ASSERT_EQ(encodeAt(std::vector<Counter>{*atIndex}, {"l"}, true), "ok");
  EXPECT_EQ(render(*doc), "{l: [Counter(4)], m: {c: Counter(3)}}");
  const auto before = doc->heads();
  EXPECT_EQ(encodeAt(Counters{{"c", *atKey}}, {"m"}, true), "ok");
  EXPECT_EQ(encodeAt(std::vector<Counter>{*atIndex}, {"l"}, true), "ok");
  EXPECT_EQ(encodeAt(std::optional<Counter>(*atKey), {"m", "c"}, true), "ok");
  EXPECT_EQ(encodeAt(std::vector<std::optional<Counter>>{*atIndex}, {"l"}, true), "ok");
  EXPECT_EQ(doc->heads(), before);
  EXPECT_EQ(render(*doc), "{l: [Counter(4)], m: {c: Counter(3)}}");
}

// The single-value container's counter write, reached through an optional counter: an
// increment where a counter stands (under a key and at an index), the counter itself
// elsewhere, and the cautious refusal naming both kinds and carrying the counter.
TEST_F(Encoding, SingleValueCountersReachTheirValue) {
  ASSERT_TRUE(doc->put(root, "c", ScalarValue::Counter(5)));
  ASSERT_TRUE(doc->put(root, "s", ScalarValue::String("x")));
  const ObjId l = *doc->putObject(root, "l", ObjType::List);
  ASSERT_TRUE(doc->insert(l, 0, ScalarValue::Counter(3)));
  ASSERT_TRUE(doc->insert(l, 1, ScalarValue::String("y")));
  using Maybe = std::optional<Counter>;

  // Under a key: 5 goes to 7 by an increment, so a concurrent increment adds up.
  auto fork = doc->fork();
  EXPECT_EQ(encodeAt(Maybe(Counter(7)), {"c"}, true), "ok");
  ASSERT_TRUE(fork->increment(root, "c", 10));
  ASSERT_TRUE(doc->merge(*fork));
  EXPECT_EQ(at("c"), scalar(ScalarValue::Counter(17)));
  EXPECT_EQ(encodeAt(Maybe(Counter(7)), {"new"}, true), "ok");
  EXPECT_EQ(at("new"), scalar(ScalarValue::Counter(7)));

  // Cautious: a string is not replaced; the error carries the counter as handed over.
  auto refused = encoder(true).encode(Maybe(Counter(7)), path({"s"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().description(),
      "The type in the plait document (string) doesn't match the type being written (counter)");
  EXPECT_EQ(std::any_cast<Counter>(refused.error().get<EncodingError>()->value).value(), 7);
  EXPECT_EQ(at("s"), scalar(ScalarValue::String("x")));
  EXPECT_EQ(encodeAt(Maybe(Counter(7)), {"s"}), "ok");
  EXPECT_EQ(at("s"), scalar(ScalarValue::Counter(7)));

  // At an index: the counter 3 goes to 9 by an increment (a concurrent one adds up) and the
  // cleanup trims the rest; where a string stands, a counter is inserted in front of it, or
  // refused when cautious.
  auto other = doc->fork();
  EXPECT_EQ(encodeAt(std::vector<Maybe>{Counter(9)}, {"l"}), "ok");
  EXPECT_EQ(render(*doc, l), "[Counter(9)]");
  ASSERT_TRUE(other->increment(l, 0, 10));
  ASSERT_TRUE(doc->merge(*other));
  EXPECT_EQ(render(*doc, l), "[Counter(19)]");
  ASSERT_TRUE(doc->insert(l, 0, ScalarValue::String("z")));
  EXPECT_EQ(encodeAt(std::vector<Maybe>{Counter(2)}, {"l"}, true),
            "The type in the plait document (string) doesn't match the type being written "
            "(counter)");
  EXPECT_EQ(render(*doc, l), "[String(z), Counter(19)]");
  EXPECT_EQ(encodeAt(std::vector<Maybe>{Counter(2)}, {"l"}), "ok");
  EXPECT_EQ(render(*doc, l), "[Counter(2)]");
}

TEST_F(Encoding, TextsBindWhereTheyStand) {
  auto keyed = PlaitEncoderImpl::makeRoot(doc, {}, {})->container();
  PlaitText hello("hello");
  EXPECT_EQ(failure(keyed.encode(hello, "t")), "ok");
  ASSERT_TRUE(hello.isBound());
  EXPECT_EQ(render(*doc), "{t: Text(\"hello\")}");
  hello.setValue("hello world");
  EXPECT_EQ(render(*doc), "{t: Text(\"hello world\")}");
  // An empty unbound text binds without replacing; a different one replaces.
  PlaitText empty;
  EXPECT_EQ(failure(keyed.encode(empty, "t")), "ok");
  EXPECT_EQ(empty.value(), "hello world");
  EXPECT_EQ(failure(keyed.encode(PlaitText("bye"), "t")), "ok");
  EXPECT_EQ(render(*doc), "{t: Text(\"bye\")}");

  const ObjId m = *doc->putObject(root, "m", ObjType::Map);
  auto mismatch = keyed.encode(PlaitText("x"), "m");
  ASSERT_FALSE(mismatch);
  ASSERT_NE(mismatch.error().get<CodingKeyLookupError>(), nullptr);
  EXPECT_EQ(mismatch.error().description(),
            "Text Encoding on KeyedContainer at [] exists and is Object<" + m.debugDescription() +
                ", Map>, not Text.");

  ASSERT_TRUE(doc->put(root, "s", ScalarValue::String("x")));
  EXPECT_EQ(encodeAt(std::optional<PlaitText>(PlaitText("y")), {"s"}),
            "Text object at [s] exists and is ScalarValue<String(x)>, not Text.");
  const ObjId l = *doc->putObject(root, "l", ObjType::List);
  const ObjId inner = *doc->insertObject(l, 0, ObjType::Map);
  auto list = PlaitEncoderImpl::makeRoot(doc, {}, path({"l"}))->unkeyedContainer();
  EXPECT_EQ(failure(list.encode(PlaitText("z"))),
            "Text Encoding on KeyedContainer at [l] exists and is Object<" +
                inner.debugDescription() + ", Map>, not Text.");
  ASSERT_TRUE(doc->delete_(l, std::uint64_t{0}));
  EXPECT_EQ(failure(list.encode(PlaitText("z"))), "ok");  // past the end: a new text inserted
  EXPECT_EQ(render(*doc, l), "[Text(\"z\")]");
}

TEST_F(Encoding, CleanupKeepsOnlyWhatWasWritten) {
  ASSERT_TRUE(doc->put(root, "c", ScalarValue::Int(9)));
  EXPECT_EQ(failure(encoder().encode(Fields{1, "x", std::nullopt})), "ok");
  EXPECT_EQ(render(*doc), "{a: Int(1), b: String(x)}");

  const ObjId l = *doc->putObject(root, "l", ObjType::List);
  for (std::uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(doc->insert(l, i, ScalarValue::Int(100 + i)));
  EXPECT_EQ(encodeAt(std::vector<std::int64_t>{1, 2}, {"l"}), "ok");
  EXPECT_EQ(render(*doc, l), "[Int(1), Int(2)]");
  EXPECT_EQ(encodeAt(std::vector<std::int64_t>{}, {"l"}), "ok");
  EXPECT_EQ(render(*doc, l), "[]");

  // A single value at a path deletes nothing beside it.
  EXPECT_EQ(encodeAt(std::string("v"), {"single"}), "ok");
  EXPECT_EQ(render(*doc), "{a: Int(1), b: String(x), l: [], single: String(v)}");

  // An absent optional at the root does nothing at all.
  const auto heads = doc->heads();
  EXPECT_EQ(failure(encoder().encode(std::optional<Fields>())), "ok");
  EXPECT_EQ(doc->heads(), heads);
}

TEST_F(Encoding, UnchangedEntriesAreNotWrittenAgain) {
  std::map<std::string, Counter> counters{{"c", Counter(4)}};
  const Fields v{1, "x", true};
  ASSERT_TRUE(encoder().encode(v, path({"fields"})));
  ASSERT_TRUE(encoder().encode(counters, path({"counters"})));
  ASSERT_TRUE(encoder().encode(std::string("s"), path({"single"})));
  const auto heads = doc->heads();
  ASSERT_TRUE(encoder(true).encode(v, path({"fields"})));
  EXPECT_EQ(doc->heads(), heads);
  ASSERT_TRUE(encoder().encode(counters, path({"counters"})));
  EXPECT_EQ(doc->heads(), heads);
  ASSERT_TRUE(encoder().encode(std::string("s"), path({"single"})));
  EXPECT_EQ(doc->heads(), heads);
  // Exactly equal only: a canonically equivalent text is written.
  ASSERT_TRUE(encoder().encode(std::string("\xC3\xA9"), path({"e"})));
  ASSERT_TRUE(encoder().encode(std::string("e\xCC\x81"), path({"e"})));
  EXPECT_EQ(at("e")->scalar().string(), "e\xCC\x81");
}

TEST_F(Encoding, AFailedEncodeKeepsWhatItWroteAndDeletesNothing) {
  ASSERT_TRUE(doc->put(root, "old", ScalarValue::Int(1)));
  EXPECT_EQ(failure(encoder().encode(Halfway{})),
            "Unable to encode Double.nan at [] into an Plait F64.");
  EXPECT_EQ(render(*doc), "{first: Int(1), old: Int(1)}");
}

TEST_F(Encoding, TextAtTheRootLivesUnderValue) {
  ASSERT_TRUE(doc->put(root, "old", ScalarValue::Int(1)));
  PlaitText text("hi");
  EXPECT_EQ(failure(encoder().encode(text)), "ok");
  EXPECT_EQ(render(*doc), "{value: Text(\"hi\")}");
  EXPECT_EQ(encodeAt(PlaitText("there"), {"at"}), "ok");
  EXPECT_EQ(render(*doc), "{at: {value: Text(\"there\")}, value: Text(\"hi\")}");
}

TEST_F(Encoding, OverrideRefusesEveryWrite) {
  EXPECT_EQ(failure(encoder(false, S::override).encode(Fields{})),
            "Override strategy not yet implemented");
  EXPECT_EQ(failure(encoder(false, S::override).encode(std::int64_t{1}, path({"a"}))),
            "Override strategy not yet implemented");
  EXPECT_EQ(render(*doc), "{}");
}

TEST_F(Encoding, EmptyPathSingleValuesAreRefused) {
  EXPECT_EQ(failure(encoder().encode(std::int64_t{1})),
            "An empty path refers to ROOT and is always a map.");
  EXPECT_EQ(failure(encoder().encode(Date{1})),
            "An empty path refers to ROOT and is always a map.");
}

TEST_F(Encoding, NestedContainersKeepTheirOwnObjectsAndPaths) {
  Nested big{{1, 2, 3}, {"p", "q"}, {{{1, 2}}, {{3}}}};
  EXPECT_EQ(failure(encoder().encode(big)), "ok");
  EXPECT_EQ(
      render(*doc),
      "{inner: {names: {p: Boolean(true), q: Boolean(true)}}, numbers: [Int(1), Int(2), Int(3)], "
      "rows: [{cells: [Int(1), Int(2)]}, {cells: [Int(3)]}], tail: String(end)}");
  // Re-encoding less trims every level: the outer map keeps its keys, each inner object loses
  // what this encode did not write.
  Nested small{{7}, {"q"}, {{{}}}};
  EXPECT_EQ(failure(encoder().encode(small)), "ok");
  EXPECT_EQ(render(*doc),
            "{inner: {names: {q: Boolean(true)}}, numbers: [Int(7)], rows: [{cells: []}], tail: "
            "String(end)}");
}

TEST_F(Encoding, AMapNestedInAListIsTrimmedAsAMapAndKept) {
  EXPECT_EQ(encodeAt(ListOfNestedMap{}, {"l"}), "ok");
  EXPECT_EQ(render(*doc), "{l: [{inner: [Int(2)], x: Int(1)}]}");
  const ObjId l = **lookupPath(*doc, "l");
  const ObjId m = **lookupPath(*doc, "l.[0]");
  ASSERT_TRUE(doc->put(m, "stale", ScalarValue::Int(0)));
  ASSERT_TRUE(doc->insert(l, 1, ScalarValue::String("b")));
  EXPECT_EQ(encodeAt(ListOfNestedMap{}, {"l"}), "ok");
  EXPECT_EQ(render(*doc), "{l: [{inner: [Int(2)], x: Int(1)}]}");
}

TEST_F(Encoding, ContainersOfOneMapKeepEachOthersKeys) {
  ASSERT_TRUE(doc->put(root, "stale", ScalarValue::Int(0)));
  EXPECT_EQ(failure(encoder().encode(Extended{})), "ok");
  EXPECT_EQ(render(*doc), "{base: Int(1), own: Int(2)}");
}

TEST_F(Encoding, SuperEncoderWritesAtTheStatesPath) {
  EXPECT_EQ(encodeAt(ThroughSuper{}, {"x"}), "ok");
  EXPECT_EQ(render(*doc), "{x: {s: String(here)}}");
}

TEST_F(Encoding, ASecondSingleValueIsRefusedAndChangesNothing) {
  auto r = encoder().encode(Twice{}, path({"v"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(),
            "A single value was already written at [v]; an encoder state takes one value only.");
  EXPECT_EQ(render(*doc), "{v: Int(1)}");
  // A container asked for after the value fails at its first write the same way.
  auto state = PlaitEncoderImpl::makeRoot(doc, {}, path({"w"}));
  ASSERT_TRUE(state->singleValueContainer().encode(std::int64_t{1}));
  EXPECT_EQ(failure(state->container().encode(true, "k")),
            "A single value was already written at [w]; an encoder state takes one value only.");
  EXPECT_EQ(render(*doc), "{v: Int(1), w: Int(1)}");
}

TEST_F(Encoding, UnkeyedDetails) {
  auto state = PlaitEncoderImpl::makeRoot(doc, {}, path({"l"}));
  auto u = state->unkeyedContainer();
  EXPECT_EQ(failure(u.encodeNil()), "ok");
  EXPECT_EQ(u.count(), 0);
  auto nested = u.nestedUnkeyedContainer();
  EXPECT_EQ(failure(nested.encode(std::int64_t{1})), "ok");
  EXPECT_EQ(u.count(), 1);
  // The parent moved past the nested list: its next element follows it.
  EXPECT_EQ(failure(u.encode(std::string("s"))), "ok");
  EXPECT_EQ(render(*doc), "{l: [[Int(1)], String(s)]}");

  // An unresolved container fails every element and writes nothing.
  ASSERT_TRUE(doc->put(root, "n", ScalarValue::Int(1)));
  auto bad = PlaitEncoderImpl::makeRoot(doc, {}, path({"n", "x"}))->unkeyedContainer();
  EXPECT_EQ(failure(bad.encode(std::int64_t{1})),
            "Path at [n] is a single value, not a container - and the path has additional "
            "elements: [x].");
  EXPECT_EQ(bad.count(), 0);
}

TEST_F(Encoding, NestedContainersInAListEachTakeAnElement) {
  EXPECT_EQ(encodeAt(TwoMaps{}, {"l"}), "ok");
  EXPECT_EQ(render(*doc), "{l: [{a: Int(1)}, {b: Int(2)}]}");

  // Lists of lists and lists of maps, each element written through a nested container and a
  // scalar after them, come back through encode, cleanup and decode, larger or smaller.
  using testing::Grid;
  const std::vector<Grid> grids = {
      {{{1, 2}, {}, {3}}, {{{"a", 1}}, {{"b", 2}, {"c", 3}}}},
      {{{4}}, {{}}},
      {{}, {}},
      {{{5, 6, 7}, {8}, {}, {9, 10}}, {{{"a", 1}}, {}, {{"d", 4}}}},
  };
  for (const Grid& g : grids) {
    ASSERT_EQ(encodeAt(g, {"g"}), "ok");
    auto back = PlaitDecoder(doc).decode<Grid>(path({"g"}));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, g);
    auto fresh = std::make_shared<Document>();
    ASSERT_TRUE(PlaitEncoder(fresh, S::createWhenNeeded, false, LogVerbosity::errorOnly)
                    .encode(g, path({"g"})));
    EXPECT_EQ(render(*doc, **lookupPath(*doc, "g")), render(*fresh, **lookupPath(*fresh, "g")));
  }

  // Scalars between nested lists: the scalars are inserted and the lists reused, so an element
  // of another shape comes to stand where a list goes. It is pushed behind a new list, as it
  // would be behind a scalar, and trimmed.
  using testing::Shape;
  const auto tag = [](std::int64_t n) {
    Shape s;
    s.n = n;
    return s;
  };
  const auto row = [&](std::vector<std::int64_t> xs) {
    Shape s;
    s.kind = Shape::Kind::list;
    s.nested = true;
    for (auto x : xs) s.items.push_back(tag(x));
    return s;
  };
  const std::vector<std::vector<Shape>> mixed = {
      {row({1}), tag(1)},
      {row({1}), tag(1), row({2, 3}), tag(2), row({}), tag(0)},
      {tag(5), row({4})},
      {row({6}), tag(1), row({7}), tag(1)},
  };
  for (const auto& items : mixed) {
    Shape v;
    v.kind = Shape::Kind::list;
    v.items = items;
    ASSERT_EQ(encodeAt(v, {"mixed"}), "ok");
    auto back = testing::ShapeReader::read(
        v, PlaitDecoderImpl(doc, std::make_shared<const CodingUserInfo>(), path({"mixed"})));
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, v) << render(*doc);
  }
  // Cautious writes refuse to push a scalar behind a list, as they refuse a scalar in front of
  // one of another kind.
  Shape v;
  v.kind = Shape::Kind::list;
  v.items = {row({1}), row({2})};
  EXPECT_EQ(failure(encoder(true).encode(v, path({"mixed"}))),
            "Path at [mixed, [1]] is an scalar value, which is not the List container that we "
            "expected.");
}

// An empty list or map over something of another shape writes nothing, and the document does
// not hold what was encoded: the encode fails as a non-empty one does, and changes nothing.
TEST_F(Encoding, AnEmptyCollectionOverAnotherShapeFails) {
  ASSERT_TRUE(doc->put(root, "xs", ScalarValue::Int(5)));
  ASSERT_TRUE(doc->putObject(root, "m", ObjType::List));
  const ObjId r = *doc->putObject(root, "r", ObjType::Map);
  ASSERT_TRUE(doc->put(r, "cells", ScalarValue::Int(1)));
  using Lists = std::map<std::string, std::vector<std::int64_t>>;
  using Maps = std::map<std::string, std::map<std::string, std::int64_t>>;
  const std::string before = render(*doc);
  const auto heads = doc->heads();
  struct Case {
    std::string what;
    CodingResult<void> result;
    std::string error;
  };
  const std::vector<Case> rows = {
      {"empty list over an integer", encoder().encode(Lists{{"xs", {}}}),
       "Path at [xs] is an scalar value, which is not the List container that we expected."},
      {"non-empty list over an integer", encoder().encode(Lists{{"xs", {1}}}),
       "Path at [xs] is an scalar value, which is not the List container that we expected."},
      {"empty map over a list", encoder().encode(Maps{{"m", {}}}),
       "Container at [m] is a List container, not the object container that we expected."},
      {"nested empty list over an integer", encoder().encode(Row{}, path({"r"})),
       "Path at [r, cells] is an scalar value, which is not the List container that we "
       "expected."},
      {"empty list through a scalar", encoder().encode(std::vector<bool>{}, path({"xs", "l"})),
       "Path at [xs] is a single value, not a container - and the path has additional elements: "
       "[l]."},
      {"empty list missing under readonly",
       encoder(false, S::readonly).encode(Lists{{"ys", {}}}),
       "Nothing in schema exists at [ys] - look u returns nil"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure(row.result), row.error) << row.what;
  EXPECT_EQ(render(*doc), before);
  EXPECT_EQ(doc->heads(), heads);
  // Where the shape fits, an empty collection is fine and clears what was there.
  EXPECT_EQ(encodeAt(std::vector<std::int64_t>{}, {"m"}), "ok");
  EXPECT_EQ(encodeAt(std::map<std::string, std::int64_t>{}, {"r"}), "ok");
  EXPECT_EQ(render(*doc), "{m: [], r: {}, xs: Int(5)}");
}

// A Counter or PlaitText that codes itself, rather than being written by a container, is a map
// holding its current value under "value", and decodes back unbound.
TEST_F(Encoding, BoundValuesCodeThemselvesUnderValue) {
  EXPECT_EQ(failure(encoder().encode(Counter(9))), "ok");
  EXPECT_EQ(render(*doc), "{value: Int(9)}");
  ASSERT_TRUE(doc->put(root, "k", ScalarValue::Counter(4)));
  auto bound = Counter::make(doc, root, AnyCodingKey("k"));
  ASSERT_TRUE(bound);
  EXPECT_EQ(encodeAt(*bound, {"b"}), "ok");
  EXPECT_EQ(encodeAt(Counter(-3), {"c"}), "ok");
  auto text = PlaitText::make("current", doc, "t");
  ASSERT_TRUE(text);
  auto state = PlaitEncoderImpl::makeRoot(doc, {}, path({"x"}));
  ASSERT_EQ(failure(Coding<PlaitText>::encode(*text, *state)), "ok");
  EXPECT_EQ(render(*doc),
            "{b: {value: Int(4)}, c: {value: Int(-3)}, k: Counter(4), t: Text(\"current\"), "
            "value: Int(9), x: {value: String(current)}}");

  const auto at = [&](std::vector<AnyCodingKey> p) {
    return PlaitDecoderImpl(doc, std::make_shared<const CodingUserInfo>(), std::move(p));
  };
  auto counter = Coding<Counter>::decode(at(path({"c"})));
  ASSERT_TRUE(counter) << counter.error().description();
  EXPECT_FALSE(counter->isBound());
  EXPECT_EQ(counter->value(), -3);
  auto decodedText = Coding<PlaitText>::decode(at(path({"x"})));
  ASSERT_TRUE(decodedText) << decodedText.error().description();
  EXPECT_FALSE(decodedText->isBound());
  EXPECT_EQ(decodedText->value(), "current");
  const auto kindOf = [](const auto& r) {
    const auto* e = r.error().template get<DecodingError>();
    return e ? e->kind : DecodingError::Case::valueNotFound;
  };
  auto wrongType = Coding<Counter>::decode(at(path({"x"})));
  ASSERT_FALSE(wrongType);
  EXPECT_EQ(kindOf(wrongType), DecodingError::Case::typeMismatch);
  ASSERT_TRUE(doc->putObject(root, "empty", ObjType::Map));
  auto missing = Coding<PlaitText>::decode(at(path({"empty"})));
  ASSERT_FALSE(missing);
  EXPECT_EQ(kindOf(missing), DecodingError::Case::keyNotFound);
}

TEST_F(Encoding, LogsContainersOnlyAboveErrorOnly) {
  std::vector<std::string> lines;
  auto previous = setLogSink([&](const LogRecord& r) {
    if (r.category == "PlaitEncoder") lines.push_back(r.message);
  });
  ASSERT_TRUE(
      PlaitEncoder(doc, S::createWhenNeeded, false, LogVerbosity::errorOnly).encode(Fields{}));
  EXPECT_TRUE(lines.empty());
  ASSERT_TRUE(PlaitEncoder(doc, S::createWhenNeeded, false, LogVerbosity::debug)
                  .encode(std::vector<std::int64_t>{1}, path({"x", "l"})));
  setLogSink(previous);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Established Unkeyed Encoding Container for path [x, l]",
                       "Establishing Single Value Encoding Container for path [x, l, [0]]"}));
}

}  // namespace
}  // namespace inkslate::plait
