/*
 * Puts the Document interface on top of a bridge document. A typical method hands read or write a
 * lambda that makes one bridge call, and wrappedErrors turns the bridge's errors into this layer's
 * types; small helpers then reshape lists into sets, entries or Heads where the interface wants
 * them. Calls that alter content go through write and lookups mostly through read, while get takes
 * the lock itself. Methods that compare with the present first fetch the current heads and then
 * call the version that takes heads.
 */
#include "plait/document.h"

#include <cmath>
#include <limits>

#include "plait/wrapped_errors.h"

namespace inkslate::plait {
namespace {

// Elements are moved into the set, so their order is lost and equal ones become one. An error
// passes through unchanged.
template <class T>
DocResult<std::unordered_set<T>> asSet(DocResult<std::vector<T>>&& list) {
  if (!list) return strata::unexpected(std::move(list).error());
  return std::unordered_set<T>(std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
}

// Keeps the bridge's order and moves each key and value out, which is why it takes the list as an
// rvalue.
DocResult<std::vector<Document::MapEntry>> asEntries(DocResult<std::vector<bridge::KeyValue>>&& kvs) {
  if (!kvs) return strata::unexpected(std::move(kvs).error());
  std::vector<Document::MapEntry> out;
  out.reserve(kvs->size());
  for (auto& kv : *kvs) out.emplace_back(std::move(kv.key), std::move(kv.value));
  return out;
}

Heads asHeads(const std::vector<ChangeHash>& hashes) { return Heads(hashes.begin(), hashes.end()); }

// Seconds since 1970 as the engine's change time: truncated toward zero, saturated at the ends
// of the 64-bit range, NaN as 0. A cast of a double outside the range would be undefined.
std::int64_t commitSeconds(Date d) {
  const double s = d.timeIntervalSince1970;
  if (std::isnan(s)) return 0;
  constexpr double kTwo63 = 9223372036854775808.0;
  // The double 2^63 is one past the largest 64-bit integer, so it must saturate too; the maximum
  // itself has no exact double to compare with. Positive infinity ends up here as well.
  if (s >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  // -2^63 is exactly the smallest 64-bit integer, so it is left to the cast. The cast turns -1.9
  // into -1, where Date::description() rounds down to -2.
  if (s < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(s);
}

}  // namespace

Document::Document(TextEncoding textEncoding, LogVerbosity logLevel)
    : doc_(bridge::Doc::new_with_text_encoding(textEncoding)), reportingLogLevel_(logLevel) {}

// Wraps a bridge document that already exists; load, fork and forkAt build their results through
// it.
Document::Document(Private, std::shared_ptr<bridge::Doc> doc, LogVerbosity logLevel)
    : doc_(std::move(doc)), reportingLogLevel_(logLevel) {}

strata::expected<std::shared_ptr<Document>, LoadError> Document::load(std::span<const std::uint8_t> bytes,
                                                                      LogVerbosity logLevel) {
  auto doc = wrappedErrors(bridge::Doc::load(bytes));
  if (!doc) return strata::unexpected(std::move(doc).error());
  return std::make_shared<Document>(Private{}, std::move(*doc), logLevel);
}

// ---- The document as a whole ----

Document::Bytes Document::save() {
  // Goes through write although it returns bytes, so do not treat saving as a plain read.
  return write([](bridge::Doc& d) { return d.save(); });
}

Heads Document::heads() {
  return read([](bridge::Doc& d) { return asHeads(d.heads()); });
}

std::shared_ptr<Document> Document::fork() {
  return read([](bridge::Doc& d) {
    // The fork is a Document of its own with errorOnly logging, whatever level this one was given.
    return std::make_shared<Document>(Private{}, d.fork(), LogVerbosity::errorOnly);
  });
}

DocResult<std::shared_ptr<Document>> Document::forkAt(const Heads& heads) {
  return read([&](bridge::Doc& d) -> DocResult<std::shared_ptr<Document>> {
    // Unlike fork, this can fail, so a Document is built only from a successful result. Logging is
    // errorOnly here too.
    auto forked = wrappedErrors(d.fork_at(heads));
    if (!forked) return strata::unexpected(std::move(forked).error());
    return std::make_shared<Document>(Private{}, std::move(*forked), LogVerbosity::errorOnly);
  });
}

DocResult<Heads> Document::headsAt(const Heads& heads) {
  return read([&](bridge::Doc& d) -> DocResult<Heads> {
    // The error is passed on by hand because the success value changes type, from the bridge's
    // list of hashes to Heads.
    auto found = wrappedErrors(d.heads_at(heads));
    if (!found) return strata::unexpected(std::move(found).error());
    return asHeads(*found);
  });
}

DocResult<Heads> Document::commonHeads(const Heads& a, const Heads& b) {
  return read([&](bridge::Doc& d) -> DocResult<Heads> {
    auto found = wrappedErrors(d.common_heads(a, b));
    if (!found) return strata::unexpected(std::move(found).error());
    return asHeads(*found);
  });
}

DocResult<std::uint64_t> Document::opCountSince(const Heads& heads) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.op_count_since(heads)); });
}

