/*
 * Drains the iterator it is given, so the caller's ops are used up once the joined text is
 * returned.
 */
#include "plait/engine/iter/collect_text.h"

namespace plait::iter {

std::string collect_text(VisibleOpIter& ops) {
  std::string out;
  while (auto op = ops.next()) {
    if (op->action == op_set2::Action::Mark) continue;
    if (op->action == op_set2::Action::Set && op->value.is(ScalarKind::Str))
      out += op->value.as_str();
    else
      out += "\xEF\xBF\xBC";
  }
  return out;
}

}  // namespace plait::iter
