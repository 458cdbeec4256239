/*
 * Keeps a 64-bit number that lives either in the object or in a document's counter, and signals
 * when it changes. Reads, assignments and increments first ask the shared state for a location:
 * with none they work on the own value, otherwise they call the document with the mutex released.
 * A hash of the last known value ties the parts together: reads and writes record it, and the
 * check started by a document write compares with it. Binding stores the location, then adds the
 * own value, then subscribes.
 */
#include "plait/counter.h"

#include <mutex>
#include <utility>
#include <variant>

#include "plait/coding/retrieve_object_id.h"
#include "plait/hasher.h"
#include "plait/log.h"
#include "strata/wrapping.h"

namespace inkslate::plait {
namespace {

std::size_t hashOfValue(std::int64_t v) {
  Hasher h;
  h.combine(static_cast<std::uint64_t>(v));
  return h.finish();
}

// Why a place holds no usable counter: the read failed, or something else is there.
using NoCounter = std::variant<DocError, BindingError>;

std::string describe(const NoCounter& e) {
  return std::visit([](const auto& x) { return std::string(x.errorDescription()); }, e);
}

// Sorts the outcome of the lookup: a failed read keeps its DocError, while an empty place, a
// nested object or a scalar of another kind becomes NotCounter.
strata::expected<std::int64_t, NoCounter> readCounter(Document& doc, const ObjId& obj, const Prop& place) {
  auto read = place.isIndex() ? doc.get(obj, place.index()) : doc.get(obj, place.key());
  if (!read) return strata::unexpected(read.error());
  const std::optional<Value>& v = *read;
  if (!v || !v->isScalar() || v->scalar().kind() != ScalarValue::Kind::Counter)
    return strata::unexpected(BindingError::NotCounter());
  return v->scalar().counter();
}

strata::expected<void, DocError> incrementAt(Document& doc, const ObjId& obj, const Prop& place,
                                          std::int64_t amount) {
  return place.isIndex() ? doc.increment(obj, place.index(), amount) : doc.increment(obj, place.key(), amount);
}

std::string placeText(const Prop& place) {
  return place.isIndex() ? "[" + std::to_string(place.index()) + "]" : place.key();
}

// A bound counter whose counter went away (another writer deleted it or put something else
// there) has no way to tell its caller: the reason goes to the log and the operation goes on.
void reportLostCounter(std::string text) { log("Document", LogLevel::error, std::move(text)); }

}  // namespace

// The part that copies of a Counter share. Its methods take the mutex themselves, so they must be
// called without it: one thread cannot lock a std::mutex twice.
struct Counter::State {
  State(std::int64_t value, std::shared_ptr<TaskExecutor> ex)
      : hashOfCurrentValue(hashOfValue(value)),
        unboundStorage(value),
        executor(ex ? std::move(ex) : TaskExecutor::background()) {}

  mutable std::mutex mutex;
  std::shared_ptr<Document> doc;          // guarded by mutex
  std::optional<ObjId> objId;             // guarded by mutex
  std::optional<AnyCodingKey> codingkey;  // guarded by mutex
  std::size_t hashOfCurrentValue;         // guarded by mutex: the value last read or written
  std::int64_t unboundStorage;            // guarded by mutex
  bool subscribed = false;                // guarded by mutex
  std::shared_ptr<void> observerHandle;   // guarded by mutex
  const std::shared_ptr<TaskExecutor> executor;
  mutable ChangeSignal objectWillChange;

  struct Location {
    std::shared_ptr<Document> doc;
    ObjId obj;
    Prop place;
  };
  // Present only when fully bound: document, container and key.
  std::optional<Location> location() const {
    // All parts are copied under one lock, so they belong together even if another thread rebinds,
    // and the copied pointer keeps the document alive while the caller uses it unlocked.
    std::lock_guard lock(mutex);
    if (!doc || !objId || !codingkey) return std::nullopt;
    return Location{doc, *objId, codingkey->pathElement()};
  }

  void recordHash(std::size_t h) {
    std::lock_guard lock(mutex);
    hashOfCurrentValue = h;
  }