DocResult<void> Document::merge(Document& other) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.merge(*other.doc_)); });
}

DocResult<Document::Bytes> Document::encodeChangesSince(const Heads& heads) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.encode_changes_since(heads)); });
}

DocResult<void> Document::applyEncodedChanges(std::span<const std::uint8_t> encoded) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.apply_encoded_changes(encoded)); });
}

// Takes no heads, unlike encodeChangesSince, and has no error to report. Which changes count as
// new is decided by the bridge.
Document::Bytes Document::encodeNewChanges() {
  return read([](bridge::Doc& d) { return d.encode_new_changes(); });
}

std::vector<ChangeHash> Document::getHistory() {
  return read([](bridge::Doc& d) { return d.changes(); });
}

std::optional<Change> Document::change(const ChangeHash& hash) {
  return read([&](bridge::Doc& d) { return d.change_by_hash(hash); });
}

bool Document::hasChange(const ChangeHash& hash) {
  return read([&](bridge::Doc& d) { return d.has_change(hash); });
}

std::optional<Heads> Document::parentsOf(const ChangeHash& hash) {
  // Two empty outcomes stay apart: nullopt means the bridge gave no answer for the hash, an empty
  // Heads that it listed no parents.
  auto deps = read([&](bridge::Doc& d) { return d.deps_of(hash); });
  if (!deps) return std::nullopt;
  return Heads(deps->begin(), deps->end());
}

std::optional<Date> Document::timeOf(const ChangeHash& hash) {
  const auto seconds = read([&](bridge::Doc& d) { return d.time_of(hash); });
  if (!seconds) return std::nullopt;
  return Change::timeFromSeconds(*seconds);
}

bool Document::hasWaitingChanges() {
  return read([](bridge::Doc& d) { return d.has_waiting_changes(); });
}

ActorId Document::actor() {
  return read([](bridge::Doc& d) { return d.actor_id(); });
}

// Uses read, so setting the actor does not pass through write as content changes do. The 0 is a
// filler result that is dropped.
void Document::setActor(const ActorId& actor) {
  read([&](bridge::Doc& d) {
    d.set_actor(actor);
    return 0;
  });
}

TextEncoding Document::textEncoding() {
  return read([](bridge::Doc& d) { return d.text_encoding(); });
}

void Document::commitWith(std::optional<std::string> message, Date timestamp) {
  // The message is moved inside the lambda, which is therefore good for one run. The time is cut
  // to whole seconds: 1.9 is committed as 1.
  write([&](bridge::Doc& d) {
    d.commit_with(std::move(message), commitSeconds(timestamp));
    return 0;
  });
}

