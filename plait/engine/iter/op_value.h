#pragma once
// The value an op holds as it was read: a make op its object type, any other op its scalar
// (a counter scoped to a clock carries its total), a mark's begin and end the texts "markBegin"
// and "markEnd".

#include "plait/engine/op_set2/op.h"
#include "plait/engine/value.h"

namespace plait::iter {

inline Value op_value(const op_set2::Op& op) {
  switch (op.action) {
    case op_set2::Action::MakeMap:
      return Value(ObjType::Map);
    case op_set2::Action::MakeList:
      return Value(ObjType::List);
    case op_set2::Action::MakeText:
      return Value(ObjType::Text);
    case op_set2::Action::MakeTable:
      return Value(ObjType::Table);
    case op_set2::Action::Mark:
      return Value(ScalarValue::str(op.mark_name ? "markBegin" : "markEnd"));
    default:
      return Value(op.value.to_public());
  }
}

}  // namespace plait::iter
