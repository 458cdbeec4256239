#pragma once
// The text of a sequence from its visible ops: a string value as it is, nothing for a mark,
// U+FFFC for anything else (an embedded object, a non-string scalar).

#include <string>

#include "plait/engine/iter/visible_op_iter.h"

namespace plait::iter {

std::string collect_text(VisibleOpIter& ops);

}  // namespace plait::iter
