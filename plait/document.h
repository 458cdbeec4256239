#pragma once
// Document: the object through which everything above the engine reads and writes one Plait
// document. It owns one bridge Doc and adds a recursive lock that makes each operation atomic
// against every other operation on this Document, the will-change and did-change signals around
// every write, and one rule for errors: a bridge error reaches the caller wrapped in the
// interface error of the same name (DocError, LoadError, ReceiveSyncError).
//
// Held by std::shared_ptr: fork(), forkAt() and load() hand out shared Documents. Any thread may
// call any operation. A read takes the lock. A write takes the lock, sends will-change, runs the
// bridge operation, sends did-change (also when the operation failed), releases the lock and
// then answers; both signals run synchronously on the writing thread while the lock is held,
// so a slot may call back into this Document. Lock order: this Document's lock, then the bridge
// Doc's. A merge takes only the receiving Document's lock (the bridge takes the two Docs' locks
// in one fixed order), so merges in both directions at once cannot deadlock.
//
// Positions, lengths and indexes of text count in the document's TextEncoding. Heads arguments
// are sets; lists keep the engine's order.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "plait/actor_id.h"
#include "plait/bridge/doc.h"
#include "plait/change.h"
#include "plait/change_hash.h"
#include "plait/change_signal.h"
#include "plait/cursor.h"
#include "plait/date.h"
#include "plait/doc_error.h"
#include "plait/expand_mark.h"
#include "plait/heads.h"
#include "plait/load_error.h"
#include "plait/log_verbosity.h"
#include "plait/mark.h"
#include "plait/obj_id.h"
#include "plait/obj_type.h"
#include "plait/patch.h"
#include "plait/path_element.h"
#include "plait/position.h"
#include "plait/receive_sync_error.h"
#include "plait/scalar_value.h"
#include "plait/sync_state.h"
#include "plait/text_encoding.h"
#include "plait/value.h"
#include "strata/expected.h"

namespace inkslate::plait {

template <class T>
using DocResult = strata::expected<T, DocError>;

class Document {
  struct Private {};

 public:
  using Bytes = std::vector<std::uint8_t>;
  using MapEntry = std::pair<std::string, Value>;

  // A new empty document whose text positions count in textEncoding. Sends nothing, logs
  // nothing. Hold it in a shared_ptr (std::make_shared<Document>()).
  explicit Document(TextEncoding textEncoding = TextEncoding::unicodeScalar,
                    LogVerbosity logLevel = LogVerbosity::errorOnly);
  // A saved document (what save() wrote); LoadError with the engine's text when the bytes are
  // none. Its text encoding is the one the engine gives a loaded document.
  static strata::expected<std::shared_ptr<Document>, LoadError> load(
      std::span<const std::uint8_t> bytes, LogVerbosity logLevel = LogVerbosity::errorOnly);

  Document(Private, std::shared_ptr<bridge::Doc> doc, LogVerbosity logLevel);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // ---- Change signals ----
  // Sent before every write, on the writer's thread, with the lock held.
  ChangeSignal& objectWillChange() { return objectWillChange_; }
  // Sent after every write, also when it failed, on the writer's thread, with the lock held.
  ChangeSignal& objectDidChange() { return objectDidChange_; }

  // The lock every operation takes. A caller may hold it around several calls (the getUnlocked
  // reads need it held); it is recursive, so the calls inside take it again without blocking.
  std::recursive_mutex& lock() const { return lock_; }
  // The log level given at construction; errorOnly for forks.
  LogVerbosity reportingLogLevel() const { return reportingLogLevel_; }

