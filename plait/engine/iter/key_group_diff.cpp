#include "plait/engine/iter/key_group_diff.h"

#include "plait/engine/iter/op_value.h"

namespace plait::iter {

namespace {

op_set2::KeyRef group_key(const op_set2::Op& op) {
  return op.key.is_map() ? op.key : op_set2::KeyRef(op.elem());
}

std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace

KeyGroupDiff::KeyGroupDiff(const op_set2::OpSet& ops, op_set2::RowRange range, ViewClocks clocks)
    : ops_(&ops), it_(ops.cols(), range.start, range.end), clocks_(std::move(clocks)) {
  // Now, the visibility index passes invisible runs whole; at a clock deciding each row as it
  // is decoded is cheaper than a second scan.
  use_vis_ = !clocks_.is_diff() && !clocks_.after();
  if (use_vis_) vis_ = op_set2::VisIter(ops.cols(), nullptr, it_.pos(), it_.end());
  ahead_ = fetch();
}

void KeyGroupDiff::skip_to(std::uint64_t target) {
  constexpr std::uint64_t kReseekAfter = 64;
  if (target - it_.pos() > kReseekAfter) {
    it_ = op_set2::OpIter(ops_->cols(), target, it_.end());
    return;
  }
  while (it_.pos() < target) it_.next();
}

std::optional<KeyGroupDiff::Tagged> KeyGroupDiff::fetch() {
  if (!ops_) return std::nullopt;
  if (use_vis_) {
    while (it_.pos() < it_.end()) {
      const std::uint64_t target = it_.pos() + vis_.next();
      if (target >= it_.end()) return std::nullopt;
      skip_to(target);
      auto op = it_.next();
      if (op->action == op_set2::Action::Increment || op->action == op_set2::Action::Mark) continue;
      return Tagged{std::move(*op), VisTag::After};
    }
    return std::nullopt;
  }
  while (auto op = it_.next()) {
    if (op->action == op_set2::Action::Increment || op->action == op_set2::Action::Mark) continue;
    if (auto tag = clocks_.tag(*op)) return Tagged{std::move(*op), *tag};
  }
  return std::nullopt;
}

Value KeyGroupDiff::diff_value(const op_set2::Op& op, const ViewClocks& clocks,
                             std::int64_t* before_inc, std::int64_t* after_inc) {
  std::int64_t b = 0, a = 0;
  Value v = plait::iter::op_value(op);
  if (op.is_counter()) {
    for (const auto& s : op.succ) {
      if (!s.inc) continue;
      if (clocks.is_diff() && clocks.before()->covers(s.id)) b = wrapping_add(b, *s.inc);
      if (!clocks.after() || clocks.after()->covers(s.id)) a = wrapping_add(a, *s.inc);
    }
    const std::int64_t start = op.value.as_int();
    v = Value(ScalarValue::counter(Counter{start, wrapping_add(start, a)}));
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
    KeyDiff d;
    if (key.is_map()) d.key = std::string(key.key_str());
    else d.elem = key.elem();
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
        d.expose = clocks_.is_diff() && clocks_.before()->covers(cur.op.id);
        break;
      case VisTag::Before:
        d.expose = both;
        break;
    }
    if (visible_after(cur.tag)) both = cur.tag == VisTag::Both;
    d.conflict = after_count > 1 && (before_count < 2 || cur.tag != VisTag::Both);
    // The winner after, overtaken before by a later op that is gone now.
    if (last_tag && visible_after(*last_tag) && cur.tag == VisTag::Before) {
      candidate = std::move(last);
      candidate_tag = last_tag;
    }
    last = std::move(d);
    last_tag = cur.tag;
  }
  if (visible_after(*last_tag)) {
    last->kind = *last_tag == VisTag::Both ? DiffKind::Unchanged : DiffKind::Put;
    last->put = last->kind == DiffKind::Put && before_count > 0;
    return last;
  }
  if (candidate) {
    candidate->expose = candidate->expose || last->expose;
    candidate->kind = candidate->expose || *candidate_tag == VisTag::After ? DiffKind::Put
                                                                          : DiffKind::Unchanged;
    candidate->put = true;
    return candidate;
  }
  KeyDiff del;
  if (key.is_map()) del.key = std::string(key.key_str());
  else del.elem = key.elem();
  del.pos = last->pos;
  del.id = last->id;
  del.kind = DiffKind::Delete;
  return del;
}

}  // namespace plait::iter
