#include "plait/engine/patches/patch_log_event.h"

#include <type_traits>

namespace plait::patches {

PatchLogEvent PatchLogEvent::insert_actor(std::size_t idx) const {
  PatchLogEvent out = *this;
  std::visit(
      [idx](auto& e) {
        if constexpr (requires { e.id; }) {
          if (e.id.actor >= idx) e.id.actor += 1;
        }
      },
      out.v);
  return out;
}

}  // namespace plait::patches