ChangeHash Document::emptyChange(std::optional<std::string> message, Date timestamp) {
  return write([&](bridge::Doc& d) { return d.empty_change(std::move(message), commitSeconds(timestamp)); });
}

// ---- Reads of the current state ----

DocResult<ObjType> Document::objectType(const ObjId& obj) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.object_type(obj)); });
}

DocResult<std::vector<PathElement>> Document::path(const ObjId& obj) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.path(obj)); });
}

DocResult<std::string> Document::text(const ObjId& obj) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.text(obj)); });
}

// Takes lock_ itself and leaves the lookup to getUnlocked. There are three outcomes: an error,
// nullopt for an empty place, or a value; Counter relies on telling the first two apart.
DocResult<std::optional<Value>> Document::get(const ObjId& obj, std::string_view key) {
  std::lock_guard hold(lock_);
  return getUnlocked(obj, key);
}

DocResult<std::optional<Value>> Document::get(const ObjId& obj, std::uint64_t index) {
  std::lock_guard hold(lock_);
  return getUnlocked(obj, index);
}

// Reads doc_ without locking, so the caller must hold lock_.
DocResult<std::optional<Value>> Document::getUnlocked(const ObjId& obj, std::string_view key) {
  return wrappedErrors(doc_->get_in_map(obj, key));
}

DocResult<std::optional<Value>> Document::getUnlocked(const ObjId& obj, std::uint64_t index) {
  return wrappedErrors(doc_->get_in_list(obj, index));
}

// One place can hold several values, so this returns a set, where get returns at most one; values
// that compare equal appear once.
DocResult<std::unordered_set<Value>> Document::getAll(const ObjId& obj, std::string_view key) {
  return read([&](bridge::Doc& d) { return asSet(wrappedErrors(d.get_all_in_map(obj, key))); });
}

DocResult<std::unordered_set<Value>> Document::getAll(const ObjId& obj, std::uint64_t index) {
  return read([&](bridge::Doc& d) { return asSet(wrappedErrors(d.get_all_in_list(obj, index))); });
}

// The bridge call reports no error, so unlike values and mapEntries the result has no place for
// one; length is the same.
std::vector<std::string> Document::keys(const ObjId& obj) {
  return read([&](bridge::Doc& d) { return d.map_keys(obj); });
}

DocResult<std::vector<Value>> Document::values(const ObjId& obj) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.values(obj)); });
}

DocResult<std::vector<Document::MapEntry>> Document::mapEntries(const ObjId& obj) {
  return read([&](bridge::Doc& d) { return asEntries(wrappedErrors(d.map_entries(obj))); });
}

std::uint64_t Document::length(const ObjId& obj) {
  return read([&](bridge::Doc& d) { return d.length(obj); });
}

DocResult<std::vector<Mark>> Document::marks(const ObjId& obj) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.marks(obj)); });
}

// Turns a cursor back into an index in the current state; the overload taking heads does it for
// the state at those heads.
DocResult<std::uint64_t> Document::position(const ObjId& obj, const Cursor& cursor) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.cursor_position(obj, cursor)); });
}

std::optional<Document::Bytes> Document::generateSyncMessage(SyncState& state) {
  // The caller's sync state is handed to the bridge inside read, so generating a message does not
  // pass through write, while receiving one does.
  return read([&](bridge::Doc& d) { return d.generate_sync_message(state.bridgeState()); });
}

// ---- Reads as of heads ----

DocResult<std::string> Document::textAt(const ObjId& obj, const Heads& heads) {
  // The At methods mirror the reads above, with heads passed on to the bridge to choose the state
  // that is read.
  return read([&](bridge::Doc& d) { return wrappedErrors(d.text_at(obj, heads)); });
}

DocResult<std::optional<Value>> Document::getAt(const ObjId& obj, std::string_view key, const Heads& heads) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.get_at_in_map(obj, key, heads)); });
}

