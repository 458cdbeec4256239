/*
 * Renumbers the actor index in a copy of one logged event, leaving the original as it was.
 */
#include "plait/engine/patches/patch_log_event.h"

#include <type_traits>

#include "strata/check.h"

namespace plait::patches {

PatchLogEvent PatchLogEvent::map_actor(std::span<const std::size_t> map) const {
  PatchLogEvent out = *this;
  std::visit(
      [map](auto& e) {
        // Picked by member, not by type: an event struct with an id field is renumbered without
        // being named here.
        if constexpr (requires { e.id; }) {
          auto mapped = e.id.map_actor(map);
          STRATA_CHECK(mapped.has_value(), "a logged op names an actor outside the log's table");
          e.id = *mapped;
        }
      },
      out.v);
  return out;
}

}  // namespace plait::patches
