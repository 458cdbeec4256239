#pragma once
// Doc: one engine document behind a read/write lock with a poisoned flag. Every operation takes
// the lock once, checks the object's kind where it needs one, calls the engine, converts the
// answer and releases the lock; nothing is kept between calls. Ids, cursors and scalars are
// checked before the lock is taken: bytes a caller stored and got wrong give DocError Internal
// (reads that cannot fail answer as for an id of another document), never a stop.
//
// Operations that change the document, and those for which the engine first commits its open
// transaction (heads, saves, forks, history, sync messages), hold the lock exclusively; other
// reads share it. A writer abandoned by an exception poisons the lock, and a poisoned Doc
// stops the process at its next operation. Handles are shared; any thread may call anything.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plait/actor_id.h"
#include "plait/bridge/doc_error.h"
#include "plait/bridge/key_value.h"
#include "plait/bridge/load_error.h"
#include "plait/bridge/poison_lock.h"
#include "plait/bridge/receive_sync_error.h"
#include "plait/bridge/sync_state.h"
#include "plait/change.h"
#include "plait/change_hash.h"
#include "plait/cursor.h"
#include "plait/engine/autocommit.h"
#include "plait/expand_mark.h"
#include "plait/heads.h"
#include "plait/mark.h"
#include "plait/obj_id.h"
#include "plait/obj_type.h"
#include "plait/patch.h"
#include "plait/path_element.h"
#include "plait/position.h"
#include "plait/scalar_value.h"
#include "plait/text_encoding.h"
#include "plait/value.h"
#include "strata/expected.h"

namespace inkslate::plait::bridge {

template <class T>
using DocResult = strata::expected<T, DocError>;

class Doc {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // ---- Construction: each gives a new Doc with a clear poisoned flag ----
  // Random actor, the engine's default text encoding, no changes.
  static std::shared_ptr<Doc> new_();
  static std::shared_ptr<Doc> new_with_actor(const ActorId& actor);
  static std::shared_ptr<Doc> new_with_text_encoding(TextEncoding encoding);
  // What save() wrote (or concatenated changes); the engine's text on failure.
  static strata::expected<std::shared_ptr<Doc>, LoadError> load(std::span<const std::uint8_t> bytes);

  // ---- Document ----
  Bytes save();
  // The changes after the last save point, which then moves.
  Bytes encode_new_changes();
  // Commits the open transaction first.
  std::vector<ChangeHash> heads();
  std::vector<ChangeHash> changes();
  std::optional<Change> change_by_hash(const ChangeHash& hash);
  // Whether the change is in the document, without building it.
  bool has_change(const ChangeHash& hash);
  // A change's deps and its time in seconds, from the history's graph without building the
  // change; nothing where it is not in the document.
  std::optional<std::vector<ChangeHash>> deps_of(const ChangeHash& hash);
  std::optional<std::int64_t> time_of(const ChangeHash& hash);
  // Whether received changes wait for changes they build on (save keeps them; changes since
  // given heads do not include them).
  bool has_waiting_changes();
  ActorId actor_id();
  // Commits the open transaction under the old actor first.
  void set_actor(const ActorId& actor);
  TextEncoding text_encoding() const { return encoding_; }
  // Commits the open transaction (if it holds anything) with this message and time (seconds).
  void commit_with(std::optional<std::string> msg, std::int64_t time);
  std::shared_ptr<Doc> fork();
  DocResult<std::shared_ptr<Doc>> fork_at(const Heads& heads);
  // The heads of the document as of heads: those of them that no other of them includes.
  // InvalidHash when one is not here.
  DocResult<std::vector<ChangeHash>> heads_at(const Heads& heads);
  // The heads of the changes both a and b include. InvalidHash when one is not here.
  DocResult<std::vector<ChangeHash>> common_heads(const Heads& a, const Heads& b);
  // Commits the open transaction, then a change without ops on the current heads with this
  // message and time (seconds); answers its hash.
  ChangeHash empty_change(std::optional<std::string> msg, std::int64_t time);
  // Takes in every change of other this document lacks. Both locks are taken in one fixed
  // order, so two merges in opposite directions cannot deadlock; merging a Doc with itself
  // does nothing.
  DocResult<void> merge(Doc& other);
  // Every change the heads do not include, concatenated in the engine's order.
  DocResult<Bytes> encode_changes_since(const Heads& heads);
  // How many ops those changes hold, read from their metadata without rebuilding them.
  DocResult<std::uint64_t> op_count_since(const Heads& heads);
  DocResult<void> apply_encoded_changes(std::span<const std::uint8_t> changes);

  // ---- Reads of the current state ----
  DocResult<ObjType> object_type(const ObjId& obj);
  DocResult<std::vector<PathElement>> path(const ObjId& obj);
  DocResult<std::optional<Value>> get_in_map(const ObjId& obj, std::string_view key);
  DocResult<std::optional<Value>> get_in_list(const ObjId& obj, std::uint64_t index);
  DocResult<std::vector<Value>> get_all_in_map(const ObjId& obj, std::string_view key);
  DocResult<std::vector<Value>> get_all_in_list(const ObjId& obj, std::uint64_t index);
  std::vector<std::string> map_keys(const ObjId& obj);
  DocResult<std::vector<KeyValue>> map_entries(const ObjId& obj);
  DocResult<std::vector<Value>> values(const ObjId& obj);
  // Text in the document's text encoding; 0 for an id that names nothing here.
  std::uint64_t length(const ObjId& obj);
  DocResult<std::string> text(const ObjId& obj);
  DocResult<std::vector<Mark>> marks(const ObjId& obj);
  // The cursor of the element at position, or the end cursor from the length on.
  DocResult<Cursor> cursor(const ObjId& obj, std::uint64_t position);
  DocResult<std::uint64_t> cursor_position(const ObjId& obj, const Cursor& cursor);