DocResult<std::optional<Value>> Document::getAt(const ObjId& obj, std::uint64_t index, const Heads& heads) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.get_at_in_list(obj, index, heads)); });
}

DocResult<std::unordered_set<Value>> Document::getAllAt(const ObjId& obj, std::string_view key,
                                                         const Heads& heads) {
  return read([&](bridge::Doc& d) { return asSet(wrappedErrors(d.get_all_at_in_map(obj, key, heads))); });
}

DocResult<std::unordered_set<Value>> Document::getAllAt(const ObjId& obj, std::uint64_t index,
                                                         const Heads& heads) {
  return read([&](bridge::Doc& d) { return asSet(wrappedErrors(d.get_all_at_in_list(obj, index, heads))); });
}

std::vector<std::string> Document::keysAt(const ObjId& obj, const Heads& heads) {
  return read([&](bridge::Doc& d) { return d.map_keys_at(obj, heads); });
}

DocResult<std::vector<Value>> Document::valuesAt(const ObjId& obj, const Heads& heads) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.values_at(obj, heads)); });
}

DocResult<std::vector<Document::MapEntry>> Document::mapEntriesAt(const ObjId& obj, const Heads& heads) {
  return read([&](bridge::Doc& d) { return asEntries(wrappedErrors(d.map_entries_at(obj, heads))); });
}

std::uint64_t Document::lengthAt(const ObjId& obj, const Heads& heads) {
  return read([&](bridge::Doc& d) { return d.length_at(obj, heads); });
}

DocResult<std::vector<Mark>> Document::marksAt(const ObjId& obj, const Heads& heads) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.marks_at(obj, heads)); });
}

DocResult<std::vector<Mark>> Document::marksAt(const ObjId& obj, const Position& position, const Heads& heads) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.marks_at_position(obj, position, heads)); });
}

DocResult<std::vector<Mark>> Document::marksAt(const ObjId& obj, const Position& position) {
  // The heads are fetched in a read of their own and the marks are then read at exactly those
  // heads, so a write in between does not mix into the result.
  const Heads now = heads();
  return marksAt(obj, position, now);
}

DocResult<std::uint64_t> Document::position(const ObjId& obj, const Cursor& cursor, const Heads& heads) {
  return read([&](bridge::Doc& d) { return wrappedErrors(d.cursor_position_at(obj, cursor, heads)); });
}

std::vector<Patch> Document::difference(const Heads& from, const Heads& to) {
  return read([&](bridge::Doc& d) { return d.difference(from, to); });
}

std::vector<Patch> Document::differenceSince(const Heads& heads) {
  // this-> is needed because the parameter hides the method heads().
  const Heads now = this->heads();
  return difference(heads, now);
}

std::vector<Patch> Document::differenceTo(const Heads& heads) {
  // The same two states as in differenceSince, in reverse: from now back to the given heads.
  const Heads now = this->heads();
  return difference(now, heads);
}

// ---- Writes ----

DocResult<void> Document::put(const ObjId& obj, std::string_view key, const ScalarValue& value) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.put_in_map(obj, key, value)); });
}

DocResult<void> Document::put(const ObjId& obj, std::uint64_t index, const ScalarValue& value) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.put_in_list(obj, index, value)); });
}

DocResult<ObjId> Document::putObject(const ObjId& obj, std::string_view key, ObjType ty) {
  // Returns the id of the new object, which later calls need to fill it.
  return write([&](bridge::Doc& d) { return wrappedErrors(d.put_object_in_map(obj, key, ty)); });
}

DocResult<ObjId> Document::putObject(const ObjId& obj, std::uint64_t index, ObjType ty) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.put_object_in_list(obj, index, ty)); });
}

DocResult<ObjId> Document::insertObject(const ObjId& obj, std::uint64_t index, ObjType ty) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.insert_object_in_list(obj, index, ty)); });
}