  // Gives the own value when not fully bound. Otherwise it records the hash of what it found, so a
  // read also moves the point that later change checks compare with; a failed read gives 0 and
  // leaves the hash as it was.
  std::int64_t read() {
    auto at = location();
    if (!at) {
      std::lock_guard lock(mutex);
      return unboundStorage;
    }
    auto n = readCounter(*at->doc, at->obj, at->place);
    if (!n) {
      reportLostCounter("Error attempting to read text value from objectId " + at->obj.debugDescription() +
                        ": " + describe(n.error()));
      return 0;
    }
    recordHash(hashOfValue(*n));
    return *n;
  }
};

Counter::Counter(std::int64_t value, std::shared_ptr<TaskExecutor> executor)
    : state_(std::make_shared<State>(value, std::move(executor))) {}

strata::expected<Counter, BindingFailure> Counter::make(std::int64_t value, std::shared_ptr<Document> doc,
                                                     std::string_view path,
                                                     std::shared_ptr<TaskExecutor> executor) {
  // The value starts as the own value and bind adds it: with 5 given and 10 in the document, the
  // counter becomes 15.
  Counter result(value, std::move(executor));
  if (auto bound = result.bind(std::move(doc), path); !bound) return strata::unexpected(bound.error());
  return result;
}

strata::expected<Counter, BindingFailure> Counter::make(std::shared_ptr<Document> doc, const ObjId& objId,
                                                     const AnyCodingKey& key,
                                                     std::shared_ptr<TaskExecutor> executor) {
  Counter result(0, std::move(executor));
  // Must come before doc is moved into the state below. The own value stays 0, since nothing is to
  // be added here. doc must not be null, as it is dereferenced at once.
  auto n = readCounter(*doc, objId, key.pathElement());
  if (!n) {
    if (auto* e = std::get_if<DocError>(&n.error())) return strata::unexpected(*e);
    return strata::unexpected(BindingError::NotCounter());
  }
  {
    std::lock_guard lock(result.state_->mutex);
    result.state_->doc = std::move(doc);
    result.state_->objId = objId;
    result.state_->codingkey = key;
    result.state_->hashOfCurrentValue = hashOfValue(*n);
  }
  result.observeDocument();
  return result;
}

strata::expected<void, BindingFailure> Counter::bind(std::shared_ptr<Document> doc, std::string_view pathText) {
  auto path = AnyCodingKey::parsePath(pathText);
  if (!path) return strata::unexpected(path.error());
  auto container = retrieveObjectId(*doc, *path, EncodingContainerType::Value, SchemaStrategy::readonly);
  if (!container) return strata::unexpected(container.error());
  // The lookup refuses the empty path for a single value, so there is a last key here.
  if (path->empty()) return strata::unexpected(BindingError::NotCounter());
  const AnyCodingKey& last = path->back();
  auto n = readCounter(*doc, *container, last.pathElement());
  if (!n) {
    if (auto* e = std::get_if<DocError>(&n.error())) return strata::unexpected(*e);
    return strata::unexpected(BindingError::NotCounter());
  }
  std::int64_t unbound;
  {
    // The fields are set together, after the counter was found. The mutex is released before the
    // increment, because that write can run the will-change handler, which takes this same mutex.
    std::lock_guard lock(state_->mutex);
    state_->doc = doc;
    state_->objId = *container;
    state_->codingkey = last;
    unbound = state_->unboundStorage;
  }
  // Zero is skipped, so binding alone causes no write. The own value is cleared once the add has
  // succeeded, so a later rebind does not add it again: 3 bound to a counter of 10 leaves 13 and
  // an own value of 0.
  if (unbound != 0) {
    if (auto added = incrementAt(*doc, *container, last.pathElement(), unbound); !added)
      return strata::unexpected(added.error());
    std::lock_guard lock(state_->mutex);
    state_->unboundStorage = 0;
  }
  observeDocument();
  return {};
}

// Connects at most once per shared state: the flag is set under the mutex before connecting, so
// two threads cannot both subscribe. connect is called with the mutex released, to keep the lock
// order.
void Counter::observeDocument() const {
  std::shared_ptr<Document> doc;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->doc || state_->subscribed) return;
    state_->subscribed = true;
    doc = state_->doc;
  }
  // With a strong pointer the document would hold the state while the state holds the document, a
  // cycle that keeps both alive.
  std::weak_ptr<State> weakState = state_;
  // Runs on the writer's thread under the document's lock, before the write: it notes the value
  // known before the write and hands the check to the executor, which reads the counter once the
  // writer has let go of the document.
  auto handle = doc->objectWillChange().connect([weakState] {
    auto state = weakState.lock();
    if (!state) return;
    std::size_t before;
    {
      std::lock_guard lock(state->mutex);
      before = state->hashOfCurrentValue;
    }
    state->executor->execute([weakState, before] {
      auto state = weakState.lock();
      if (!state) return;
      // read() also records the new hash, so the next write is compared with this value. The
      // signal is sent with the mutex free, so a receiver may call the counter.
      if (hashOfValue(state->read()) != before) state->objectWillChange.send();
    });
  });
  auto holder = std::make_shared<decltype(handle)>(std::move(handle));
  std::lock_guard lock(state_->mutex);
  state_->observerHandle = std::move(holder);
}

