/*
 * Keeps a text either in the instance's own storage or, once bound, in a Text object of a
 * document. Binding creates or checks the object, writes any initial text and then subscribes to
 * the document. Reads and writes then go to the document, while State remembers the hash of the
 * text last read or written. A document change queues a check on the executor, which signals when
 * the current text's hash differs from the remembered one. The state's mutex is not held across
 * document calls, because the change callback takes it while the document's own lock is held.
 */
#include "plait/plait_text.h"

#include <mutex>
#include <utility>

#include "plait/canonical_text.h"
#include "plait/coding/any_coding_key.h"
#include "plait/coding/retrieve_object_id.h"
#include "plait/hasher.h"
#include "plait/log.h"
#include "strata/check.h"

namespace inkslate::plait {

// Held by shared_ptr so the change callback can refer to it weakly and find out whether the text
// still exists.
struct PlaitText::State {
  // Members initialise in declaration order, so hashOfCurrentValue must stay declared above
  // unboundStorage: it has to read text before the move takes it. A null executor selects the
  // background one.
  State(std::string text, std::shared_ptr<TaskExecutor> ex)
      : hashOfCurrentValue(CanonicalTextHash{}(text)),
        unboundStorage(std::move(text)),
        executor(ex ? std::move(ex) : TaskExecutor::background()) {}

  mutable std::mutex mutex;
  std::shared_ptr<Document> doc;            // guarded by mutex
  std::optional<ObjId> objId;               // guarded by mutex
  std::size_t hashOfCurrentValue;           // guarded by mutex: the text last read or written
  std::string unboundStorage;               // guarded by mutex
  bool subscribed = false;                  // guarded by mutex
  // Type-erased, so State need not name the connection's type; the shared_ptr still destroys it as
  // what it is.
  std::shared_ptr<void> observerHandle;     // guarded by mutex
  const std::shared_ptr<TaskExecutor> executor;
  mutable ChangeSignal objectWillChange;

