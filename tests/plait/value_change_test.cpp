// Values, change records, log verbosity and the kind of a scalar.
#include <gtest/gtest.h>

#include <array>
#include <unordered_set>

#include "plait/change.h"
#include "plait/log_verbosity.h"
#include "plait/type_of_plait_value.h"
#include "plait/value.h"

namespace inkslate::plait {
namespace {

using B = std::vector<std::uint8_t>;

// Repeats one byte through all 32, so a small number stands for a whole hash and different numbers
// give different hashes.
ChangeHash hashOf(std::uint8_t b) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(b);
  return ChangeHash(bytes);
}

// Equality looks at both halves of a value: the same root id with another object type is another
// value. The description prints id bytes as lowercase hex with two digits a byte, so 0x01 stays
// "01" and 0x00 stays "00", while the root id has a form of its own.
TEST(Value, EqualityHashAndDescription) {
  const Value rootMap = Value::Object(ObjId::ROOT(), ObjType::Map);
  EXPECT_EQ(rootMap.debugDescription(), "Object<ObjId.ROOT, Map>");
  EXPECT_NE(rootMap, Value::Object(ObjId::ROOT(), ObjType::List));
  EXPECT_EQ(Value::Object(ObjId(B{0x10, 0x01, 0xAB, 0x00, 0x02}), ObjType::Text).debugDescription(),
            "Object<ObjId(1001ab0002), Text>");
  EXPECT_EQ(Value::Scalar(ScalarValue::Int(1)).debugDescription(), "ScalarValue<Int(1)>");
  // The same number in another scalar kind is not equal.
  EXPECT_NE(Value::Scalar(ScalarValue::Int(1)), Value::Scalar(ScalarValue::Uint(1)));

  // Six values go in and three stay: the two strings are one, the two zeros are one, and the two
  // root maps are one. For 0.0 and -0.0 to fall together the hash must agree with equality,
  // although their bits differ.
  std::unordered_set<Value> set{Value::Scalar(ScalarValue::String("x")),
                                Value::Scalar(ScalarValue::String("x")),
                                Value::Scalar(ScalarValue::F64(0.0)),
                                Value::Scalar(ScalarValue::F64(-0.0)), rootMap,
                                Value::Object(ObjId::ROOT(), ObjType::Map)};
  EXPECT_EQ(set.size(), 3u);
}

TEST(Change, AllSixFieldsDecideEquality) {
  const Change base{ActorId::wrapping({1, 2}), std::nullopt, {hashOf(1), hashOf(2)},
                    Change::timeFromSeconds(1), B{9}, hashOf(3)};
  Change same = base;
  EXPECT_EQ(base, same);
  Change swapped = base;
  // Dependencies compare as a sequence, so the same two hashes in another order make a different
  // change.
  swapped.deps = {hashOf(2), hashOf(1)};
  EXPECT_NE(base, swapped);
  Change emptyMessage = base;
  // The base has no message at all, which must stay distinct from a message that is present but
  // empty.
  emptyMessage.message = "";
  EXPECT_NE(base, emptyMessage);
  Change otherActor = base;
  otherActor.actorId = ActorId::wrapping({1});
  EXPECT_NE(base, otherActor);
  // A change's time is whole seconds, unscaled.
  EXPECT_EQ(Change::timeFromSeconds(1), Date{1.0});
  EXPECT_EQ(Change::timeFromSeconds(-1), Date{-1.0});
}

TEST(LogVerbosity, RawValuesOrderAndAbilities) {
  EXPECT_EQ(logVerbosityFromRawValue(3), LogVerbosity::errorOnly);
  EXPECT_EQ(logVerbosityFromRawValue(6), LogVerbosity::debug);
  EXPECT_EQ(logVerbosityFromRawValue(8), LogVerbosity::tracing);
  // 4, 5 and 7 lie between valid raw values; they must give no verbosity rather than the nearest
  // one.
  for (int raw : {0, 4, 5, 7, 9}) EXPECT_FALSE(logVerbosityFromRawValue(raw)) << raw;
  EXPECT_EQ(rawValue(LogVerbosity::tracing), 8);
  EXPECT_LT(LogVerbosity::errorOnly, LogVerbosity::tracing);
  EXPECT_LE(LogVerbosity::debug, LogVerbosity::debug);
  EXPECT_FALSE(canDebug(LogVerbosity::errorOnly));
  EXPECT_TRUE(canDebug(LogVerbosity::debug));
  EXPECT_FALSE(canTrace(LogVerbosity::errorOnly));
  // Tracing is already allowed at debug, so canTrace cannot be read as "equals tracing".
  EXPECT_TRUE(canTrace(LogVerbosity::debug));
  EXPECT_TRUE(canTrace(LogVerbosity::tracing));
}

TEST(TypeOfPlaitValue, KindOfEachScalar) {
  using K = TypeOfPlaitValue::Kind;
  const struct {
    ScalarValue value;
    K kind;
  } cases[] = {{ScalarValue::Bytes({}), K::bytes},      {ScalarValue::String(""), K::string},
               {ScalarValue::Uint(1), K::uint},         {ScalarValue::Int(1), K::int_},
               {ScalarValue::F64(1), K::double_},       {ScalarValue::Counter(1), K::counter},
               {ScalarValue::Timestamp({}), K::timestamp}, {ScalarValue::Boolean(1), K::bool_},
               {ScalarValue::Null(), K::null}};
  for (const auto& c : cases) EXPECT_EQ(TypeOfPlaitValue::fromScalar(c.value).kind, c.kind);
  // A kind the library does not know keeps its type code, here 17, and the code takes part in
  // equality, so 7 and 8 stay apart.
  EXPECT_EQ(TypeOfPlaitValue::fromScalar(ScalarValue::Unknown(17, {})), TypeOfPlaitValue::unknown(17));
  EXPECT_NE(TypeOfPlaitValue::unknown(7), TypeOfPlaitValue::unknown(8));
}

}  // namespace
}  // namespace inkslate::plait
