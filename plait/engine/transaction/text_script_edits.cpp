// The splices of a diff's script: one by one, or, for a long script over a plain text, placed
// in one walk along the object's rows.
#include <algorithm>
#include <limits>
#include <memory>

#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/op_set2/text_row_walk.h"
#include "plait/engine/transaction/element_ends.h"
#include "plait/engine/transaction/transaction_inner.h"

namespace plait::transaction {

namespace {

using Kind = TextScript::Step::Kind;

// Below this many places the searches from the top cost less than opening a walk.
constexpr std::size_t kWalkPlaces = 16;

// One edit of the script as the walk placed it, its rows counted as they were before the
// script; then where its record went.
struct PlacedEdit {
  Kind kind = Kind::Insert;
  std::size_t step = 0;
  std::uint64_t row = 0;            // an insertion's row
  ElemId key;                       // the element an insertion follows
  std::vector<std::uint32_t> ends;  // where an insertion's elements end in its text
  std::uint64_t index = 0;          // where the splice goes in the text as the edits before it left it
  std::uint64_t pos = 0;            // an insertion's row likewise
  std::size_t stretches_from = 0, stretches_to = 0, ids_from = 0, ids_to = 0;  // a removal's rows and ids
  std::uint32_t first = 0;          // the counter of its first op
  bool run = false;                 // an insertion's record lies in runs_, else in operations_
  std::size_t record = 0;
};

}  // namespace

strata::expected<void, PlaitError> TransactionInner::splice_text_script(Plait& doc, patches::PatchLog& log,
                                                                        const ExId& obj, const TextScript& script) {
  if (!scope_ && doc.text_encoding() != TextEncoding::GraphemeCluster && script.places() >= kWalkPlaces) {
    if (auto meta = resolve(doc, obj); meta && meta->typ == ObjType::Text && splice_in_one_pass(doc, log, *meta, script))
      return {};
  }
  std::size_t at = script.start;
  for (const TextScript::Step& step : script.steps) {
    switch (step.kind) {
      case Kind::Keep:
        at += step.width;
        break;
      case Kind::Insert:
        if (auto done = splice_text(doc, log, obj, at, 0, step.text); !done) return done;
        at += step.width;
        break;
      case Kind::Remove:
        if (auto done = splice_text(doc, log, obj, at, static_cast<std::ptrdiff_t>(step.width), ""); !done)
          return done;
        break;
    }
  }
  return {};
}

bool TransactionInner::splice_in_one_pass(Plait& doc, patches::PatchLog& log, const ObjMeta& obj,
                                          const TextScript& script) {
  auto& os = doc.op_set_mut();
  const TextEncoding enc = doc.text_encoding();
  auto walk = op_set2::TextRowWalk::open(os, obj.id);
  if (!walk) return false;

  // Every place is found before anything is written: the walk reads the rows as they are, and
  // a place it cannot take leaves the script to the splices one by one.
  std::vector<PlacedEdit> plan;
  std::vector<op_set2::TextRowWalk::Rows> stretches;
  std::vector<OpId> removed;
  // The element the next insertion follows: the last one kept or inserted, or the head.
  ElemId parent = ElemId::head();
  std::uint64_t parent_row = walk->rows().start;
  const auto follow = [&](std::uint64_t unit) {
    const auto e = walk->element_at(unit);
    if (!e) return false;
    parent = ElemId{e->id};
    parent_row = e->row + 1;
    return true;
  };
  if (script.start > 0 && !follow(script.start - 1)) return false;
  std::uint64_t old_at = script.start, now_at = script.start, rows_added = 0, ops = 0;
  for (std::size_t i = 0; i < script.steps.size(); ++i) {
    const TextScript::Step& step = script.steps[i];
    if (step.kind == Kind::Keep) {
      if (step.width == 0) continue;
      old_at += step.width;
      now_at += step.width;
      if (!follow(old_at - 1)) return false;
    } else if (step.kind == Kind::Insert) {
      PlacedEdit p;
      p.step = i;
      p.row = parent_row;
      p.key = parent;
      p.ends = element_ends(step.text, enc);
      p.index = now_at;
      p.pos = parent_row + rows_added;
      if (p.ends.empty()) continue;
      ops += p.ends.size();
      rows_added += p.ends.size();
      now_at += step.width;
      // The next insertion right here follows this one's last element.
      parent = ElemId{OpId::make(start_op_ + pending_ops() + ops - 1, actor_)};
      plan.push_back(std::move(p));
    } else {
      if (step.width == 0) continue;
      PlacedEdit p;
      p.kind = Kind::Remove;
      p.step = i;
      p.index = now_at;
      p.stretches_from = stretches.size();
      p.ids_from = removed.size();
      if (!walk->elements(old_at, step.width, stretches, removed)) return false;
      p.stretches_to = stretches.size();
      p.ids_to = removed.size();
      ops += p.ids_to - p.ids_from;
      old_at += step.width;
      plan.push_back(std::move(p));
    }
  }
  if (start_op_ + pending_ops() + ops > std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1) return false;

  // The records, ids in the script's order as the splices would take them.
  const patches::SharedMarkSet no_marks = log.is_active() ? marks_in_force(MarkMap(os.id_order())) : nullptr;
  for (PlacedEdit& p : plan) {
    const TextScript::Step& step = script.steps[p.step];
    p.first = static_cast<std::uint32_t>(start_op_ + pending_ops());
    if (p.kind == Kind::Insert) {
      if (p.ends.size() > 1) {
        op_set2::TxRun& r = runs_.emplace_back();
        r.first = OpId::make(p.first, actor_);
        r.obj = obj.id;
        r.key = p.key;
        r.text = std::make_shared<const std::vector<std::uint8_t>>(step.text.begin(), step.text.end());
        r.ends = std::move(p.ends);
        r.pos = p.pos;
        r.index = p.index;
        r.obj_type = obj.typ;
        run_ops_ += r.size();
        p.run = true;
        p.record = runs_.size() - 1;
      } else {
        op_set2::TxOp& op = operations_.emplace_back();
        op.id = OpId::make(p.first, actor_);
        op.obj = obj.id;
        op.key = p.key;
        op.insert = true;
        op.action = op_set2::Action::Set;
        const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(step.text.begin(), step.text.end());
        op.value = op_set2::ScalarValue::str_in(bytes, 0, step.text.size());
        op.pos = p.pos;
        op.obj_type = obj.typ;
        p.record = operations_.size() - 1;
      }
      if (log.is_active()) log.splice(obj.id, p.index, std::string(step.text), no_marks);
      continue;
    }
    const std::size_t n = p.ids_to - p.ids_from;
    if (n > 1) {
      op_set2::TxDeleteRun& d = deletes_.emplace_back();
      d.first = OpId::make(p.first, actor_);
      d.obj = obj.id;
      d.obj_type = obj.typ;
      d.index = p.index;
      d.keys.reserve(n);
      d.preds.reserve(n);
      d.pred_ends.reserve(n);
      for (std::size_t k = p.ids_from; k < p.ids_to; ++k) {
        d.keys.push_back(ElemId{removed[k]});
        d.preds.push_back(removed[k]);
        d.pred_ends.push_back(static_cast<std::uint32_t>(d.preds.size()));
      }
      run_ops_ += n;
    } else {
      op_set2::TxOp& op = operations_.emplace_back();
      op.id = OpId::make(p.first, actor_);
      op.obj = obj.id;
      op.key = ElemId{removed[p.ids_from]};
      op.action = op_set2::Action::Delete;
      op.index = p.index;
      op.obj_type = obj.typ;
      op.pred.push_back(removed[p.ids_from]);
    }
    if (log.is_active()) log.delete_seq(obj.id, p.index, step.width);
  }

  // The writes, from the last row back: each one's rows, counted before the script, are where
  // they were, as only rows behind them have changed. A removal goes before an insertion at its
  // first row (which goes in front of the removed rows), and insertions at one row from the
  // last one back, so that each ends up in front of the next.
  const auto first_row = [&](const PlacedEdit& e) {
    return e.kind == Kind::Insert ? e.row : stretches[e.stretches_from].row;
  };
  std::vector<std::size_t> order(plan.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const PlacedEdit& x = plan[a];
    const PlacedEdit& y = plan[b];
    if (first_row(x) != first_row(y)) return first_row(x) > first_row(y);
    if (x.kind != y.kind) return x.kind == Kind::Remove;
    return a > b;
  });
  std::vector<op_set2::SuccInsert> updates;
  for (const std::size_t i : order) {
    const PlacedEdit& e = plan[i];
    if (e.kind == Kind::Insert) {
      if (e.run) {
        os.insert_run(runs_[e.record], e.row);
      } else {
        os.insert<op_set2::TxOp>(e.row, std::span<const op_set2::TxOp>(&operations_[e.record], 1));
      }
      continue;
    }
    updates.clear();
    std::uint32_t id = e.first;
    for (std::size_t s = e.stretches_from; s < e.stretches_to; ++s) {
      const auto& rows = stretches[s];
      op_set2::SuccInsert u{std::nullopt, OpId::make(id, actor_), rows.row, 0, rows.entries_before};
      u.rows = rows.count;
      updates.push_back(u);
      id += static_cast<std::uint32_t>(rows.count);
    }
    os.add_succ(updates);
  }
  os.drop_caret();
  return true;
}

}  // namespace plait::transaction
