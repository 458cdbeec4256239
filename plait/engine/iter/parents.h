#pragma once
// Parents: from an object up to the root, each container with the property the object sits
// under there and whether it is visible under it, read at a clock (now, without one).

#include <optional>

#include "plait/engine/clock.h"
#include "plait/engine/ex_id.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/prop.h"
#include "plait/engine/patches/patch.h"

namespace plait::iter {

struct ParentStep {
  ExId obj;
  Prop prop;
  bool visible = false;
};

class Parents {
 public:
  Parents(const op_set2::OpSet& ops, const ObjId& obj, std::optional<Clock> clock)
      : ops_(ops), obj_(obj), clock_(std::move(clock)) {}

  std::optional<ParentStep> next();
  // The object's path, root first, visible or not.
  patches::Path path();
  // The path, or nothing when the object is not visible under some step.
  std::optional<patches::Path> visible_path();

 private:
  const op_set2::OpSet& ops_;
  ObjId obj_;
  std::optional<Clock> clock_;
  bool done_ = false;
};

}  // namespace plait::iter