  // ---- The document as a whole ----
  // The whole document in the engine's storage format. A write: it commits pending edits.
  Bytes save();
  Heads heads();
  // A copy with a new random actor; errorOnly logging, its own lock and signals. No signal here.
  std::shared_ptr<Document> fork();
  DocResult<std::shared_ptr<Document>> forkAt(const Heads& heads);
  // The heads a fork at heads would have: those of them that no other of them includes. No
  // fork is made.
  DocResult<Heads> headsAt(const Heads& heads);
  // The heads of the changes that both a and b include with their ancestors: where two lines
  // of history parted.
  DocResult<Heads> commonHeads(const Heads& a, const Heads& b);
  // Takes in every change of other that this one lacks. Only this Document's lock is taken and
  // only its subscribers are signalled. Merging a Document with itself changes nothing.
  DocResult<void> merge(Document& other);
  // Every change the heads do not include, encoded; what applyEncodedChanges accepts.
  DocResult<Bytes> encodeChangesSince(const Heads& heads);
  // How many ops those changes hold: what taking them in costs, which their bytes do not tell.
  DocResult<std::uint64_t> opCountSince(const Heads& heads);
  // Encoded changes or a whole saved document; changes already here leave it as it was.
  DocResult<void> applyEncodedChanges(std::span<const std::uint8_t> encoded);
  // The changes made since the engine's last save point, which then moves. A read.
  Bytes encodeNewChanges();
  // Every change's hash, in the engine's order.
  std::vector<ChangeHash> getHistory();
  std::optional<Change> change(const ChangeHash& hash);
  // Whether the change is here; unlike change(), nothing is built, whatever its size.
  bool hasChange(const ChangeHash& hash);
  // A change's deps (the heads it was made on) and its time, as change() answers them but
  // without building the change; nothing where it is not here.
  std::optional<Heads> parentsOf(const ChangeHash& hash);
  std::optional<Date> timeOf(const ChangeHash& hash);
  // Whether received changes wait here for changes they build on: save() keeps them,
  // encodeChangesSince() does not hand them out.
  bool hasWaitingChanges();
  ActorId actor();
  // Later changes carry this actor. Takes the lock but sends no signal.
  void setActor(const ActorId& actor);
  TextEncoding textEncoding();
  // Commits pending edits with the message and the time in whole seconds since 1970, truncated
  // toward zero; a time beyond the 64-bit range saturates, and NaN commits at 0.
  void commitWith(std::optional<std::string> message, Date timestamp);
  // Commits pending edits, then a change without edits on the current heads, with the message
  // and time as commitWith takes them: it joins heads that parted. Answers its hash.
  ChangeHash emptyChange(std::optional<std::string> message, Date timestamp);

  // ---- Reads of the current state ----
  // The kind of the object; DocError for an id that names no object here.
  DocResult<ObjType> objectType(const ObjId& obj);
  DocResult<std::vector<PathElement>> path(const ObjId& obj);
  DocResult<std::string> text(const ObjId& obj);
  DocResult<std::optional<Value>> get(const ObjId& obj, std::string_view key);
  DocResult<std::optional<Value>> get(const ObjId& obj, std::uint64_t index);
  // As get, without taking the lock: the caller holds lock().
  DocResult<std::optional<Value>> getUnlocked(const ObjId& obj, std::string_view key);
  DocResult<std::optional<Value>> getUnlocked(const ObjId& obj, std::uint64_t index);
  // Every conflicting value; equal values count once.
  DocResult<std::unordered_set<Value>> getAll(const ObjId& obj, std::string_view key);
  DocResult<std::unordered_set<Value>> getAll(const ObjId& obj, std::uint64_t index);
  // No keys for an id that names nothing here.
  std::vector<std::string> keys(const ObjId& obj);
  DocResult<std::vector<Value>> values(const ObjId& obj);
  DocResult<std::vector<MapEntry>> mapEntries(const ObjId& obj);
  // 0 for an id that names nothing here.
  std::uint64_t length(const ObjId& obj);
  DocResult<std::vector<Mark>> marks(const ObjId& obj);
  DocResult<std::uint64_t> position(const ObjId& obj, const Cursor& cursor);
  // The next sync message for the peer whose state this is; absent when there is nothing to
  // send. A read, though it updates the state.
  std::optional<Bytes> generateSyncMessage(SyncState& state);