  struct Binding {
    std::shared_ptr<Document> doc;
    ObjId obj;
  };
  // Copies document and id under one lock, so the pair belongs together and the document stays
  // alive while the caller uses it unlocked.
  std::optional<Binding> binding() const {
    std::lock_guard lock(mutex);
    if (!doc || !objId) return std::nullopt;
    return Binding{doc, *objId};
  }
  // Takes the mutex itself; the caller must not hold it.
  void recordHash(std::size_t h) {
    std::lock_guard lock(mutex);
    hashOfCurrentValue = h;
  }
};

namespace {

std::size_t hashOfText(const std::string& text) { return CanonicalTextHash{}(text); }

// A bound text's object is a Text object for good: a failing read of it is a broken invariant,
// not something the caller could handle.
[[noreturn]] void stopOnBrokenBinding(const std::string& what, const ObjId& obj, const DocError& error) {
  const std::string text = what + " objectId " + obj.debugDescription() + ": " + error.errorDescription();
  strata::check_failed(text.c_str(), __FILE__, __LINE__);
}

// A write can fail for reasons from outside: a text that is not UTF-8, or a document whose op
// counter a peer's change has driven to its end. The assignment has no way to tell its caller,
// so the reason goes to the log and the object keeps its text.
void reportFailedWrite(const std::string& text, const ObjId& obj, const DocError& error) {
  log("Document", LogLevel::error,
      "Error attempting to write '" + text + "' to objectId " + obj.debugDescription() + ": " +
          errorDescription(BindingFailure(error)));
}

// A new, empty Text object at path; what was there before is replaced.
strata::expected<ObjId, BindingFailure> createTextAt(Document& doc, std::string_view pathText) {
  // A malformed or empty path is turned away before anything in the document is touched.
  auto path = AnyCodingKey::parsePath(pathText);
  if (!path) return strata::unexpected(path.error());
  if (path->empty())
    return strata::unexpected(BindingError::InvalidPath("Path can't be empty to bind an instance of PlaitText"));
  const Prop& last = path->back().pathElement();
  ObjId container = ObjId::ROOT();
  // With one element the container is the root, which takes keys, not indexes. With more, the
  // container of the last element is looked up, with a strategy that creates what is missing on
  // the way.
  if (path->size() == 1) {
    if (last.isIndex())
      return strata::unexpected(BindingError::InvalidPath(
          "First path element in an Plait document can't be an index position."));
  } else {
    auto found = retrieveObjectId(doc, *path, EncodingContainerType::Value, SchemaStrategy::createWhenNeeded);
    if (!found) return strata::unexpected(found.error());
    container = std::move(*found);
  }
  auto created = last.isIndex() ? doc.putObject(container, last.index(), ObjType::Text)
                                : doc.putObject(container, last.key(), ObjType::Text);
  if (!created) return strata::unexpected(created.error());
  return std::move(*created);
}

}  // namespace

PlaitText::PlaitText(std::string text, std::shared_ptr<TaskExecutor> executor)
    : state_(std::make_shared<State>(std::move(text), std::move(executor))) {}

// The text starts as unbound storage and is then written to the new object. An empty text needs no
// write, as the new object already equals it.
strata::expected<PlaitText, BindingFailure> PlaitText::make(std::string text, std::shared_ptr<Document> doc,
                                                         std::string_view path,
                                                         std::shared_ptr<TaskExecutor> executor) {
  PlaitText result(std::move(text), std::move(executor));
  auto id = createTextAt(*doc, path);
  if (!id) return strata::unexpected(id.error());
  std::string initial;
  {
    std::lock_guard lock(result.state_->mutex);
    result.state_->doc = doc;
    result.state_->objId = *id;
    initial = result.state_->unboundStorage;  // kept: it stays the instance's unbound text
  }
  if (auto written = result.writeValue(doc, *id, initial); !written) return strata::unexpected(written.error());
  // Subscribing after the write means the initial text starts no check of its own.
  result.observeDocument();
  return result;
}

// Adopts an existing object and keeps its content: nothing is written, and the unbound storage
// stays empty.
strata::expected<PlaitText, BindingFailure> PlaitText::make(std::shared_ptr<Document> doc, const ObjId& objId,
                                                         std::shared_ptr<TaskExecutor> executor) {
  PlaitText result(std::string{}, std::move(executor));
  auto type = doc->objectType(objId);
  if (!type) return strata::unexpected(type.error());
  // value() relies on this check when it treats a failed read as a broken invariant.
  if (*type != ObjType::Text) return strata::unexpected(BindingError::NotText());
  {
    std::lock_guard lock(result.state_->mutex);
    result.state_->doc = std::move(doc);
    result.state_->objId = objId;
  }
  result.observeDocument();
  return result;
}

strata::expected<void, BindingFailure> PlaitText::bind(std::shared_ptr<Document> doc, std::string_view path) {
  auto id = createTextAt(*doc, path);
  if (!id) return strata::unexpected(id.error());
  return bindTo(std::move(doc), std::move(*id));
}

strata::expected<void, BindingFailure> PlaitText::bind(std::shared_ptr<Document> doc, const ObjId& id) {
  auto type = doc->objectType(id);
  if (!type) return strata::unexpected(type.error());
  if (*type != ObjType::Text) return strata::unexpected(BindingError::NotText());
  return bindTo(std::move(doc), id);
}

// Unbound text wins over the object's content: with "abc" stored and "xyz" in the object, the
// object becomes "abc". With empty storage, "xyz" stays.
strata::expected<void, BindingFailure> PlaitText::bindTo(std::shared_ptr<Document> doc, ObjId id) {
  std::string unbound;
  {
    std::lock_guard lock(state_->mutex);
    state_->doc = doc;
    state_->objId = id;
    unbound = state_->unboundStorage;
  }
  if (!unbound.empty()) {
    if (auto written = writeValue(doc, id, unbound); !written) return strata::unexpected(written.error());
    std::lock_guard lock(state_->mutex);
    // Cleared after the write has succeeded, so a refused write does not lose the text.
    state_->unboundStorage.clear();
  }
  observeDocument();
  return {};
}

// The caller must not hold the state's mutex, since recordHash locks it. The current text is read
// first, both to skip needless writes and to restore the hash if the write is refused.
strata::expected<void, DocError> PlaitText::writeValue(const std::shared_ptr<Document>& doc, const ObjId& obj,
                                                    const std::string& text) const {
  auto current = doc->text(obj);
  if (!current) return strata::unexpected(current.error());
  // A composed é and an e with a combining accent count as the same text, so swapping one for the
  // other makes no change in the document.
  if (canonicallyEqual(*current, text)) return {};
  // Recorded before the write, so the check that the write's own will-change starts finds the new
  // text already known and stays silent.
  state_->recordHash(hashOfText(text));
  auto written = doc->updateText(obj, text);
  // A refused write leaves the old text, which is then the one known.
  if (!written) state_->recordHash(hashOfText(*current));
  return written;
}

void PlaitText::observeDocument() const {
  std::shared_ptr<Document> doc;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->doc || state_->subscribed) return;
    // Set in the same locked step as the test, so two threads binding at once connect one
    // callback, not two.
    state_->subscribed = true;
    doc = state_->doc;
  }
  // The state owns the document and the document's signal holds the callback; strong captures here
  // would close a cycle and keep them all alive.
  std::weak_ptr<State> weakState = state_;
  std::weak_ptr<Document> weakDoc = doc;
  // Runs on the writer's thread under the document's lock, before the write: it only hands the
  // check to the executor, which reads the document once the writer has let go of it.
  auto handle = doc->objectWillChange().connect([weakState, weakDoc] {
    auto state = weakState.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      if (!state->objId) return;
    }
    auto observed = weakDoc.lock();
    if (!observed) return;
    // The queued check keeps the document alive until it has run, but holds the text weakly, so a
    // text dropped meanwhile ends the check early.
    state->executor->execute([weakState, observed] {
      std::optional<ObjId> obj;
      if (auto state = weakState.lock()) {
        std::lock_guard lock(state->mutex);
        obj = state->objId;
      }
      if (!obj) return;
      auto text = observed->text(*obj);
      if (!text) return;
      auto state = weakState.lock();
      if (!state) return;
      std::size_t recorded;
      {
        std::lock_guard lock(state->mutex);
        recorded = state->hashOfCurrentValue;
      }
      // After this text's own write of "ab" the recorded hash matches and nothing is sent; a
      // peer's change to "abc" differs and is. The check does not record the new hash, so later
      // changes keep signalling until value() reads the text.
      if (hashOfText(*text) != recorded) state->objectWillChange.send();
    });
  });
  auto holder = std::make_shared<decltype(handle)>(std::move(handle));
  std::lock_guard lock(state_->mutex);
  state_->observerHandle = std::move(holder);
}

