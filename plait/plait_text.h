#pragma once
// PlaitText: an observable text that either keeps its own string (unbound) or stands for one Text
// object of a Document (bound). Bound, reading it reads the object's text, assigning it updates
// the object through the document's diffing text update, and objectWillChange fires once another
// writer has changed the object's text.
//
// A PlaitText has reference semantics: copies share one instance, as every holder of the same
// value sees the same binding. It keeps its document alive; its subscription to the document does
// not keep it alive.
//
// Threads and locks: any thread may use it. Its own mutex only guards its fields and is never
// held while the document is called, so the only lock order is the document's lock, then this
// mutex (the document's will-change handler runs under the document's lock). The change check
// after another writer's write runs on the executor given at construction.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plait/binding_failure.h"
#include "plait/document.h"
#include "plait/obj_id.h"
#include "plait/task_executor.h"
#include "strata/expected.h"

namespace inkslate::plait {

class PlaitText {
 public:
  // A getter and a setter for views that edit the text in place.
  struct TextBinding {
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
  };

  // Unbound, holding text. A null executor means TaskExecutor::background().
  explicit PlaitText(std::string text = {}, std::shared_ptr<TaskExecutor> executor = nullptr);

  // Bound to a new Text object created at path (replacing whatever the key or index held, creating
  // missing maps and lists on the way), holding text. A one-element path must be a key.
  static strata::expected<PlaitText, BindingFailure> make(std::string text, std::shared_ptr<Document> doc,
                                                       std::string_view path,
                                                       std::shared_ptr<TaskExecutor> executor = nullptr);
  // Bound to the existing Text object objId, without reading it. NotText for any other object.
  static strata::expected<PlaitText, BindingFailure> make(std::shared_ptr<Document> doc, const ObjId& objId,
                                                       std::shared_ptr<TaskExecutor> executor = nullptr);

  // Binds to a new Text object at path and moves the unbound text into it. On a bound text this
  // rebinds; the subscription stays with the first document.
  strata::expected<void, BindingFailure> bind(std::shared_ptr<Document> doc, std::string_view path);
  // Binds to the existing Text object id and moves a non-empty unbound text into it. NotText
  // (nothing changed) for any other object.
  strata::expected<void, BindingFailure> bind(std::shared_ptr<Document> doc, const ObjId& id);

  bool isBound() const;

  // Bound: the object's text; unbound: the own text.
  std::string value() const;
  // Bound: updates the object's text (nothing is written, and no signal sent, when it already
  // holds text); unbound: replaces the own text. A write the document refuses (a text that is not
  // UTF-8, a document whose op counter is used up) is logged ("Plait", "Document") and leaves the
  // object's text as it was.
  void setValue(const std::string& text);

  TextBinding textBinding() const;

  // Fires (on the executor's thread) when the bound object's text was changed by another writer.
  ChangeSignal& objectWillChange() const;

  // What the value mapping reads: the binding and the unbound text, each read under the mutex.
  std::shared_ptr<Document> doc() const;
  std::optional<ObjId> objId() const;
  std::string unboundStorage() const;

  // value().
  std::string description() const;
  // "PlaitText(.notes.[2]): <text>", "PlaitText(ObjId(...)): <text>" when the object has no path,
  // "PlaitText(unbound): <text>".
  std::string debugDescription() const;

  // Both bound: the same object id (documents are not compared); otherwise the same value().
  friend bool operator==(const PlaitText& a, const PlaitText& b);
  // The object id's bytes when bound, then the unbound text; the bound object's text is not part.
  std::size_t hashValue() const;

 private:
  struct State;
  explicit PlaitText(std::shared_ptr<State> state) : state_(std::move(state)) {}
  strata::expected<void, BindingFailure> bindTo(std::shared_ptr<Document> doc, ObjId id);
  strata::expected<void, DocError> writeValue(const std::shared_ptr<Document>& doc, const ObjId& obj,
                                           const std::string& text) const;
  void observeDocument() const;

  std::shared_ptr<State> state_;
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::PlaitText> {
  std::size_t operator()(const inkslate::plait::PlaitText& t) const { return t.hashValue(); }
};
