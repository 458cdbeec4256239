#pragma once
// BatchRejection: why the ops of a batch cannot enter the op set, naming the change that
// carries the offending op. Nothing of a refused batch is written.

#include <string>

#include "plait/engine/change_hash.h"

namespace plait::op_set2 {

struct BatchRejection {
  ChangeHash change;
  std::string reason;
  // "invalid change {hash}: {reason}"
  std::string message() const { return "invalid change " + change.to_string() + ": " + reason; }
};

}  // namespace plait::op_set2
