// The engine's error messages, debug forms and causes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/engine/error.h"
#include "plait/engine/hydrate_error.h"
#include "plait/engine/storage/load.h"
#include "plait/engine/sync/state.h"
#include "plait/engine/update_object_error.h"

namespace plait {
namespace {

// A hash with one byte repeated has predictable hex text: 0x11 throughout prints as 64 "1" digits,
// which is what h11 holds below.
ChangeHash hash_of(std::uint8_t b) {
  ChangeHash h;
  h.bytes.fill(b);
  return h;
}

// Pins the exact wording of each message along with the kind its factory sets, so rewording a
// message or changing a factory's kind has to be matched in this table.
TEST(PlaitError, MessagesLetterForLetter) {
  // The two bytes appear in messages as lowercase hex, "ab01", with the leading zero of the second
  // byte kept.
  const ActorId actor(std::vector<std::uint8_t>{0xab, 0x01});
  const std::string h11(64, '1');
  // One expectation: an error already built by its factory, the kind it must report and its full
  // message.
  struct Row {
    PlaitError e;
    PlaitError::Kind kind;
    std::string message;
  };
  using K = PlaitError::Kind;
  // Payloads are rendered in several ways: byte slices as a bracketed decimal list, with an empty
  // one as "[]", ids between backticks, and hashes as hex. Some wrapping errors add a prefix to
  // the inner text, as deflate and unbundle do, while the load, hydrate and encoding rows expect
  // the inner text alone.
  const std::vector<Row> rows = {
      {PlaitError::change_graph(hash_of(0x11)), K::ChangeGraph,
       "attempted to derive a clock for a change with dependencies we don't have"},
      {PlaitError::deflate("corrupt deflate stream"), K::Deflate,
       "failed to load compressed data: corrupt deflate stream"},
      {PlaitError::duplicate_seq_number(3, actor), K::DuplicateSeqNumber, "duplicate seq 3 found for actor ab01"},
      {PlaitError::duplicate_actor_id(actor), K::DuplicateActorId, "duplicate actor ab01: possible document clone"},
      {PlaitError::fail(), K::Fail, "general failure"},
      {PlaitError::invalid_actor_id("xyz"), K::InvalidActorId, "invalid actor ID `xyz`"},
      {PlaitError::invalid_actor_index(7), K::InvalidActorIndex, "invalid actor index `7`"},
      {PlaitError::invalid_change_hash_bytes({{1, 2, 3}}), K::InvalidChangeHashBytes,
       "Invalid change hash slice: [1, 2, 3]"},
      {PlaitError::invalid_change_hash_bytes({{}}), K::InvalidChangeHashBytes, "Invalid change hash slice: []"},
      {PlaitError::invalid_character(4), K::InvalidCharacter, "invalid UTF-8 character at 4"},
      {PlaitError::invalid_hash(hash_of(0x11)), K::InvalidHash, "invalid hash " + h11},
      {PlaitError::invalid_index(9), K::InvalidIndex, "index 9 is out of bounds"},
      {PlaitError::invalid_obj_id("1@zz"), K::InvalidObjId, "invalid obj id `1@zz`"},
      {PlaitError::invalid_obj_id_format("12"), K::InvalidObjIdFormat, "invalid obj id format `12`"},
      {PlaitError::invalid_op(ObjType::Text), K::InvalidOp, "invalid op for object of type `text`"},
      {PlaitError::invalid_seq(5), K::InvalidSeq, "seq 5 is out of bounds"},
      {PlaitError::invalid_cursor("2@ab01"), K::InvalidCursor, "cursor 2@ab01 is invalid"},
      {PlaitError::invalid_cursor_op(), K::InvalidCursorOp, "op has no valid cursor"},
      {PlaitError::invalid_cursor_format(), K::InvalidCursorFormat, "cursor format is invalid"},
      {PlaitError::invalid_value_type("Counter", "Str"), K::InvalidValueType,
       "invalid type of value, expected `Counter` but received `Str`"},
      {PlaitError::load(storage::LoadError::bad_checksum()), K::Load, "bad checksum"},
      {PlaitError::load_change_text("wrong chunk type"), K::LoadChangeError, "wrong chunk type"},
      {PlaitError::missing_counter(), K::MissingCounter, "increment operations must be against a counter value"},
      {PlaitError::missing_hash(hash_of(0x11)), K::MissingHash,
       "hash " + h11 + " does not correspond to a change in this document"},
      {PlaitError::missing_deps(), K::MissingDeps, "change's deps should already be in the document"},
      {PlaitError::non_change_compressed(), K::NonChangeCompressed, "compressed chunk was not a change"},
      {PlaitError::not_an_object(), K::NotAnObject, "id was not an object id"},
      {PlaitError::hydrate(HydrateError::invalid_list_op()), K::HydrateError, "invalid op appied to list"},
      {PlaitError::patch_log_mismatch(), K::PatchLogMismatch, "patch logs cannot be shared between documents"},
      {PlaitError::encoding(strata::PackError::invalid_utf8()), K::EncodingError, "invalid utf8"},
      {PlaitError::unbundle("invalid bundle: x"), K::Unbundle, "failed to unbundle: invalid bundle: x"},
  };
  for (const auto& r : rows) {
    // The expected message is streamed into the failure output because a kind by itself wouldn't
    // tell which row failed.
    EXPECT_EQ(r.e.kind(), r.kind) << r.message;
    EXPECT_EQ(r.e.message(), r.message);
  }
}

// Covers what the message table leaves out: the optional underlying cause, the debug text and the
// hash accessor.
TEST(PlaitError, CausesAndDebugForms) {
  // The cause is the bare detail, without the "failed to load compressed data: " prefix that
  // message() puts before it.
  EXPECT_EQ(PlaitError::deflate("corrupt").cause(), "corrupt");
  EXPECT_FALSE(PlaitError::fail().cause());
  // Being built from another error isn't enough to have a cause: the load and hydrate errors here
  // wrap one and still report none.
  EXPECT_FALSE(PlaitError::load(storage::LoadError::bad_checksum()).cause());
  EXPECT_FALSE(PlaitError::hydrate(HydrateError::fail()).cause());
  // For an encoding error the answer depends on the wrapped PackError: unexpected_end yields a
  // cause, while invalid_utf8 on the next line doesn't.
  EXPECT_TRUE(PlaitError::encoding(strata::PackError::unexpected_end()).cause());
  EXPECT_FALSE(PlaitError::encoding(strata::PackError::invalid_utf8()).cause());

  // Debug text takes three shapes: the bare name without a payload, the name with the payload in
  // parentheses, and named fields in braces when there are two values.
  EXPECT_EQ(PlaitError::fail().debug(), "Fail");
  EXPECT_EQ(PlaitError::invalid_index(3).debug(), "InvalidIndex(3)");
  // String payloads are quoted and escaped, so the three characters a"b come out with a backslash
  // before the inner quote.
  EXPECT_EQ(PlaitError::invalid_obj_id("a\"b").debug(), "InvalidObjId(\"a\\\"b\")");
  EXPECT_EQ(PlaitError::invalid_value_type("Counter", "Str").debug(),
            "InvalidValueType { expected: \"Counter\", unexpected: \"Str\" }");
  // The hash is read back as a value from the error, so a caller needn't parse it out of the
  // message.
  EXPECT_EQ(PlaitError::change_graph(hash_of(0x11)).hash(), hash_of(0x11));
}

// Checks the errors of the separate modules directly, without a PlaitError around them.
TEST(ModuleErrors, Messages) {
  EXPECT_EQ(HydrateError::fail().message(), "general failure");
  EXPECT_EQ(HydrateError::invalid_index(4).message(), "invalid index 4 for sequence");
  EXPECT_EQ(HydrateError::invalid_key("k").message(), "invalid key k for map");
  EXPECT_EQ(HydrateError::bad_increment().message(), "increment of a non-counter");
  EXPECT_EQ(HydrateError::invalid_map_op().message(), "invalid op applied to map");
  EXPECT_EQ(HydrateError::invalid_list_op().message(), "invalid op appied to list");
  // The caller supplies the description of the op, and it is appended to the fixed text unchanged.
  EXPECT_EQ(HydrateError::invalid_text_op("Mark { marks: [] }").message(),
            "invalid op applied to map: Mark { marks: [] }");
  EXPECT_EQ(HydrateError::apply_invalid_prop("X").message(), "invalid prop in patch: X");
  EXPECT_EQ(HydrateError::invalid_encoding().message(), "invalid encoding for text value");

  // UpdateObjectError is built from either of two things: a ChangeObjectType, which has its own
  // message, or a PlaitError, whose message passes through unaltered as the next line shows.
  EXPECT_EQ(UpdateObjectError(ChangeObjectType{}).message(), "cannot change object type");
  EXPECT_EQ(UpdateObjectError(PlaitError::fail()).message(), "general failure");

  // The outer parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. The text must equal the one PlaitError::invalid_change_hash_bytes gives for the
  // same bytes.
  EXPECT_EQ((InvalidChangeHashSlice{{1, 2, 3}}).message(), "Invalid change hash slice: [1, 2, 3]");
  // The accepted types are printed as a list even though there is just one, followed by the type
  // that was found.
  EXPECT_EQ(sync::StateDecodeError::wrong_type(66).to_string(), "wrong type: expected one of [67] but found 66");
  // The double quotes belong to the expected text itself, so a caller showing this string shows
  // them too.
  EXPECT_EQ(sync::StateDecodeError::parse().to_string(), "\"bad leb128 encoding\"");
}

}  // namespace
}  // namespace plait