bool Counter::isBound() const {
  std::lock_guard lock(state_->mutex);
  return state_->doc && state_->objId;
}

std::int64_t Counter::value() const { return state_->read(); }

void Counter::setValue(std::int64_t value) {
  // Recorded before the write, so the check that the write's own will-change starts finds the
  // new value already known and stays silent.
  state_->recordHash(hashOfValue(value));
  auto at = state_->location();
  if (!at) {
    std::lock_guard lock(state_->mutex);
    state_->unboundStorage = value;
    return;
  }
  const std::string failure =
      "Error attempting to write '" + std::to_string(value) + "' to objectId " + at->obj.debugDescription() + ": ";
  // The difference is what gets written: setting 10 over 7 adds 3, so a concurrent +2 from another
  // writer is kept and the result is 12.
  auto current = readCounter(*at->doc, at->obj, at->place);
  if (!current) return reportLostCounter(failure + describe(current.error()));
  if (auto added = incrementAt(*at->doc, at->obj, at->place, strata::wrapping_sub(value, *current)); !added)
    reportLostCounter(failure + added.error().errorDescription());
}

void Counter::increment(std::int64_t amount) {
  auto at = state_->location();
  if (!at) {
    std::lock_guard lock(state_->mutex);
    // Sum and hash change under one lock. The addition wraps: the maximum plus 1 gives the
    // minimum.
    state_->unboundStorage = strata::wrapping_add(state_->unboundStorage, amount);
    state_->hashOfCurrentValue = hashOfValue(state_->unboundStorage);
    return;
  }
  const std::string failure = "Error attempting to increment counter by '" + std::to_string(amount) +
                              "' to objectId " + at->obj.debugDescription() + " key " + placeText(at->place) +
                              ": ";
  auto current = readCounter(*at->doc, at->obj, at->place);
  if (!current) return reportLostCounter(failure + describe(current.error()));
  if (auto added = incrementAt(*at->doc, at->obj, at->place, amount); !added)
    return reportLostCounter(failure + added.error().errorDescription());
  // Recorded after the write, unlike in setValue: the check started by this write has already
  // noted the earlier hash, so it sees a changed value and signals.
  state_->recordHash(hashOfValue(strata::wrapping_add(*current, amount)));
}

Counter::ValueBinding Counter::valueBinding() const {
  // The copy shares the state, so both functions stay usable after this object is gone.
  Counter self = *this;
  return ValueBinding{[self] { return self.value(); },
                      [self](std::int64_t v) mutable {
                        {
                          // A value equal to the last known one is not written. The inner block
                          // ends the lock before setValue, which takes the same mutex.
                          std::lock_guard lock(self.state_->mutex);
                          if (self.state_->hashOfCurrentValue == hashOfValue(v)) return;
                        }
                        self.setValue(v);
                      }};
}

ChangeSignal& Counter::objectWillChange() const { return state_->objectWillChange; }

std::shared_ptr<Document> Counter::doc() const {
  std::lock_guard lock(state_->mutex);
  return state_->doc;
}

std::optional<ObjId> Counter::objId() const {
  std::lock_guard lock(state_->mutex);
  return state_->objId;
}

std::optional<AnyCodingKey> Counter::codingKey() const {
  std::lock_guard lock(state_->mutex);
  return state_->codingkey;
}

std::int64_t Counter::unboundStorage() const {
  std::lock_guard lock(state_->mutex);
  return state_->unboundStorage;
}

std::string Counter::description() const { return std::to_string(value()); }

bool operator==(const Counter& a, const Counter& b) {
  auto idA = a.objId();
  auto idB = b.objId();
  if (idA && idB) return *idA == *idB;
  return a.value() == b.value();
}

std::size_t Counter::hashValue() const {
  Hasher h;
  if (auto id = objId()) {
    h.combine(1);
    h.combineBytes(id->bytes());
  } else {
    h.combine(0);
  }
  h.combine(static_cast<std::uint64_t>(value()));
  return h.finish();
}

}  // namespace inkslate::plait
