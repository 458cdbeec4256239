#pragma once
// Patch: what changed in one object, with the object's path from the root.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plait/engine/ex_id.h"
#include "plait/engine/marks.h"
#include "plait/engine/op_set/mark_data.h"
#include "plait/engine/patches/path.h"
#include "plait/engine/prop.h"
#include "plait/engine/text_value.h"
#include "plait/engine/value.h"

namespace plait::patches {

// Active marks by name.
using MarkSet = std::map<std::string, ScalarValue>;
using SharedMarkSet = std::shared_ptr<const MarkSet>;

// A value with the id of the op that holds it.
struct ValueWithId {
  Value value;
  ExId id;
  friend bool operator==(const ValueWithId&, const ValueWithId&) = default;
};

// An inserted value, with the id of the op that holds it and whether other values are visible
// at its element too.
struct InsertedValue {
  Value value;
  ExId id;
  bool conflict = false;
  friend bool operator==(const InsertedValue&, const InsertedValue&) = default;
};

namespace action {
struct PutMap { std::string key; ValueWithId value; bool conflict = false; };
struct PutSeq { std::size_t index = 0; ValueWithId value; bool conflict = false; };
struct Insert { std::size_t index = 0; std::vector<InsertedValue> values; };
struct SpliceText { std::size_t index = 0; ConcreteTextValue value; std::optional<MarkSet> marks; };
struct Increment { Prop prop; std::int64_t value = 0; };
struct Conflict { Prop prop; };
struct DeleteMap { std::string key; };
struct DeleteSeq { std::size_t index = 0; std::size_t length = 0; };
struct Mark { std::vector<marks::Mark> marks; };
}  // namespace action

using PatchAction = std::variant<action::PutMap, action::PutSeq, action::Insert,
                                 action::SpliceText, action::Increment, action::Conflict,
                                 action::DeleteMap, action::DeleteSeq, action::Mark>;

struct Patch {
  ExId obj;
  Path path;
  PatchAction action;
};

}  // namespace plait::patches
