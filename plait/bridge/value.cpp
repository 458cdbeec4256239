/*
 * Pairs an engine value with its id to make one interface value. An object keeps the id, while a
 * scalar drops it; the batch form does the same pair by pair, in order.
 */
#include "plait/bridge/value.h"

#include "plait/bridge/kinds.h"
#include "plait/bridge/obj_id.h"
#include "plait/bridge/scalar_value.h"

namespace inkslate::plait::bridge {

Value from_engine(const ::plait::Value& v, const ::plait::ExId& id) {
  if (v.is_object()) return Value::Object(from_engine(id), from_engine(v.obj_type()));
  return Value::Scalar(from_engine(v.scalar()));
}

std::vector<Value> from_engine(const std::vector<std::pair<::plait::Value, ::plait::ExId>>& values) {
  std::vector<Value> out;
  out.reserve(values.size());
  for (const auto& [v, id] : values) out.push_back(from_engine(v, id));
  return out;
}

}  // namespace inkslate::plait::bridge
