// Ids, cursors and scalars a caller stored and handed back wrong: each fails with DocError
// Internal before the lock is taken, and the Doc goes on working afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/bridge/doc.h"
#include "tests/engine/change_fixtures.h"

namespace inkslate::plait::bridge {
namespace {

using B = std::vector<std::uint8_t>;

// Building an id from any of these bytes succeeds; the error comes when a call uses it.
TEST(BridgeDocInput, MalformedObjectIdsAreErrorsNotStops) {
  auto doc = Doc::new_();
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(1)));
  for (const B& bytes : {B{}, B{0x10}, B{0x20}, B{0x10, 0x05, 0xAA}, B{0x10, 0x01, 0xAB, 0x80}}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const ObjId bad(bytes);
    const auto put = doc->put_in_map(bad, "k", ScalarValue::Int(2));
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().kind, DocError::Kind::Internal);
    // Only the start of the message is compared, as the same check serves several different ids.
    EXPECT_TRUE(put.error().message.starts_with("Internal error: invalid obj id format `"))
        << put.error().message;
    EXPECT_FALSE(doc->text(bad));
    EXPECT_FALSE(doc->object_type(bad));
    EXPECT_FALSE(doc->splice_text(bad, 0, 0, "x"));
    EXPECT_FALSE(doc->cursor(bad, 0));
    // Reads that cannot fail answer as for an id this document does not know.
    EXPECT_TRUE(doc->map_keys(bad).empty());
    EXPECT_TRUE(doc->map_keys_at(bad, {}).empty());
    EXPECT_EQ(doc->length(bad), 0u);
    // This read returns a result that can carry an error, yet an unknown id still gives success
    // with an empty list.
    EXPECT_TRUE(doc->values(bad)->empty());
  }
  // Nothing was poisoned.
  EXPECT_EQ(doc->get_in_map(ObjId::ROOT(), "k"), Value::Scalar(ScalarValue::Int(1)));
  EXPECT_EQ(doc->heads().size(), 1u);
}

// A short peer change whose ops take the last op counters would leave every later write
// failing: it is refused, and the note stays writable.
TEST(BridgeDocInput, AChangeUsingUpTheOpCountersIsRefused) {
  auto doc = Doc::new_();
  auto text = doc->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  ASSERT_TRUE(text);
  ASSERT_TRUE(doc->update_text(*text, "note"));
  // Saved before the attempt, so that comparing bytes afterwards shows the refused change left
  // nothing behind.
  const B before = doc->save();
  // 0xFFFFFFFF is the largest 32-bit value, so an op there leaves no higher 32-bit counter for a
  // later one.
  auto hostile = ::plait::test::make_change(::plait::test::actor_n(9), 1, 0xFFFFFFFFull, {}, 1);
  const B bytes(hostile.bytes().begin(), hostile.bytes().end());
  // Keeps the input small, so that the refusal cannot be put down to its size.
  ASSERT_LT(bytes.size(), 100u);
  const auto applied = doc->apply_encoded_changes(bytes);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind, DocError::Kind::Internal);
  EXPECT_EQ(doc->save(), before);
  // New ops are still accepted after the refusal, both as a map put and as a text edit.
  EXPECT_TRUE(doc->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(1)));
  EXPECT_TRUE(doc->update_text(*text, "note, edited"));
  EXPECT_EQ(*doc->text(*text), "note, edited");
}

// As with object ids, making the cursor succeeds and resolving it fails.
TEST(BridgeDocInput, MalformedCursorsAreErrorsNotStops) {
  auto doc = Doc::new_();
  auto text = *doc->put_object_in_map(ObjId::ROOT(), "t", ObjType::Text);
  ASSERT_TRUE(doc->splice_text(text, 0, 0, "abc"));
  for (const B& bytes : {B{}, B{0xFF}, B{0x01}}) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const Cursor bad(bytes);
    const auto pos = doc->cursor_position(text, bad);
    ASSERT_FALSE(pos);
    // The whole message is compared, since it is the same for all three inputs.
    EXPECT_EQ(pos.error().message, "Internal error: cursor format is invalid");
    // The lookup at given heads and the marks lookup must report the very same error as the plain
    // lookup.
    EXPECT_EQ(doc->cursor_position_at(text, bad, {}).error(), pos.error());
    EXPECT_EQ(doc->marks_at_position(text, Position(bad), {}).error(), pos.error());
  }
  EXPECT_EQ(doc->text(text), "abc");
}

// Codes 10 to 15 are accepted. The refused ones include both neighbours, 9 and 16, so a bound that
// is off by one shows up.
TEST(BridgeDocInput, UnknownTypeCodesOutsideTheEnginesRangeWriteNothing) {
  auto doc = Doc::new_();
  auto list = *doc->put_object_in_map(ObjId::ROOT(), "l", ObjType::List);
  for (std::uint8_t code : {0, 9, 16, 17, 255}) {
    SCOPED_TRACE(static_cast<int>(code));
    const auto v = ScalarValue::Unknown(code, {1, 2});
    EXPECT_EQ(doc->put_in_map(ObjId::ROOT(), "u", v).error().kind, DocError::Kind::Internal);
    EXPECT_FALSE(doc->insert_in_list(list, 0, v));
    // A valid value comes first here; the length of 0 checked below shows that a splice with one
    // bad value inserts none of them.
    EXPECT_FALSE(doc->splice(list, 0, 0, {ScalarValue::Int(1), v}));
    // Each round puts a fresh text at "t", so the document does change; only "l" and "u" must stay
    // untouched.
    EXPECT_FALSE(doc->mark(*doc->put_object_in_map(ObjId::ROOT(), "t", ObjType::Text), 0, 0,
                           ExpandMark::none, "m", v));
  }
  doc->heads();
  EXPECT_EQ(doc->length(list), 0u);
  // The outer result is a success, and the nullopt inside it means that the key was never written.
  EXPECT_EQ(doc->get_in_map(ObjId::ROOT(), "u").value(), std::nullopt);
  for (std::uint8_t code = 10; code <= 15; ++code) {
    const auto v = ScalarValue::Unknown(code, {1, 2});
    ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "u", v));
    EXPECT_EQ(doc->get_in_map(ObjId::ROOT(), "u"), Value::Scalar(v));
  }
  auto loaded = Doc::load(doc->save());
  ASSERT_TRUE(loaded);
  // Each accepted put replaced the one before it, so code 15 is the value that must survive saving
  // and loading.
  EXPECT_EQ((*loaded)->get_in_map(ObjId::ROOT(), "u"), Value::Scalar(ScalarValue::Unknown(15, {1, 2})));
}

}  // namespace
}  // namespace inkslate::plait::bridge
