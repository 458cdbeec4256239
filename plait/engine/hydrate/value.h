#pragma once
// Hydrated values: a plain, self-contained tree copy of a document object (maps, lists and
// texts down to scalars), detached from the op set and from op ids. Patches bring one up to
// date with its document. The types hold each other, so they live together here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "plait/engine/hydrate/box.h"
#include "plait/engine/hydrate_error.h"
#include "plait/engine/patches/patch.h"
#include "plait/engine/scalar_value.h"
#include "plait/engine/sequence_tree.h"
#include "plait/engine/text_encoding.h"
#include "plait/engine/text_value.h"
#include "plait/engine/value.h"

namespace plait::hydrate {

class Value;
using ElementMarks = std::unordered_map<std::string, ScalarValue>;

struct MapValue {
  Box<Value> value;
  bool conflict = false;  // the key had more than one visible value
  friend bool operator==(const MapValue&, const MapValue&) = default;
};

struct ListValue {
  Box<Value> value;
  ElementMarks marks;
  bool conflict = false;
  friend bool operator==(const ListValue&, const ListValue&) = default;
};

// Every apply below fails without changing anything; nothing on success.

class Map {
 public:
  std::unordered_map<std::string, MapValue>& entries() { return entries_; }
  const std::unordered_map<std::string, MapValue>& entries() const { return entries_; }
  const MapValue* get(std::string_view key) const;
  MapValue* get_mut(std::string_view key);
  void insert(std::string key, Value v, bool conflict);

  // PutMap, DeleteMap (an absent key is no error) and Increment by key.
  std::optional<HydrateError> apply(TextEncoding enc, patches::PatchAction action);

  friend bool operator==(const Map&, const Map&) = default;

 private:
  std::unordered_map<std::string, MapValue> entries_;
};

class List {
 public:
  std::size_t len() const { return items_.len(); }
  bool is_empty() const { return items_.empty(); }
  const ListValue* get(std::size_t i) const { return items_.get(i); }
  ListValue* get_mut(std::size_t i) { return items_.get_mut(i); }
  void push(Value v, bool conflict);

  // PutSeq, Insert, Increment by index and DeleteSeq; an index or range beyond the end is
  // InvalidIndex, a Mark InvalidListOp.
  std::optional<HydrateError> apply(TextEncoding enc, patches::PatchAction action);

  friend bool operator==(const List&, const List&) = default;

 private:
  SequenceTree<ListValue> items_;
};

class Text {
 public:
  Text(TextEncoding enc, std::string_view s) : value_(s, enc) {}
  explicit Text(ConcreteTextValue v) : value_(std::move(v)) {}

  const ConcreteTextValue& value() const { return value_; }
  const ElementMarks& marks() const { return marks_; }
  std::string to_string() const { return value_.make_string(); }

  // SpliceText (in the same encoding; its marks are dropped) and DeleteSeq; an index or range
  // beyond the end is InvalidIndex, a Mark or anything else InvalidTextOp.
  std::optional<HydrateError> apply(patches::PatchAction action);

  friend bool operator==(const Text&, const Text&) = default;

 private:
  ConcreteTextValue value_;
  ElementMarks marks_;
};

class Value {
 public:
  Value() : v_(ScalarValue::null()) {}
  Value(ScalarValue s) : v_(std::move(s)) {}
  Value(Map m) : v_(std::move(m)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Text t) : v_(std::move(t)) {}
  // A Str scalar.
  Value(std::string_view s) : v_(ScalarValue::str(std::string(s))) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  // A map of unconflicted entries.
  Value(const std::unordered_map<std::string, Value>& m);
  // A list of unconflicted elements without marks.
  Value(const std::vector<Value>& l);
  Value(ConcreteTextValue t) : v_(Text(std::move(t))) {}
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Takes nested values apart one by one: a deep tree must not unwind through the stack.
  ~Value();

  static Value map() { return Value(Map{}); }
  static Value text(TextEncoding enc, std::string_view s) { return Value(Text(enc, s)); }
  // An object value becomes an empty object of its kind (a table a map), a scalar a copy.
  static Value from_value(const plait::Value& v, TextEncoding enc);
  static Value empty_object(ObjType t, TextEncoding enc);

  bool is_scalar() const { return v_.index() == 0; }
  const ScalarValue* scalar() const { return std::get_if<ScalarValue>(&v_); }
  ScalarValue* scalar_mut() { return std::get_if<ScalarValue>(&v_); }
  const Map* as_map() const { return std::get_if<Map>(&v_); }
  Map* as_map_mut() { return std::get_if<Map>(&v_); }
  const List* as_list() const { return std::get_if<List>(&v_); }
  List* as_list_mut() { return std::get_if<List>(&v_); }
  const Text* as_text() const { return std::get_if<Text>(&v_); }
  Text* as_text_mut() { return std::get_if<Text>(&v_); }

  // The plain value: an object of the kind (no content), or the scalar.
  plait::Value to_value() const;
  // "Scalar(..)", "Map(..)", "List(..)", "Text(..)".
  std::string debug() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<ScalarValue, Map, List, Text> v_;
};

}  // namespace plait::hydrate
