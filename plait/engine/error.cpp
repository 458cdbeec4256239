/*
 * Builds each error from three parts: a kind for code to branch on, a message for people and a
 * debug form that shows the case with its arguments. The two texts are made at once from the
 * arguments, so an error does not need the objects it describes later on. Some factories also
 * attach a hash or an underlying cause after construction. Free text goes through quoted in debug
 * forms, while messages carry it raw or in backticks.
 */
#include "plait/engine/error.h"

#include <cstdio>

#include "plait/engine/hydrate_error.h"
#include "plait/engine/storage/load.h"

namespace plait {

namespace {

// Adds the backticks only and escapes nothing, so a backtick or line break inside the text shows
// as it is.
std::string tick(const std::string& s) { return "`" + s + "`"; }

}  // namespace

// Wraps text in double quotes and escapes what would break the form: quotes, backslashes and ASCII
// control characters. Bytes from 0x80 up pass through unchanged, so UTF-8 text stays readable.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass the
  // c < 0x20 test and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

PlaitError PlaitError::change_graph(const ChangeHash& missing) {
  PlaitError e(Kind::ChangeGraph,
               "attempted to derive a clock for a change with dependencies we don't have",
               "ChangeGraph(MissingDep(" + missing.debug() + "))");
  // The message does not name the missing hash; it is found in the debug form and in hash_, which
  // lets a caller use it without parsing text.
  e.hash_ = missing;
  return e;
}

PlaitError PlaitError::deflate(const std::string& io_error) {
  PlaitError e(Kind::Deflate, "failed to load compressed data: " + io_error,
               "Deflate(" + quoted(io_error) + ")");
  // The cause keeps the raw text, without the message's prefix or the debug form's escapes.
  e.cause_ = io_error;
  return e;
}

PlaitError PlaitError::duplicate_seq_number(std::uint64_t seq, const ActorId& actor) {
  // The message shows the actor as plain hex, while the debug form uses the actor's own debug
  // text, so the two spell the same actor differently.
  return {Kind::DuplicateSeqNumber,
          "duplicate seq " + std::to_string(seq) + " found for actor " + actor.to_hex_string(),
          "DuplicateSeqNumber(" + std::to_string(seq) + ", " + actor.debug() + ")"};
}

PlaitError PlaitError::duplicate_actor_id(const ActorId& actor) {
  return {Kind::DuplicateActorId,
          "duplicate actor " + actor.to_hex_string() + ": possible document clone",
          "DuplicateActorId(" + actor.debug() + ")"};
}

PlaitError PlaitError::fail() { return {Kind::Fail, "general failure", "Fail"}; }

PlaitError PlaitError::invalid_actor_id(const std::string& text) {
  return {Kind::InvalidActorId, "invalid actor ID " + tick(text), "InvalidActorId(" + quoted(text) + ")"};
}

PlaitError PlaitError::invalid_actor_index(std::size_t index) {
  auto n = std::to_string(index);
  return {Kind::InvalidActorIndex, "invalid actor index " + tick(n), "InvalidActorIndex(" + n + ")"};
}

PlaitError PlaitError::invalid_change_hash_bytes(const InvalidChangeHashSlice& e) {
  return {Kind::InvalidChangeHashBytes, e.message(),
          "InvalidChangeHashBytes(InvalidChangeHashSlice(" + byte_list(e.bytes) + "))"};
}

PlaitError PlaitError::invalid_character(std::size_t index) {
  auto n = std::to_string(index);
  return {Kind::InvalidCharacter, "invalid UTF-8 character at " + n, "InvalidCharacter(" + n + ")"};
}

PlaitError PlaitError::invalid_hash(const ChangeHash& hash) {
  PlaitError e(Kind::InvalidHash, "invalid hash " + hash.to_string(), "InvalidHash(" + hash.debug() + ")");
  e.hash_ = hash;
  return e;
}

PlaitError PlaitError::invalid_index(std::size_t index) {
  auto n = std::to_string(index);
  return {Kind::InvalidIndex, "index " + n + " is out of bounds", "InvalidIndex(" + n + ")"};
}

PlaitError PlaitError::invalid_obj_id(const std::string& text) {
  return {Kind::InvalidObjId, "invalid obj id " + tick(text), "InvalidObjId(" + quoted(text) + ")"};
}

PlaitError PlaitError::invalid_obj_id_format(const std::string& text) {
  return {Kind::InvalidObjIdFormat, "invalid obj id format " + tick(text),
          "InvalidObjIdFormat(" + quoted(text) + ")"};
}

PlaitError PlaitError::invalid_op(ObjType typ) {
  // The display name serves both texts, so a map gives "InvalidOp(map)" in lower case, unlike
  // debug(ObjType), which gives "Map".
  std::string t(to_string(typ));
  return {Kind::InvalidOp, "invalid op for object of type " + tick(t), "InvalidOp(" + t + ")"};
}

PlaitError PlaitError::invalid_seq(std::uint64_t seq) {
  auto n = std::to_string(seq);
  return {Kind::InvalidSeq, "seq " + n + " is out of bounds", "InvalidSeq(" + n + ")"};
}

PlaitError PlaitError::invalid_cursor(const std::string& cursor_text) {
  // The cursor's text stands bare in both forms, with no backticks, quotes or escapes.
  return {Kind::InvalidCursor, "cursor " + cursor_text + " is invalid", "InvalidCursor(" + cursor_text + ")"};
}

PlaitError PlaitError::invalid_cursor_op() { return {Kind::InvalidCursorOp, "op has no valid cursor", "InvalidCursorOp"}; }

PlaitError PlaitError::invalid_cursor_format() {
  return {Kind::InvalidCursorFormat, "cursor format is invalid", "InvalidCursorFormat"};
}

PlaitError PlaitError::invalid_value_type(const std::string& expected, const std::string& unexpected) {
  return {Kind::InvalidValueType,
          "invalid type of value, expected " + tick(expected) + " but received " + tick(unexpected),
          "InvalidValueType { expected: " + quoted(expected) + ", unexpected: " + quoted(unexpected) + " }"};
}

// Reduces the load error to its text, so only that text and the Load kind remain for the caller.
PlaitError PlaitError::load(const storage::LoadError& e) { return load(e.to_string()); }

PlaitError PlaitError::load(std::string load_error_text) {
  // The debug form has to be built first: the return moves load_error_text away, and quoting it
  // after that would read a moved-from string.
  std::string debug = "Load(" + quoted(load_error_text) + ")";
  return {Kind::Load, std::move(load_error_text), std::move(debug)};
}

PlaitError PlaitError::load_change_text(const std::string& message) {
  return {Kind::LoadChangeError, message, "LoadChangeError(" + quoted(message) + ")"};
}

PlaitError PlaitError::missing_counter() {
  return {Kind::MissingCounter, "increment operations must be against a counter value", "MissingCounter"};
}

PlaitError PlaitError::missing_hash(const ChangeHash& hash) {
  PlaitError e(Kind::MissingHash, "hash " + hash.to_string() + " does not correspond to a change in this document",
               "MissingHash(" + hash.debug() + ")");
  e.hash_ = hash;
  return e;
}

PlaitError PlaitError::missing_deps() {
  return {Kind::MissingDeps, "change's deps should already be in the document", "MissingDeps"};
}

PlaitError PlaitError::non_change_compressed() {
  return {Kind::NonChangeCompressed, "compressed chunk was not a change", "NonChangeCompressed"};
}

PlaitError PlaitError::not_an_object() { return {Kind::NotAnObject, "id was not an object id", "NotAnObject"}; }

PlaitError PlaitError::hydrate(const HydrateError& e) {
  return {Kind::HydrateError, e.message(), "HydrateError(" + e.debug() + ")"};
}

PlaitError PlaitError::patch_log_mismatch() {
  return {Kind::PatchLogMismatch, "patch logs cannot be shared between documents", "PatchLogMismatch"};
}

PlaitError PlaitError::invalid_string() {
  // Shares its kind with encoding(), so code that branches on the kind sees both alike. The debug
  // text is a literal in the shape quoted would give.
  return {Kind::EncodingError, "invalid string", "EncodingError(\"invalid string\")"};
}

PlaitError PlaitError::encoding(const strata::PackError& pack) {
  PlaitError e(Kind::EncodingError, pack.message(), "EncodingError(" + quoted(pack.message()) + ")");
  // A number cut short by the end of the input has that as its underlying cause.
  if (pack.from_end_of_input()) e.cause_ = "failed to fill whole buffer";
  return e;
}

PlaitError PlaitError::unbundle(const std::string& inner) {
  // The inner text appears raw after the prefix in the message, but escaped in the debug form, so
  // a line break in it splits only the message.
  return {Kind::Unbundle, "failed to unbundle: " + inner, "Unbundle(" + quoted(inner) + ")"};
}

}  // namespace plait
