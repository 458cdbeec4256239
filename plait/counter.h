#pragma once
// Counter: an observable 64-bit integer that either keeps its own value (unbound) or stands for a
// counter scalar of a Document, found by the map or list holding it and the key or index inside
// it (bound). Bound, reading it reads the counter, assigning adds the difference, increment(by)
// adds, so the changes of several writers add up; objectWillChange fires once another writer has
// changed the counter. It never creates the counter: it binds only where one already is.
//
// Arithmetic wraps around the 64-bit range (value + amount, new value - old value).
//
// Once bound, another writer may delete the counter or put something else in its place. The
// reads and writes that cannot report an error then log the reason ("Plait", "Document") and go
// on: a read gives 0, a write writes nothing.
//
// A Counter has reference semantics: copies share one instance. It keeps its document alive; its
// subscription to the document does not keep it alive.
//
// Threads and locks: any thread may use it. Its own mutex only guards its fields and is never
// held while the document is called, so the only lock order is the document's lock, then this
// mutex (the document's will-change handler runs under the document's lock). Calling a Counter
// while holding the document's lock is fine. The change check after a write runs on the executor
// given at construction.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plait/binding_failure.h"
#include "plait/coding/any_coding_key.h"
#include "plait/document.h"
#include "plait/obj_id.h"
#include "plait/task_executor.h"
#include "strata/expected.h"

namespace inkslate::plait {

class Counter {
 public:
  // A getter and a setter for views that edit the value in place.
  struct ValueBinding {
    std::function<std::int64_t()> get;
    std::function<void(std::int64_t)> set;
  };

  // Unbound, holding value. A null executor means TaskExecutor::background().
  explicit Counter(std::int64_t value = 0, std::shared_ptr<TaskExecutor> executor = nullptr);

  // Bound to the counter at path, to which value is added (nothing is written for 0).
  static strata::expected<Counter, BindingFailure> make(std::int64_t value, std::shared_ptr<Document> doc,
                                                     std::string_view path,
                                                     std::shared_ptr<TaskExecutor> executor = nullptr);
  // Bound to the counter under key (a map key, or a list index) of the map or list objId.
  // NotCounter when no counter is there; a failing read comes back as its document error.
  static strata::expected<Counter, BindingFailure> make(std::shared_ptr<Document> doc, const ObjId& objId,
                                                     const AnyCodingKey& key,
                                                     std::shared_ptr<TaskExecutor> executor = nullptr);

  // Binds to the counter at path (nothing is created on the way) and adds the unbound value to
  // it. NotCounter, with nothing changed, when no counter is there. On a bound counter this
  // rebinds; the subscription stays with the first document.
  strata::expected<void, BindingFailure> bind(std::shared_ptr<Document> doc, std::string_view path);

  // True once a document and a container are set.
  bool isBound() const;

  // Bound: the counter's value (0 when it is gone, logged); unbound: the own value.
  std::int64_t value() const;
  // The same as value(), under the name the value mapping uses.
  std::int64_t readValue() const { return value(); }
  // Bound: adds value minus the current value to the counter (an increment of 0 when equal);
  // unbound: replaces the own value.
  void setValue(std::int64_t value);
  // Bound: adds amount to the counter; unbound: to the own value.
  void increment(std::int64_t amount);

  ValueBinding valueBinding() const;

  // Fires (on the executor's thread) when the counter's value was changed by a write; after the
  // instance's own increment(by) too, as that write is not recorded before it is made.
  ChangeSignal& objectWillChange() const;

  // What the value mapping reads, each under the mutex.
  std::shared_ptr<Document> doc() const;
  std::optional<ObjId> objId() const;
  std::optional<AnyCodingKey> codingKey() const;
  std::int64_t unboundStorage() const;

  // value() in decimal.
  std::string description() const;

  // Both bound: the same container id (keys and documents are not compared); otherwise the same
  // value().
  friend bool operator==(const Counter& a, const Counter& b);
  // The container id's bytes when bound, then value().
  std::size_t hashValue() const;

 private:
  struct State;
  explicit Counter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void observeDocument() const;

  std::shared_ptr<State> state_;
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::Counter> {
  std::size_t operator()(const inkslate::plait::Counter& c) const { return c.hashValue(); }
};