  // ---- Reads at heads ----
  DocResult<std::string> text_at(const ObjId& obj, const Heads& heads);
  DocResult<std::optional<Value>> get_at_in_map(const ObjId& obj, std::string_view key, const Heads& heads);
  DocResult<std::optional<Value>> get_at_in_list(const ObjId& obj, std::uint64_t index, const Heads& heads);
  DocResult<std::vector<Value>> get_all_at_in_map(const ObjId& obj, std::string_view key, const Heads& heads);
  DocResult<std::vector<Value>> get_all_at_in_list(const ObjId& obj, std::uint64_t index, const Heads& heads);
  std::vector<std::string> map_keys_at(const ObjId& obj, const Heads& heads);
  DocResult<std::vector<KeyValue>> map_entries_at(const ObjId& obj, const Heads& heads);
  DocResult<std::vector<Value>> values_at(const ObjId& obj, const Heads& heads);
  std::uint64_t length_at(const ObjId& obj, const Heads& heads);
  DocResult<std::vector<Mark>> marks_at(const ObjId& obj, const Heads& heads);
  // The marks in force at the position (an index in text units, or a cursor resolved at the
  // heads), each from the position to itself; a cursor that does not resolve is Internal.
  DocResult<std::vector<Mark>> marks_at_position(const ObjId& obj, const Position& position, const Heads& heads);
  DocResult<Cursor> cursor_at(const ObjId& obj, std::uint64_t position, const Heads& heads);
  DocResult<std::uint64_t> cursor_position_at(const ObjId& obj, const Cursor& cursor, const Heads& heads);
  // The patches that turn the document at before into the document at after.
  std::vector<Patch> difference(const Heads& before, const Heads& after);

  // ---- Writes (each opens the engine's transaction and leaves it open) ----
  DocResult<void> put_in_map(const ObjId& obj, std::string_view key, const ScalarValue& value);
  DocResult<void> put_in_list(const ObjId& obj, std::uint64_t index, const ScalarValue& value);
  DocResult<void> insert_in_list(const ObjId& obj, std::uint64_t index, const ScalarValue& value);
  DocResult<ObjId> put_object_in_map(const ObjId& obj, std::string_view key, ObjType type);
  DocResult<ObjId> put_object_in_list(const ObjId& obj, std::uint64_t index, ObjType type);
  DocResult<ObjId> insert_object_in_list(const ObjId& obj, std::uint64_t index, ObjType type);
  DocResult<void> delete_in_map(const ObjId& obj, std::string_view key);
  DocResult<void> delete_in_list(const ObjId& obj, std::uint64_t index);
  DocResult<void> increment_in_map(const ObjId& obj, std::string_view key, std::int64_t by);
  DocResult<void> increment_in_list(const ObjId& obj, std::uint64_t index, std::int64_t by);
  // Deletes delete elements at start (before it when negative), then inserts values there.
  DocResult<void> splice(const ObjId& obj, std::uint64_t start, std::int64_t delete_,
                         const std::vector<ScalarValue>& values);
  // Counts text units of the document's encoding.
  DocResult<void> splice_text(const ObjId& obj, std::uint64_t start, std::int64_t delete_, std::string_view chars);
  // Makes the text hold chars, writing only the differences.
  DocResult<void> update_text(const ObjId& obj, std::string_view chars);
  DocResult<void> mark(const ObjId& obj, std::uint64_t start, std::uint64_t end, ExpandMark expand,
                       std::string_view name, const ScalarValue& value);
  DocResult<ObjId> split_block(const ObjId& obj, std::uint32_t index);
  DocResult<void> join_block(const ObjId& obj, std::uint32_t index);

  // ---- Patches ----
  // As merge, answering what the merge changed here.
  DocResult<std::vector<Patch>> merge_with_patches(Doc& other);
  DocResult<std::vector<Patch>> apply_encoded_changes_with_patches(std::span<const std::uint8_t> changes);

  // ---- The engine's sync protocol (this Doc's lock, then the state's) ----
  std::optional<Bytes> generate_sync_message(SyncState& state);
  // Bytes that are no message fail with InvalidMessage before anything is locked.
  strata::expected<void, ReceiveSyncError> receive_sync_message(SyncState& state, std::span<const std::uint8_t> msg);
  strata::expected<std::vector<Patch>, ReceiveSyncError> receive_sync_message_with_patches(
      SyncState& state, std::span<const std::uint8_t> msg);

  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

 private:
  Doc(::plait::AutoCommit doc, TextEncoding encoding) : doc_(std::move(doc)), encoding_(encoding) {}
  static std::shared_ptr<Doc> make(::plait::AutoCommit doc, TextEncoding encoding);
  // The steps every operation shares: convert the id, lock, check the kind, call (doc_run.h).
  struct Run;

  PoisonLock lock_;
  ::plait::AutoCommit doc_;
  // Fixed when the engine document is made; the engine keeps it but shows it only by closing
  // its transaction, which a shared reader must not do.
  const TextEncoding encoding_;
};

}  // namespace inkslate::plait::bridge
