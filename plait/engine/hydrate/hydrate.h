#pragma once
// Builds hydrated values from an op set, as of a clock (now, without one): each key or
// element gives its winning value, conflicted when more than one value is visible, nested
// objects walked the same way. Counters carry the increments the clock covers.

#include "plait/engine/clock.h"
#include "plait/engine/hydrate/value.h"
#include "plait/engine/op_set2/op_set.h"

namespace plait::hydrate {

// The walk of the object's kind (a table walks as a map); an unknown object gives an empty map.
Value hydrate_obj(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock);
// Each walk reads the object as its kind without checking it.
Value hydrate_map(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock);
Value hydrate_list(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock);
Value hydrate_text(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock);

}  // namespace plait::hydrate
