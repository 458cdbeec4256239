/*
 * Copies an engine path into a flat vector, step by step in iteration order; an empty path gives
 * an empty vector.
 */
#include "plait/bridge/path.h"

#include "plait/bridge/kinds.h"
#include "plait/bridge/obj_id.h"

namespace inkslate::plait::bridge {

std::vector<PathElement> from_engine(const ::plait::patches::Path& path) {
  std::vector<PathElement> out;
  out.reserve(path.size());
  for (const auto& [obj, prop] : path) out.emplace_back(from_engine(obj), from_engine(prop));
  return out;
}

}  // namespace inkslate::plait::bridge
