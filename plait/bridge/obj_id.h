#pragma once
// Object ids across the bridge: the engine's ExId and the interface's byte form (root 00; any
// other id 10, actor length, actor bytes, actor index hint, counter, each number ULEB128).

#include <cstdint>
#include <vector>

#include "plait/bridge/doc_error.h"
#include "plait/engine/ex_id.h"
#include "plait/obj_id.h"
#include "strata/expected.h"

namespace inkslate::plait::bridge {

// The root object's bytes.
std::vector<std::uint8_t> root();

ObjId from_engine(const ::plait::ExId& id);
// Bytes that do not parse (a caller may have stored them) give Internal with the engine's
// "invalid obj id format" text; whether the id names an object is left to the engine call.
strata::expected<::plait::ExId, DocError> to_engine(const ObjId& id);

}  // namespace inkslate::plait::bridge
