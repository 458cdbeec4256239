/*
 * Condenses each stretch of adjacent ops with the same key or element into one KeyDiff. The
 * skipper picks the rows and their tags, take() passes over increments and marks, and ahead_ holds
 * one op of lookahead so that next() can tell where a group stops. The tags then decide the
 * outcome: the last op visible after wins, and a group without one is a delete.
 */
#include "plait/engine/iter/key_group_diff.h"

#include "plait/engine/iter/op_value.h"
#include "strata/wrapping.h"

namespace plait::iter {

namespace {

op_set2::KeyRef group_key(const op_set2::Op& op) {
  return op.key.is_map() ? op.key : op_set2::KeyRef(op.elem());
}

// A diff of the group under key, its other fields still to fill.
KeyDiff diff_at(const op_set2::KeyRef& key) {
  KeyDiff d;
  if (key.is_map()) d.key = std::string(key.key_str());
  else d.elem = key.elem();
  return d;
}

}  // namespace

KeyGroupDiff::KeyGroupDiff(const op_set2::OpSet& ops, op_set2::RowRange range, ViewClocks clocks)
    : ops_(&ops), it_(ops.cols(), range.start, range.end), clocks_(std::move(clocks)) {
  skipper_ = DiffSkipper(ops.cols(), clocks_, it_.pos(), it_.end());
  ahead_ = fetch();
}

std::optional<KeyDiff> KeyGroupDiff::shift_next(op_set2::RowRange range) {
  // The lookahead belongs to the old range; if the new one shows no row, next() must find nothing.
  ahead_.reset();
  if (!ops_) return std::nullopt;
  const auto [start, end] = ops_->cols().clamp(range.start, range.end);
  const auto first = skipper_.shift_next(start, end);
  if (!first) return std::nullopt;
  ahead_ = take(it_.shift_next(start + first->skip, end), first->tag);
  return next();
}

std::optional<KeyGroupDiff::Tagged> KeyGroupDiff::fetch() {
  if (!ops_) return std::nullopt;
  const SkipStep step = skipper_.next();
  return take(it_.nth(step.skip), step.tag);
}

std::optional<KeyGroupDiff::Tagged> KeyGroupDiff::take(std::optional<op_set2::Op> op, VisTag tag) {
  // Increments are not lost here: diff_value() adds them up from the counter op's successors.
  while (op && (op->action == op_set2::Action::Increment || op->action == op_set2::Action::Mark)) {
    const SkipStep step = skipper_.next();
    op = it_.nth(step.skip);
    tag = step.tag;
  }
  if (!op) return std::nullopt;
  return Tagged{std::move(*op), tag};
}

// For a counter starting at 10 with an increment of 2 known to both views and one of 3 known only
// after, b is 2, a is 5 and the value is 15; next() then reports n = 3. Without an after clock
// every increment counts.
Value KeyGroupDiff::diff_value(const op_set2::Op& op, const ViewClocks& clocks,
                             std::int64_t* before_inc, std::int64_t* after_inc) {
  std::int64_t b = 0, a = 0;
  Value v = plait::iter::op_value(op);
  if (op.is_counter()) {
    for (const auto& s : op.succ) {
      if (!s.inc) continue;
      if (clocks.is_diff() && clocks.before()->covers(s.id)) b = strata::wrapping_add(b, *s.inc);
      if (!clocks.after() || clocks.after()->covers(s.id)) a = strata::wrapping_add(a, *s.inc);
    }
    const std::int64_t start = op.value.as_int();
    v = Value(ScalarValue::counter(Counter{start, strata::wrapping_add(start, a)}));
  }
  if (before_inc) *before_inc = b;
  if (after_inc) *after_inc = a;
  return v;
}

std::optional<KeyDiff> KeyGroupDiff::next() {
  if (!ahead_) return std::nullopt;
  const op_set2::KeyRef key = group_key(ahead_->op);
  std::uint64_t after_count = 0, before_count = 0;
  bool both = false;  // the last op visible after was visible in both
  std::optional<KeyDiff> last, candidate;
  std::optional<VisTag> last_tag, candidate_tag;
  while (ahead_ && group_key(ahead_->op) == key) {
    Tagged cur = std::move(*ahead_);
    ahead_ = fetch();
    if (visible_after(cur.tag)) ++after_count;
    if (visible_before(cur.tag)) ++before_count;
    KeyDiff d = diff_at(key);
    std::int64_t b = 0, a = 0;
    d.value = diff_value(cur.op, clocks_, &b, &a);
    d.n = a - b;
    d.pos = cur.op.pos;
    d.id = cur.op.id;
    switch (cur.tag) {
      case VisTag::Both:
        d.expose = false;
        break;
      case VisTag::After:
        // An op the before clock covers existed then but was hidden, so it is resurfacing rather
        // than new.
        d.expose = clocks_.is_diff() && clocks_.before()->covers(cur.op.id);
        break;
      case VisTag::Before:
        d.expose = both;
        break;
    }
    if (visible_after(cur.tag)) both = cur.tag == VisTag::Both;
    // Two ops visible in both views give false, as that conflict is not new. One in both followed
    // by one only after gives counts of 2 and 1, hence true.
    d.conflict = after_count > 1 && (before_count < 2 || cur.tag != VisTag::Both);
    // The winner after, overtaken before by a later op that is gone now.
    if (last_tag && visible_after(*last_tag) && cur.tag == VisTag::Before) {
      // Further ops seen only before leave the candidate alone, because last_tag is then Before.
      candidate = std::move(last);
      candidate_tag = last_tag;
    }
    last = std::move(d);
    last_tag = cur.tag;
  }
  // The loop ran at least once, since ahead_ held an op of this key, so last and last_tag are set.
  if (visible_after(*last_tag)) {
    last->kind = *last_tag == VisTag::Both ? DiffKind::Unchanged : DiffKind::Put;
    last->put = last->kind == DiffKind::Put && before_count > 0;
    return last;
  }
  if (candidate) {
    // For an op in both views followed by one only before, last->expose is true, so the earlier op
    // is reported as an exposed Put.
    candidate->expose = candidate->expose || last->expose;
    candidate->kind = candidate->expose || *candidate_tag == VisTag::After ? DiffKind::Put
                                                                          : DiffKind::Unchanged;
    candidate->put = true;
    return candidate;
  }
  // No op of the group is visible after, so the diff carries no value, just the position and id of
  // the last op.
  KeyDiff del = diff_at(key);
  del.pos = last->pos;
  del.id = last->id;
  del.kind = DiffKind::Delete;
  return del;
}

}  // namespace plait::iter
