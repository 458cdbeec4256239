#include "plait/engine/iter/spans.h"

#include "plait/engine/hydrate/hydrate.h"
#include "plait/engine/iter/spans_diff.h"

namespace plait::iter {

std::vector<Span> spans(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  std::vector<Span> out;
  SpansDiff walk(ops, ops.scope_to_obj(obj),
                 ViewClocks::current(clock ? std::optional<Clock>(*clock) : std::nullopt));
  while (auto item = walk.next()) {
    if (auto* run = std::get_if<TextSpan>(&*item)) {
      // Built in place: moving a whole run into the variant makes GCC warn of a field it
      // cannot see set.
      auto& text = std::get<TextRun>(out.emplace_back(std::in_place_type<TextRun>));
      text.text = std::move(run->text);
      text.marks = run->marks.after();
    } else {
      const auto& b = std::get<BlockSpan>(*item);
      auto content = hydrate::hydrate_map(ops, b.obj, clock);
      out.push_back(Block{b.obj, b.index, std::move(*content.as_map_mut())});
    }
  }
  return out;
}

}  // namespace plait::iter
