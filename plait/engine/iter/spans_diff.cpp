#include "plait/engine/iter/spans_diff.h"

#include <utility>

#include "plait/engine/iter/value_width.h"
#include "plait/engine/text_encoding.h"

namespace plait::iter {

SpansDiff::SpansDiff(const op_set2::OpSet& ops, op_set2::RowRange range, ViewClocks clocks)
    : it_(ops.cols(), range.start, range.end),
      clocks_(std::move(clocks)),
      enc_(ops.text_encoding()),
      before_marks_(ops.id_order()),
      after_marks_(ops.id_order()) {
  skipper_ = DiffSkipper(ops.cols(), clocks_, it_.pos(), it_.end());
}

void SpansDiff::reset_range(op_set2::RowRange range) {
  before_marks_.clear();
  after_marks_.clear();
  held_.reset();
  pending_.reset();
  queue_.clear();
  pos_ = 0;
  done_ = false;
  shift_to_.reset();
  if (auto first = skipper_.shift_next(range.start, range.end))
    shift_to_ = Shift{range.start + first->skip, range.end, first->tag};
  else
    done_ = true;
}

void SpansDiff::flush() {
  if (!pending_) return;
  TextSpan run = std::move(*pending_);
  pending_.reset();
  if (run.text.empty()) return;
  if (run.state != SpanState::Removed) pos_ += width(enc_, run.text);
  queue_.push_back(std::move(run));
}

bool SpansDiff::joins(std::string_view text) const {
  // Positions count each element by its own width. Grapheme clusters are the one unit that can
  // reach across elements (a letter, then a combining accent as the next element); a run
  // holding both would count fewer units than its elements, so the run ends there instead.
  if (enc_ != TextEncoding::GraphemeCluster) return false;
  // Regional indicators pair by their count from the first of a run of them, which a look at
  // two elements cannot tell: indicators never meet across elements inside a run.
  const std::string_view last(last_text_);
  if (last.size() >= 4 && starts_with_regional_indicator(last.substr(last.size() - 4)) &&
      starts_with_regional_indicator(text))
    return true;
  std::string both = last_text_;
  both += text;
  return width(enc_, both) != width(enc_, last_text_) + width(enc_, text);
}

void SpansDiff::on_mark(const op_set2::Op& op, VisTag tag) {
  if (visible_before(tag) && clocks_.is_diff()) before_marks_.apply(op);
  if (visible_after(tag)) after_marks_.apply(op);
}

void SpansDiff::hold(op_set2::Op op, VisTag tag) {
  const ElemId elem = op.elem();
  if (held_ && !(held_->elem == elem)) release();
  if (!held_) held_ = Held{elem, std::nullopt, std::nullopt};
  if (visible_before(tag) && clocks_.is_diff()) held_->before = op;
  if (visible_after(tag)) held_->after = std::move(op);
}

void SpansDiff::release() {
  if (!held_) return;
  Held h = std::move(*held_);
  held_.reset();
  if (h.before && h.after && h.before->id == h.after->id) {
    emit(*h.after, SpanState::Same);
    return;
  }
  if (h.before) emit(*h.before, SpanState::Removed);
  if (h.after) emit(*h.after, SpanState::Added);
}

void SpansDiff::emit(const op_set2::Op& op, SpanState state) {
  if (op.action == op_set2::Action::MakeMap) {
    flush();
    const bool expose = clocks_.is_diff() && clocks_.before()->covers(op.id);
    queue_.push_back(BlockSpan{ObjId{op.id}, op.id, pos_, state, expose});
    if (state != SpanState::Removed) pos_ += width(enc_, kObjectReplacement);
    return;
  }
  const bool is_str = op.action == op_set2::Action::Set && op.value.is(ScalarKind::Str);
  const std::string_view text = is_str ? op.value.as_str() : kObjectReplacement;
  // The marks in force here, against which the open run is compared, and the marks a run
  // opened here takes for its state.
  const MarkDiff now(before_marks_.set(), after_marks_.set());
  if (pending_ && pending_->state == state && pending_->marks.eq(now) && !joins(text)) {
    pending_->text += text;
    last_text_ = text;
    return;
  }
  flush();
  MarkDiff own;
  if (state == SpanState::Same) own = now;
  if (state == SpanState::Added) own = MarkDiff(nullptr, now.after());
  pending_ = TextSpan{std::string(text), state, std::move(own), pos_};
  last_text_ = text;
}

std::optional<SpanDiffItem> SpansDiff::next() {
  while (queue_.empty() && !done_) {
    SkipStep step;
    std::optional<op_set2::Op> op;
    if (shift_to_) {
      step.tag = shift_to_->tag;
      op = it_.shift_next(shift_to_->start, shift_to_->end);
      shift_to_.reset();
    } else {
      step = skipper_.next();
      op = it_.nth(step.skip);
    }
    if (!op) {
      release();
      flush();
      done_ = true;
      break;
    }
    const VisTag tag = step.tag;
    if (op->action == op_set2::Action::Mark) {
      release();
      on_mark(*op, tag);
      continue;
    }
    hold(std::move(*op), tag);
  }
  if (queue_.empty()) return std::nullopt;
  SpanDiffItem out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

}  // namespace plait::iter