  // ---- Reads as of heads ----
  DocResult<std::string> textAt(const ObjId& obj, const Heads& heads);
  DocResult<std::optional<Value>> getAt(const ObjId& obj, std::string_view key, const Heads& heads);
  DocResult<std::optional<Value>> getAt(const ObjId& obj, std::uint64_t index, const Heads& heads);
  DocResult<std::unordered_set<Value>> getAllAt(const ObjId& obj, std::string_view key, const Heads& heads);
  DocResult<std::unordered_set<Value>> getAllAt(const ObjId& obj, std::uint64_t index, const Heads& heads);
  std::vector<std::string> keysAt(const ObjId& obj, const Heads& heads);
  DocResult<std::vector<Value>> valuesAt(const ObjId& obj, const Heads& heads);
  DocResult<std::vector<MapEntry>> mapEntriesAt(const ObjId& obj, const Heads& heads);
  std::uint64_t lengthAt(const ObjId& obj, const Heads& heads);
  DocResult<std::vector<Mark>> marksAt(const ObjId& obj, const Heads& heads);
  // The marks in force at the position, each from the position to itself.
  DocResult<std::vector<Mark>> marksAt(const ObjId& obj, const Position& position, const Heads& heads);
  // As of the current heads, read first under their own hold of the lock.
  DocResult<std::vector<Mark>> marksAt(const ObjId& obj, const Position& position);
  DocResult<std::uint64_t> position(const ObjId& obj, const Cursor& cursor, const Heads& heads);
  // The patches that turn the document as of from into the document as of to.
  std::vector<Patch> difference(const Heads& from, const Heads& to);
  // From the heads to now, and from now to the heads; the current heads are read first under
  // their own hold of the lock.
  std::vector<Patch> differenceSince(const Heads& heads);
  std::vector<Patch> differenceTo(const Heads& heads);

  // ---- Writes ----
  DocResult<void> put(const ObjId& obj, std::string_view key, const ScalarValue& value);
  DocResult<void> put(const ObjId& obj, std::uint64_t index, const ScalarValue& value);
  DocResult<ObjId> putObject(const ObjId& obj, std::string_view key, ObjType ty);
  DocResult<ObjId> putObject(const ObjId& obj, std::uint64_t index, ObjType ty);
  DocResult<ObjId> insertObject(const ObjId& obj, std::uint64_t index, ObjType ty);
  DocResult<void> insert(const ObjId& obj, std::uint64_t index, const ScalarValue& value);
  DocResult<void> delete_(const ObjId& obj, std::string_view key);
  DocResult<void> delete_(const ObjId& obj, std::uint64_t index);
  DocResult<void> increment(const ObjId& obj, std::string_view key, std::int64_t by);
  DocResult<void> increment(const ObjId& obj, std::uint64_t index, std::int64_t by);
  // Deletes delete elements at start, then inserts values there in order.
  DocResult<void> splice(const ObjId& obj, std::uint64_t start, std::int64_t delete_,
                         const std::vector<ScalarValue>& values);
  // An absent value deletes only.
  DocResult<void> spliceText(const ObjId& obj, std::uint64_t start, std::int64_t delete_,
                             const std::optional<std::string>& value);
  // Makes the text hold value, writing only the differences between grapheme clusters.
  DocResult<void> updateText(const ObjId& obj, std::string_view value);
  DocResult<void> mark(const ObjId& obj, std::uint64_t start, std::uint64_t end, ExpandMark expand,
                       std::string_view name, const ScalarValue& value);
  // Signals like a write, though no content changes.
  DocResult<Cursor> cursor(const ObjId& obj, std::uint64_t position);
  DocResult<Cursor> cursor(const ObjId& obj, std::uint64_t position, const Heads& heads);
  // Bytes that are no sync message fail with InvalidMessage.
  strata::expected<void, ReceiveSyncError> receiveSyncMessage(SyncState& state,
                                                              std::span<const std::uint8_t> message);

  // ---- Writes that answer what they changed here ----
  strata::expected<std::vector<Patch>, ReceiveSyncError> receiveSyncMessageWithPatches(
      SyncState& state, std::span<const std::uint8_t> message);
  DocResult<std::vector<Patch>> mergeWithPatches(Document& other);
  DocResult<std::vector<Patch>> applyEncodedChangesWithPatches(std::span<const std::uint8_t> encoded);

 private:
  template <class F>
  auto read(F&& f) {
    std::lock_guard hold(lock_);
    return f(*doc_);
  }
  template <class F>
  auto write(F&& f) {
    std::lock_guard hold(lock_);
    objectWillChange_.send();
    auto result = f(*doc_);
    objectDidChange_.send();
    return result;
  }

  const std::shared_ptr<bridge::Doc> doc_;
  mutable std::recursive_mutex lock_;
  ChangeSignal objectWillChange_;
  ChangeSignal objectDidChange_;
  const LogVerbosity reportingLogLevel_;
};

}  // namespace inkslate::plait