DocResult<void> Document::insert(const ObjId& obj, std::uint64_t index, const ScalarValue& value) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.insert_in_list(obj, index, value)); });
}

// The trailing underscore is there because delete is a keyword.
DocResult<void> Document::delete_(const ObjId& obj, std::string_view key) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.delete_in_map(obj, key)); });
}

DocResult<void> Document::delete_(const ObjId& obj, std::uint64_t index) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.delete_in_list(obj, index)); });
}

DocResult<void> Document::increment(const ObjId& obj, std::string_view key, std::int64_t by) {
  // Reports success or an error but no new value; Counter reads the counter beforehand to work out
  // the sum itself.
  return write([&](bridge::Doc& d) { return wrappedErrors(d.increment_in_map(obj, key, by)); });
}

DocResult<void> Document::increment(const ObjId& obj, std::uint64_t index, std::int64_t by) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.increment_in_list(obj, index, by)); });
}

DocResult<void> Document::splice(const ObjId& obj, std::uint64_t start, std::int64_t delete_,
                                 const std::vector<ScalarValue>& values) {
  // start is unsigned but the delete count is signed; both go to the bridge unchanged, so any
  // range check is left to it.
  return write([&](bridge::Doc& d) { return wrappedErrors(d.splice(obj, start, delete_, values)); });
}

DocResult<void> Document::spliceText(const ObjId& obj, std::uint64_t start, std::int64_t delete_,
                                     const std::optional<std::string>& value) {
  return write([&](bridge::Doc& d) {
    // No value and an empty string mean the same here: both insert nothing, leaving just the
    // deletion. The view points into value, which outlives the call.
    return wrappedErrors(d.splice_text(obj, start, delete_, value ? std::string_view(*value) : std::string_view()));
  });
}

DocResult<void> Document::updateText(const ObjId& obj, std::string_view value) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.update_text(obj, value)); });
}

DocResult<void> Document::mark(const ObjId& obj, std::uint64_t start, std::uint64_t end, ExpandMark expand,
                               std::string_view name, const ScalarValue& value) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.mark(obj, start, end, expand, name, value)); });
}

DocResult<Cursor> Document::cursor(const ObjId& obj, std::uint64_t position) {
  // Goes through write, although position, the way back from cursor to index, is a read.
  return write([&](bridge::Doc& d) { return wrappedErrors(d.cursor(obj, position)); });
}

DocResult<Cursor> Document::cursor(const ObjId& obj, std::uint64_t position, const Heads& heads) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.cursor_at(obj, position, heads)); });
}

strata::expected<void, ReceiveSyncError> Document::receiveSyncMessage(SyncState& state,
                                                                      std::span<const std::uint8_t> message) {
  // The caller's sync state and the document are handed over in one write. The error type is
  // ReceiveSyncError here, not DocError.
  return write([&](bridge::Doc& d) { return wrappedErrors(d.receive_sync_message(state.bridgeState(), message)); });
}

strata::expected<std::vector<Patch>, ReceiveSyncError> Document::receiveSyncMessageWithPatches(
    SyncState& state, std::span<const std::uint8_t> message) {
  return write([&](bridge::Doc& d) {
    // The same path as receiveSyncMessage with another bridge call, whose patches are returned to
    // the caller.
    return wrappedErrors(d.receive_sync_message_with_patches(state.bridgeState(), message));
  });
}

DocResult<std::vector<Patch>> Document::mergeWithPatches(Document& other) {
  // Like merge, but the patches from the bridge come back instead of an empty success.
  return write([&](bridge::Doc& d) { return wrappedErrors(d.merge_with_patches(*other.doc_)); });
}

DocResult<std::vector<Patch>> Document::applyEncodedChangesWithPatches(std::span<const std::uint8_t> encoded) {
  return write([&](bridge::Doc& d) { return wrappedErrors(d.apply_encoded_changes_with_patches(encoded)); });
}

}  // namespace inkslate::plait
