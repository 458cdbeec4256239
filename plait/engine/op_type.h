#pragma once
// types::OpType: what a local edit asks the op set to do, before it becomes a row. A tagged
// variant of making an object, deleting, incrementing, putting a scalar, and opening or
// closing a mark; into_action_value splits it into the fields the op columns store.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "plait/engine/obj_type.h"
#include "plait/engine/op_set/mark_data.h"
#include "plait/engine/op_set2/action.h"
#include "plait/engine/op_set2/scalar_value.h"
#include "plait/engine/scalar_value.h"

namespace plait::types {

struct Make {
  ObjType type = ObjType::Map;
  friend bool operator==(const Make&, const Make&) = default;
};
struct Delete {
  friend bool operator==(const Delete&, const Delete&) = default;
};
struct Increment {
  std::int64_t by = 0;
  friend bool operator==(const Increment&, const Increment&) = default;
};
struct Put {
  ScalarValue value;
  friend bool operator==(const Put&, const Put&) = default;
};
struct MarkBegin {
  bool expand = false;
  MarkData data;
  friend bool operator==(const MarkBegin&, const MarkBegin&) = default;
};
struct MarkEnd {
  bool expand = false;
  friend bool operator==(const MarkEnd&, const MarkEnd&) = default;
};

using OpType = std::variant<Make, Delete, Increment, Put, MarkBegin, MarkEnd>;

// The column fields of an op type. The value owns its bytes.
struct OpPayload {
  op_set2::Action action = op_set2::Action::Set;
  op_set2::ScalarValue value;
  std::optional<std::string> mark_name;  // a mark begin's name only
  bool expand = false;
};

// Make: its make action and null; Delete: null; Increment n: Int n; Put: Set and the scalar;
// MarkBegin: Mark with the mark's value, name and flag; MarkEnd: Mark, null and the flag.
OpPayload into_action_value(const OpType& op);

}  // namespace plait::types
