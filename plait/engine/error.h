#pragma once
// PlaitError: the engine's error at its document interface. Every case carries its message,
// its debug form and, where it has one, the message of its underlying cause. Module errors
// that travel up to the document are carried by a case (Load, LoadChangeError,
// HydrateError, EncodingError, Unbundle), most of them shown exactly as they were raised.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/obj_type.h"
#include "strata/pack.h"

namespace plait {

namespace storage {
class LoadError;
}
class HydrateError;

class PlaitError {
 public:
  // Cases in this order.
  enum class Kind {
    ChangeGraph,
    Deflate,
    DuplicateSeqNumber,
    DuplicateActorId,
    Fail,
    InvalidActorId,
    InvalidActorIndex,
    InvalidChangeHashBytes,
    InvalidCharacter,
    InvalidHash,
    InvalidIndex,
    InvalidObjId,
    InvalidObjIdFormat,
    InvalidOp,
    InvalidSeq,
    InvalidCursor,
    InvalidCursorOp,
    InvalidCursorFormat,
    InvalidValueType,
    Load,
    LoadChangeError,
    MissingCounter,
    MissingHash,
    MissingDeps,
    NonChangeCompressed,
    NotAnObject,
    HydrateError,
    PatchLogMismatch,
    EncodingError,
    Unbundle,
  };

  // A dependency the change graph does not hold.
  static PlaitError change_graph(const ChangeHash& missing);
  // The decompressor's input/output error; it is also the cause.
  static PlaitError deflate(const std::string& io_error);
  static PlaitError duplicate_seq_number(std::uint64_t seq, const ActorId& actor);
  static PlaitError duplicate_actor_id(const ActorId& actor);
  static PlaitError fail();
  static PlaitError invalid_actor_id(const std::string& text);
  static PlaitError invalid_actor_index(std::size_t index);
  static PlaitError invalid_change_hash_bytes(const InvalidChangeHashSlice& e);
  static PlaitError invalid_character(std::size_t index);
  static PlaitError invalid_hash(const ChangeHash& hash);
  static PlaitError invalid_index(std::size_t index);
  static PlaitError invalid_obj_id(const std::string& text);
  static PlaitError invalid_obj_id_format(const std::string& text);
  static PlaitError invalid_op(ObjType typ);
  static PlaitError invalid_seq(std::uint64_t seq);
  // The cursor in its display form.
  static PlaitError invalid_cursor(const std::string& cursor_text);
  static PlaitError invalid_cursor_op();
  static PlaitError invalid_cursor_format();
  static PlaitError invalid_value_type(const std::string& expected, const std::string& unexpected);
  static PlaitError load(const storage::LoadError& e);
  // A load error already turned into its message.
  static PlaitError load(std::string load_error_text);
  // A change that did not load, its message shown as it is.
  static PlaitError load_change_text(const std::string& message);
  static PlaitError missing_counter();
  static PlaitError missing_hash(const ChangeHash& hash);
  static PlaitError missing_deps();
  static PlaitError non_change_compressed();
  static PlaitError not_an_object();
  static PlaitError hydrate(const HydrateError& e);
  static PlaitError patch_log_mismatch();
  static PlaitError encoding(const strata::PackError& e);
  // Text handed to a write that is not UTF-8: "invalid string", as a save holding it would
  // fail to load with.
  static PlaitError invalid_string();
  static PlaitError unbundle(const std::string& inner);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The case name with its payload: "InvalidIndex(3)", "Fail".
  const std::string& debug() const { return debug_; }
  // The message of the underlying error, when the case reports one.
  const std::optional<std::string>& cause() const { return cause_; }
  // The hash of ChangeGraph, InvalidHash and MissingHash.
  const std::optional<ChangeHash>& hash() const { return hash_; }

  friend bool operator==(const PlaitError& a, const PlaitError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  PlaitError(Kind k, std::string message, std::string debug)
      : kind_(k), message_(std::move(message)), debug_(std::move(debug)) {}
  Kind kind_;
  std::string message_;
  std::string debug_;
  std::optional<std::string> cause_;
  std::optional<ChangeHash> hash_;
};

// A text in double quotes with backslash escapes, as debug forms show texts.
std::string quoted(const std::string& text);

}  // namespace plait
