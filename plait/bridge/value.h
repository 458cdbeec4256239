#pragma once
// Values across the bridge: an engine value with the id of the op holding it. An object comes
// back as its id and kind (a table as Map), a scalar as the interface's scalar.

#include <utility>
#include <vector>

#include "plait/engine/ex_id.h"
#include "plait/engine/value.h"
#include "plait/value.h"

namespace inkslate::plait::bridge {

Value from_engine(const ::plait::Value& v, const ::plait::ExId& id);
std::vector<Value> from_engine(const std::vector<std::pair<::plait::Value, ::plait::ExId>>& values);

}  // namespace inkslate::plait::bridge