bool PlaitText::isBound() const {
  std::lock_guard lock(state_->mutex);
  return state_->doc && state_->objId;
}

std::string PlaitText::value() const {
  auto bound = state_->binding();
  if (!bound) {
    std::lock_guard lock(state_->mutex);
    return state_->unboundStorage;
  }
  auto text = bound->doc->text(bound->obj);
  if (!text) stopOnBrokenBinding("Error attempting to read text value from", bound->obj, text.error());
  // Recording what was read tells later checks that the reader already knows this text.
  const std::size_t h = hashOfText(*text);
  std::lock_guard lock(state_->mutex);
  if (state_->hashOfCurrentValue != h) state_->hashOfCurrentValue = h;
  return std::move(*text);
}

void PlaitText::setValue(const std::string& text) {
  auto bound = state_->binding();
  if (!bound) {
    std::lock_guard lock(state_->mutex);
    state_->unboundStorage = text;
    return;
  }
  if (auto written = writeValue(bound->doc, bound->obj, text); !written)
    reportFailedWrite(text, bound->obj, written.error());
}

// Both functions capture a copy of this PlaitText, which keeps the state alive for as long as
// either function exists.
PlaitText::TextBinding PlaitText::textBinding() const {
  PlaitText self = *this;
  return TextBinding{
      [self] { return self.value(); },
      [self](const std::string& text) mutable {
        const std::size_t h = hashOfText(text);
        if (auto bound = self.state_->binding()) {
          {
            // Writing back the text that value() just returned ends here, without reading the
            // document.
            std::lock_guard lock(self.state_->mutex);
            if (self.state_->hashOfCurrentValue == h) return;
          }
          if (auto written = self.writeValue(bound->doc, bound->obj, text); !written)
            reportFailedWrite(text, bound->obj, written.error());
          return;
        }
        std::lock_guard lock(self.state_->mutex);
        self.state_->unboundStorage = text;
        self.state_->hashOfCurrentValue = h;
      }};
}

// The signal lives in the state, so the reference must not outlive it.
ChangeSignal& PlaitText::objectWillChange() const { return state_->objectWillChange; }

std::shared_ptr<Document> PlaitText::doc() const {
  std::lock_guard lock(state_->mutex);
  return state_->doc;
}

std::optional<ObjId> PlaitText::objId() const {
  std::lock_guard lock(state_->mutex);
  return state_->objId;
}

std::string PlaitText::unboundStorage() const {
  std::lock_guard lock(state_->mutex);
  return state_->unboundStorage;
}

std::string PlaitText::description() const { return value(); }

// A path of key notes, index 2 and key title shows as "PlaitText(.notes.[2].title): " and the
// text; an empty path shows as ".". If the path can't be found, the object's id stands in.
std::string PlaitText::debugDescription() const {
  auto bound = state_->binding();
  if (!bound) return "PlaitText(unbound): " + unboundStorage();
  std::string where;
  if (auto path = bound->doc->path(bound->obj)) {
    where = ".";
    for (std::size_t i = 0; i < path->size(); ++i) {
      if (i > 0) where += ".";
      const Prop& prop = (*path)[i].prop;
      where += prop.isKey() ? prop.key() : "[" + std::to_string(prop.index()) + "]";
    }
  } else {
    where = bound->obj.debugDescription();
  }
  return "PlaitText(" + where + "): " + value();
}

// Two bound texts are compared by id without reading a document; if either is unbound, the values
// decide, and a bound side is read from its document.
bool operator==(const PlaitText& a, const PlaitText& b) {
  auto idA = a.objId();
  auto idB = b.objId();
  if (idA && idB) return *idA == *idB;
  return canonicallyEqual(a.value(), b.value());
}

std::size_t PlaitText::hashValue() const {
  Hasher h;
  // The fields are read directly under this one lock; calling objId() or unboundStorage() here
  // would lock the same mutex twice.
  std::lock_guard lock(state_->mutex);
  if (state_->objId) {
    h.combine(1);
    h.combineBytes(state_->objId->bytes());
  } else {
    h.combine(0);
  }
  combineCanonical(h, state_->unboundStorage);
  return h.finish();
}

}  // namespace inkslate::plait
