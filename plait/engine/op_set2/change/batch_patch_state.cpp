#include "plait/engine/op_set2/change/batch_patch_state.h"

#include "plait/engine/cluster_pieces.h"
#include "plait/engine/op_set2/tx_run.h"
#include "strata/wrapping.h"

#include <algorithm>
#include <span>
#include <tuple>

namespace plait::op_set2 {

std::optional<ObjType> made_type(Action a) {
  switch (a) {
    case Action::MakeMap:
      return ObjType::Map;
    case Action::MakeList:
      return ObjType::List;
    case Action::MakeText:
      return ObjType::Text;
    case Action::MakeTable:
      return ObjType::Table;
    default:
      return std::nullopt;
  }
}

namespace {

// The amount an increment op adds: an integer taken as its 64-bit pattern.
std::int64_t increment_amount(const ScalarValue& v) {
  if (v.is(ScalarKind::Int) || v.is(ScalarKind::Uint)) return v.as_int();
  return 0;
}

// What a reader sees of an op: the object it makes, or its value (a counter with the
// increments among its successors added).
std::pair<Value, std::optional<std::int64_t>> shown_value(Action action, const ScalarValue& v,
                                                          std::span<const SuccEntry> succ) {
  if (auto t = made_type(action)) return {Value(*t), std::nullopt};
  if (!v.is(ScalarKind::Counter)) return {Value(v.to_public()), std::nullopt};
  std::int64_t total = v.as_int();
  for (const SuccEntry& s : succ)
    if (s.inc) total = strata::wrapping_add(total, *s.inc);
  return {Value(plait::ScalarValue::counter(total)), total};
}

bool names(const std::vector<OpId>& pred, OpId id) {
  return std::find(pred.begin(), pred.end(), id) != pred.end();
}

using Event = patches::PatchLogEventVariant;
namespace ev = patches::event;

}  // namespace

PatchState::PatchState(ObjId obj, Kind kind, TextEncoding enc, IdOrder order, std::vector<BatchEvent>* events,
                       std::vector<std::pair<std::uint64_t, bool>>& top_changes)
    : obj_(obj),
      kind_(kind),
      enc_(enc),
      order_(order),
      events_(events),
      top_changes_(top_changes),
      before_marks_(order),
      after_marks_(order) {}

void PatchState::log(Event e, bool expose) {
  events_->push_back(BatchEvent{obj_, std::move(e), expose, 0, 0});
}

void PatchState::feed_mark(Marks& marks, OpId id, const std::optional<std::string>& name,
                           const plait::ScalarValue& value) {
  if (name) {
    marks[id] = MarkData{*name, value};
  } else {
    marks.erase(OpId{id.counter - 1, id.actor});
  }
}

std::vector<MarkData> PatchState::mark_set(const Marks& marks) {
  // Per name, the begin with the greatest id wins.
  std::map<std::string, plait::ScalarValue> by_name;
  for (const auto& [id, data] : marks) by_name[data.name] = data.value;
  std::vector<MarkData> out;
  for (auto& [name, value] : by_name) out.push_back(MarkData{name, value});
  return out;
}

std::vector<MarkData> PatchState::mark_view() const {
  // The marks the batch changed here; a mark that ended shows as null.
  const auto before = mark_set(before_marks_);
  const auto after = mark_set(after_marks_);
  std::vector<MarkData> out;
  for (const MarkData& a : after) {
    auto b = std::find_if(before.begin(), before.end(),
                          [&](const MarkData& m) { return m.name == a.name; });
    if (b == before.end() || !(b->value == a.value)) out.push_back(a);
  }
  for (const MarkData& b : before) {
    auto a = std::find_if(after.begin(), after.end(),
                          [&](const MarkData& m) { return m.name == b.name; });
    if (a == after.end()) out.push_back(MarkData{b.name, plait::ScalarValue()});
  }
  std::sort(out.begin(), out.end(),
            [](const MarkData& x, const MarkData& y) { return x.name < y.name; });
  return out;
}

std::string PatchState::text_of(const Value& v) const {
  if (auto s = v.to_str()) return std::string(*s);
  return "\xEF\xBF\xBC";  // U+FFFC stands for every other element
}

std::uint64_t PatchState::width_of(const Value& v) const {
  if (kind_ == Kind::List) return 1;
  return width(enc_, text_of(v));
}

void PatchState::enter_key(std::string_view key) {
  if (key_ && *key_ == key) return;
  leave();
  key_ = std::string(key);
}

void PatchState::track_batch_top(ChangeOp& x) {
  if (top_.batch) {
    top_.batch->superseded = true;
  } else if (top_.row && !top_.must_set) {
    top_changes_.emplace_back(*top_.row, false);
  }
  top_ = Top{&x, std::nullopt, false};
}

void PatchState::existing(const Op& e, bool gains_removal) {
  const bool visible = e.visible_at(nullptr);
  if (visible) {
    if (!gains_removal) {
      if (top_.batch) top_.batch->superseded = true;
      top_ = Top{nullptr, e.pos, false};
    } else if (!top_.batch && top_.row && !top_.must_set) {
      top_.must_set = true;
    }
  }
  // The rest only works out what a reader sees.
  if (!events_ || e.action == Action::Increment) return;
  if (e.action == Action::Mark) {
    const std::optional<std::string> name =
        e.mark_name ? std::optional<std::string>(*e.mark_name) : std::nullopt;
    feed_mark(before_marks_, e.id, name, e.value.to_public());
    feed_mark(after_marks_, e.id, name, e.value.to_public());
    return;
  }
  if (!visible) return;
  auto [value, counter] = shown_value(e.action, e.value, e.succ);
  if (gains_removal && before_ && !before_->deleted) {
    before_->resurfaces = true;
    before_->removed_above = std::move(value);
    return;
  }
  Winner w;
  w.id = e.id;
  w.deleted = gains_removal;
  w.conflict = before_ && !before_->deleted;
  w.value = std::move(value);
  w.counter = counter;
  before_ = std::move(w);
}

void PatchState::batch(ChangeOp& x) {
  const bool visible = x.action != Action::Mark && x.visible();
  if (visible) track_batch_top(x);
  if (!events_) return;
  switch (x.action) {
    case Action::Delete:
      return;
    case Action::Increment:
      // A counter shown before that stays shown beside a lower new value still grows.
      if (before_ && before_->counter && names(x.pred, before_->id))
        before_->batch_inc = strata::wrapping_add(before_->batch_inc, increment_amount(x.value));
      if (!after_ && before_ && !before_->deleted && names(x.pred, before_->id)) after_ = before_;
      // A counter made in this batch counted the batch's increments when it was shown.
      if (after_ && after_->counter && !after_->has_batch_incs && names(x.pred, after_->id)) {
        after_->counter = strata::wrapping_add(*after_->counter, increment_amount(x.value));
        after_->value = Value(plait::ScalarValue::counter(*after_->counter));
      }
      return;
    case Action::Mark:
      feed_mark(after_marks_, x.id, x.mark_name, x.value.to_public());
      return;
    default:
      break;
  }
  if (!visible) return;
  Winner w;
  w.id = x.id;
  w.conflict = after_ && !after_->deleted;
  std::tie(w.value, w.counter) = shown_value(x.action, x.value, x.succ_entries);
  w.has_batch_incs = true;
  after_ = std::move(w);
}

void PatchState::leave() {
  if (events_) {
    if (kind_ == Kind::Map) {
      leave_map();
    } else {
      leave_seq();
    }
  }
  if (top_.row && top_.must_set) top_changes_.emplace_back(*top_.row, true);
  top_ = Top{};
  before_.reset();
  after_.reset();
}

Value PatchState::resurfaced_value(const Winner& w) {
  if (!w.counter || w.batch_inc == 0) return w.value;
  return Value(plait::ScalarValue::counter(strata::wrapping_add(*w.counter, w.batch_inc)));
}

void PatchState::leave_map() {
  if (!key_) return;
  const std::string& key = *key_;
  const auto& b = before_;
  const auto& a = after_;
  if (!b && a) {
    log(ev::PutMap{key, a->value, a->id, a->conflict});
  } else if (b && !a) {
    if (b->resurfaces) {
      log(ev::PutMap{key, b->value, b->id, b->conflict}, true);
    } else if (b->deleted) {
      log(ev::DeleteMap{key});
    }
  } else if (b && a) {
    if (order_.less(b->id, a->id)) {
      log(ev::PutMap{key, a->value, a->id, !b->deleted || (a->conflict && !b->conflict)});
    } else if (order_.less(a->id, b->id)) {
      // The old winner removed: the lower op that remains shows.
      if (b->deleted) {
        log(ev::PutMap{key, a->value, a->id, a->conflict});
      } else if (b->resurfaces) {
        // The value shown went: the one below it shows again, above the batch's lower one.
        log(ev::PutMap{key, resurfaced_value(*b), b->id, true}, true);
      } else {
        if (b->batch_inc != 0) log(ev::IncrementMap{key, b->batch_inc, b->id});
        if (!b->conflict) log(ev::FlagConflictMap{key});
      }
    } else if (b->resurfaces) {
      // The value shown went and this counter, incremented too, shows in its place.
      log(ev::PutMap{key, a->value, a->id, a->conflict}, true);
    } else {
      const std::int64_t diff = strata::wrapping_sub(a->counter.value_or(0), b->counter.value_or(0));
      if (diff != 0) log(ev::IncrementMap{key, diff, a->id});
    }
  }
}

void PatchState::leave_seq() {
  const auto& b = before_;
  const auto& a = after_;
  const std::size_t index = static_cast<std::size_t>(index_);
  // What the element shows after the batch: the greater of the batch's winner and the existing
  // value that stays.
  const Winner* now = a && (!b || b->deleted || !order_.less(a->id, b->id)) ? &*a
                      : b && !b->deleted                                     ? &*b
                                                                             : nullptr;
  if (kind_ == Kind::List) {
    if (!b && a) {
      log(ev::Insert{index, a->value, a->id, a->conflict});
    } else if (b && !a) {
      if (b->resurfaces) {
        log(ev::PutSeq{index, b->value, b->id, b->conflict}, true);
      } else if (b->deleted) {
        log(ev::DeleteSeq{index, 1});
      }
    } else if (b && a) {
      if (order_.less(b->id, a->id)) {
        log(ev::PutSeq{index, a->value, a->id, !b->deleted || a->conflict});
      } else if (order_.less(a->id, b->id)) {
        if (b->deleted) {
          log(ev::PutSeq{index, a->value, a->id, a->conflict});
        } else if (b->resurfaces) {
          log(ev::PutSeq{index, resurfaced_value(*b), b->id, true}, true);
        } else {
          if (b->batch_inc != 0) log(ev::IncrementSeq{index, b->batch_inc, b->id});
          log(ev::FlagConflictSeq{index});
        }
      } else if (b->resurfaces) {
        log(ev::PutSeq{index, a->value, a->id, a->conflict}, true);
      } else {
        const std::int64_t diff = strata::wrapping_sub(a->counter.value_or(0), b->counter.value_or(0));
        if (diff != 0) log(ev::IncrementSeq{index, diff, a->id});
      }
    }
  } else if (!b && a) {
    // New to the reader (a put over an element it holds deleted brings the element back): it
    // takes every mark in force there, not only the ones the batch changed.
    if (a->value.is_object()) {
      log(ev::Insert{index, a->value, a->id, false});
    } else {
      log(ev::Splice{index, text_of(a->value), mark_set(after_marks_)});
    }
  } else if (b && (!now || b->resurfaces || !(now->id == b->id))) {
    // The value the reader holds goes (the removed one above b when b resurfaces); another may
    // show in its place, of another width.
    log(ev::DeleteSeq{index, static_cast<std::size_t>(width_of(b->resurfaces ? *b->removed_above : b->value))});
    if (now && now->value.is_object()) {
      log(ev::Insert{index, now->value, now->id, false}, now == &*b);
    } else if (now) {
      log(ev::Splice{index, text_of(now->value), mark_set(after_marks_)});
    }
  } else if (b) {
    // The same value shows (beside a lower one of the batch, perhaps): only its marks change.
    auto view = mark_view();
    if (!view.empty()) {
      const std::size_t len = static_cast<std::size_t>(width_of(b->value));
      BatchEvent* last = events_->empty() ? nullptr : &events_->back();
      auto* m = last ? std::get_if<ev::Mark>(&last->event) : nullptr;
      auto same_marks = [&](const std::vector<marks::Mark>& ranges) {
        return std::equal(ranges.begin(), ranges.end(), view.begin(), view.end(),
                          [](const marks::Mark& r, const MarkData& d) { return r.name == d.name && r.value == d.value; });
      };
      if (m && last->obj == obj_ && same_marks(m->marks) &&
          last->mark_index + last->mark_length == index) {
        last->mark_length += len;
        for (auto& r : m->marks) r.end += len;
      } else {
        std::vector<marks::Mark> ranges;
        for (auto& d : view) ranges.push_back(marks::Mark{index, index + len, d.name, d.value});
        events_->push_back(BatchEvent{obj_, ev::Mark{std::move(ranges)}, false, index, len});
      }
    }
  }
  if (now) index_ += width_of(now->value);
}

void PatchState::new_element(const std::vector<ChangeOp*>& ops) {
  if (ops.empty()) return;
  ChangeOp& insert = *ops.front();
  if (insert.action == Action::Mark) {
    feed_mark(after_marks_, insert.id, insert.mark_name, insert.value.to_public());
    return;
  }
  ChangeOp* last = nullptr;
  bool conflict = false;
  for (ChangeOp* op : ops) {
    if (op->action == Action::Mark || !op->visible()) continue;
    if (last) {
      last->superseded = true;
      conflict = true;
    }
    last = op;
  }
  if (!last || !events_) return;
  if (last->run) {
    new_run(*last->run);
    return;
  }
  const Value value = shown_value(last->action, last->value, last->succ_entries).first;
  const std::size_t index = static_cast<std::size_t>(index_);
  if (kind_ == Kind::List) {
    log(ev::Insert{index, value, last->id, conflict});
  } else if (value.is_object()) {
    log(ev::Insert{index, value, last->id, false});
  } else {
    log(ev::Splice{index, text_of(value), mark_set(after_marks_)});
  }
  index_ += width_of(value);
}

void PatchState::new_run(const TxRun& run) {
  if (kind_ == Kind::List) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      log(ev::Insert{static_cast<std::size_t>(index_), Value(plait::ScalarValue::str(std::string(run.piece(i)))), run.id(i),
                     false});
      ++index_;
    }
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(run.text->data()), run.text->size());
  if (enc_ != TextEncoding::GraphemeCluster) {
    log(ev::Splice{static_cast<std::size_t>(index_), std::string(text), mark_set(after_marks_)});
    for (std::size_t i = 0; i < run.size(); ++i) index_ += run.width(i, enc_);
    return;
  }
  // Each element counts its own clusters (a letter and an accent received as two elements are
  // two units), so the run is logged in pieces that cluster alone as their elements do; the
  // patch builder joins them into one splice without clustering them together.
  const auto marks = mark_set(after_marks_);
  std::size_t begin = 0;
  for (const ClusterPiece& piece : cluster_pieces(text, run.ends)) {
    log(ev::Splice{static_cast<std::size_t>(index_), std::string(text.substr(begin, piece.end - begin)), marks});
    index_ += piece.clusters;
    begin = piece.end;
  }
}

}  // namespace plait::op_set2
