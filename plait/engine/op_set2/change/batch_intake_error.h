#pragma once
// BatchIntakeError: why taking in received changes stopped. The changes accepted before it
// are applied all the same.

#include <cstdint>
#include <string>

#include "plait/engine/actor_id.h"
#include "plait/engine/op_set2/change/batch_rejection.h"

namespace plait::op_set2 {

struct BatchIntakeError {
  enum class Kind {
    DuplicateSeqNumber,  // a change reuses a seq of its actor
    MissingDeps,         // the queue of waiting changes is full
    InvalidChange,       // a change that cannot be applied, and never will be
  };
  Kind kind = Kind::InvalidChange;
  std::uint64_t seq = 0;  // DuplicateSeqNumber
  ActorId actor;          // DuplicateSeqNumber
  BatchRejection rejection;  // InvalidChange

  std::string message() const {
    switch (kind) {
      case Kind::DuplicateSeqNumber:
        return "duplicate seq " + std::to_string(seq) + " found for actor " +
               actor.to_hex_string();
      case Kind::MissingDeps:
        return "change's deps should already be in the document";
      case Kind::InvalidChange:
        break;
    }
    return rejection.message();
  }
};

}  // namespace plait::op_set2
