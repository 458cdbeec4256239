#include "plait/engine/iter/parents.h"

#include <algorithm>

namespace plait::iter {

std::optional<ParentStep> Parents::next() {
  if (done_ || obj_.is_root()) return std::nullopt;
  const auto parent = ops_.parent_object(obj_, clock_ ? &*clock_ : nullptr);
  if (!parent) {
    done_ = true;
    return std::nullopt;
  }
  obj_ = parent->obj;
  return ParentStep{ops_.id_to_exid(parent->obj.id), parent->prop, parent->visible};
}

patches::Path Parents::path() {
  patches::Path out;
  while (auto step = next()) out.emplace_back(std::move(step->obj), std::move(step->prop));
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<patches::Path> Parents::visible_path() {
  patches::Path out;
  while (auto step = next()) {
    if (!step->visible) return std::nullopt;
    out.emplace_back(std::move(step->obj), std::move(step->prop));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace plait::iter
