/*
 * Climbs from an object one container per step; the path functions use up that same walk, so they
 * start wherever earlier calls left it.
 */
#include "plait/engine/iter/parents.h"

#include <vector>

namespace plait::iter {

std::optional<ParentStep> Parents::next() {
  if (done_ || obj_.is_root()) return std::nullopt;
  const auto parent = ops_.parent_object(obj_, clock_ ? &*clock_ : nullptr);
  if (!parent) {
    // obj_ stays on the parentless object, so this flag keeps later calls from looking it up
    // again.
    done_ = true;
    return std::nullopt;
  }
  obj_ = parent->obj;
  return ParentStep{ops_.id_to_exid(parent->obj.id), parent->prop, parent->visible};
}

namespace {

patches::Path root_first(std::vector<ParentStep>& up) {
  patches::Path out;
  for (auto it = up.rbegin(); it != up.rend(); ++it) out.push_back({std::move(it->obj), std::move(it->prop)});
  return out;
}

}  // namespace

patches::Path Parents::path() {
  std::vector<ParentStep> up;
  while (auto step = next()) up.push_back(std::move(*step));
  return root_first(up);
}

std::optional<patches::Path> Parents::visible_path() {
  std::vector<ParentStep> up;
  while (auto step = next()) {
    // One hidden step settles the answer and leaves the walk partway up.
    if (!step->visible) return std::nullopt;
    up.push_back(std::move(*step));
  }
  return root_first(up);
}

}  // namespace plait::iter
