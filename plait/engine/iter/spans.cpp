#include "plait/engine/iter/spans.h"

#include <map>
#include <utility>

#include "plait/engine/iter/visible_op_iter.h"
#include "plait/engine/op_set/mark_data.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/text_encoding.h"

namespace plait::iter {

namespace {

constexpr const char* kPlaceholder = "\xEF\xBF\xBC";

}  // namespace

std::vector<Span> spans(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  std::vector<Span> out;
  const auto r = ops.scope_to_obj(obj);
  VisibleOpIter it(op_set2::OpIter(ops.cols(), r.start, r.end),
                   clock ? std::optional<Clock>(*clock) : std::nullopt);
  std::map<OpId, MarkData> active;  // begun and not yet ended, by the id of their begin
  TextRun run;
  std::uint64_t index = 0;
  auto flush = [&] {
    if (!run.text.empty()) out.push_back(std::exchange(run, {}));
  };
  auto mark_set = [&]() -> patches::SharedMarkSet {
    patches::MarkSet set;  // a later mark of a name overrides an earlier one
    for (const auto& [id, m] : active) set.insert_or_assign(m.name, m.value);
    std::erase_if(set, [](const auto& e) { return e.second.is(ScalarKind::Null); });
    if (set.empty()) return nullptr;
    return std::make_shared<const patches::MarkSet>(std::move(set));
  };
  while (auto op = it.next()) {
    if (op->action == op_set2::Action::Mark) {
      if (op->mark_name)
        active[op->id] = MarkData{std::string(*op->mark_name), op->value.to_public()};
      else
        active.erase(OpId{op->id.counter - 1, op->id.actor});
      auto now = mark_set();
      const bool same = (!now && !run.marks) || (now && run.marks && *now == *run.marks);
      if (!same) {
        flush();
        run.marks = std::move(now);
      }
      continue;
    }
    if (op->action == op_set2::Action::MakeMap) {
      auto marks = run.marks;
      flush();
      run.marks = std::move(marks);
      out.push_back(Block{ObjId{op->id}, index});
      index += width(ops.text_encoding(), kPlaceholder);
      continue;
    }
    const bool is_str = op->action == op_set2::Action::Set && op->value.is(ScalarKind::Str);
    const std::string_view text =
        is_str ? std::string_view(op->value.as_str()) : std::string_view(kPlaceholder);
    run.text += text;
    index += width(ops.text_encoding(), text);
  }
  flush();
  return out;
}

}  // namespace plait::iter
