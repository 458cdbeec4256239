// The sequence merge of a batch: places the batch's ops of one list or text object among its
// existing rows in the order of the replicated growable array. Among elements inserted after
// the same element the greater id comes first, and an element is followed by the elements
// inserted after it before its smaller siblings. The existing rows are read once, and only
// near the elements the batch names: with nothing waiting to be placed, the walk goes
// straight on to the next of them over the rows between (mostly letters deleted long ago).
#include <algorithm>
#include <limits>

#include "plait/engine/op_set2/change/batch_merge.h"
#include "plait/engine/op_set2/change/stable_sort_ops.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/op_set2/tx_run.h"
#include "strata/check.h"

namespace plait::op_set2 {

namespace {

class SeqMerge {
 public:
  SeqMerge(MergeContext& ctx, const ObjectRun& run, PatchState& ps)
      : ctx_(ctx), ops_(ctx.ops()), run_(run), ps_(ps) {}

  std::optional<OpFault> run() {
    if (auto f = prepare()) return f;
    const std::uint64_t start = first_row();
    if (start > run_.rows.start && ps_.logs()) ps_.start_at(visible_width(run_.rows.start, start), marks_before(start));
    pending_inserts_ = std::move(head_);
    OpIter it(ctx_.os().cols(), start, run_.rows.end);
    std::optional<Op> e = it.next();
    while (e) {
      if (e->insert) {
        // Past the last element the batch touches, the rest of the object stays as it is.
        if (done(e->pos)) {
          ps_.leave();
          break;
        }
        if (const auto stop = skip_target(e->pos)) {
          ps_.leave();
          // The patch index counts the batch's elements placed so far: it moves by the rows'
          // width.
          if (ps_.logs()) ps_.pass_over(visible_width(e->pos, *stop), marks_before(*stop));
          e = it.shift_next(*stop, run_.rows.end);
          continue;
        }
      }
      if (auto f = meet(*e)) return f;
      e = it.next();
    }
    const std::uint64_t end = run_.rows.end;
    place_updates_before(nullptr, end);
    ps_.leave();
    if (!lost_entries_.empty()) return OpFault{lost_entries_.front(), "an insert after an element that exists nowhere"};
    if (next_entry_ < entry_.size()) return OpFault{entry_[next_entry_].op, "an insert after an element that exists nowhere"};
    place_inserts_down_to(0, end);
    ps_.leave();
    sort_by_place();
    return std::nullopt;
  }

 private:
  // Sorts the run by place: by row, and at one row in the order placed (ops without a place
  // first). The walk goes down the rows, so the order placed is already that order: the ops
  // are moved by their ordinals, without a sort, unless the rows say otherwise.
  void sort_by_place() {
    const auto first = ops_.begin() + static_cast<std::ptrdiff_t>(run_.start);
    const auto last = ops_.begin() + static_cast<std::ptrdiff_t>(run_.end);
    const std::size_t len = run_.end - run_.start;
    std::vector<std::size_t> order;
    order.reserve(len);
    for (std::size_t i = 0; i < len; ++i)
      if (!first[static_cast<std::ptrdiff_t>(i)].pos) order.push_back(i);
    const std::size_t unplaced = order.size();
    order.resize(len, kNone);
    bool by_ordinal = true;
    for (std::size_t i = 0; i < len && by_ordinal; ++i) {
      const ChangeOp& op = first[static_cast<std::ptrdiff_t>(i)];
      if (!op.pos) continue;
      const std::size_t at = unplaced + op.ordinal;
      by_ordinal = at < len && order[at] == kNone;
      if (by_ordinal) order[at] = i;
    }
    for (std::size_t k = unplaced + 1; k < len && by_ordinal; ++k)
      by_ordinal = *first[static_cast<std::ptrdiff_t>(order[k - 1])].pos <= *first[static_cast<std::ptrdiff_t>(order[k])].pos;
    if (by_ordinal) {
      permute_ops(first, order);
      return;
    }
    stable_sort_ops(first, last, [](const ChangeOp& a, const ChangeOp& b) {
      if (a.pos != b.pos) return !a.pos || (b.pos && *a.pos < *b.pos);
      return a.ordinal < b.ordinal;
    });
  }

  // A batch op filed under the row of the existing element it names.
  struct AtRow {
    std::uint64_t row;
    std::size_t op;
  };

  // Whether nothing is left to place or meet at the element at pos and after.
  bool done(std::uint64_t pos) const {
    return pending_inserts_.empty() && pending_updates_.empty() && all_found_ && next_entry_ == entry_.size() &&
           next_waiting_ == waiting_.size() && (!last_target_ || *last_target_ < pos);
  }

  // The visible width of the existing rows [from, to).
  std::uint64_t visible_width(std::uint64_t from, std::uint64_t to) const {
    const auto& cols = ctx_.os().cols();
    return ps_.kind() == PatchState::Kind::Text ? cols.index.text.acc_between(from, to).first
                                                : cols.index.top.acc_between(from, to).first;
  }

  // The marks in force just before row pos.
  MarkMap marks_before(std::uint64_t pos) const {
    return ctx_.os().cols().index.mark.marks_at(pos - 1, ctx_.os().id_order());
  }

  // The row of the next element the batch names when the walk, at the element at pos, may go
  // straight there: nothing waits to be placed, and enough rows lie between to be worth a seek.
  std::optional<std::uint64_t> skip_target(std::uint64_t pos) {
    if (!pending_inserts_.empty() || !pending_updates_.empty()) return std::nullopt;
    while (next_stop_ < stops_.size() && stops_[next_stop_] < pos) ++next_stop_;
    if (next_stop_ == stops_.size() || stops_[next_stop_] - pos < kSkipRows) return std::nullopt;
    if (!ps_.marks_unchanged()) return std::nullopt;
    return stops_[next_stop_];
  }

  // The first row of the first existing element the batch refers to; the object's start when
  // it inserts at the head or refers to something outside the object. The walk's stops are
  // the rows of all those elements; none when one is outside the object (then every row is
  // met).
  std::uint64_t first_row() {
    if (!all_found_) stops_.clear();
    std::sort(stops_.begin(), stops_.end());
    if (!head_.empty() || !all_found_) return run_.rows.start;
    return stops_.empty() ? run_.rows.end : stops_.front();
  }

  // The row of the existing element or op id within the object; none elsewhere.
  std::optional<std::uint64_t> row_in_object(const OpId& id) const {
    auto row = ctx_.rows().row(id);
    if (!row || *row < run_.rows.start || *row >= run_.rows.end) return std::nullopt;
    return row;
  }

  // Files batch op i under the row of the existing element it names, as a stop of the walk.
  void wait_at(std::vector<AtRow>& list, const OpId& elem, std::size_t i) {
    if (const auto row = row_in_object(elem)) {
      list.push_back(AtRow{*row, i});
      stops_.push_back(*row);
    } else {
      all_found_ = false;
      if (&list == &entry_) lost_entries_.push_back(i);
    }
  }

  // The existing ops the run names as predecessors: the walk goes on at least to the last of
  // them, and stops at their elements, which are found together.
  void find_targets() {
    const OpSet& os = ctx_.os();
    std::vector<OpId> elems;
    for (std::size_t i = run_.start; i < run_.end; ++i) {
      const ChangeOp& op = ops_[i];
      for (const OpId& p : op.pred) {
        // An update of the element's insert (a deletion, mostly) waits for that element
        // anyway, which the walk meets before it ends.
        if (!op.insert && std::get<ElemId>(op.key).id == p) continue;
        if (ctx_.rows().made_by_batch(p)) continue;
        const auto row = row_in_object(p);
        if (!row) {
          all_found_ = false;
          last_target_ = std::numeric_limits<std::uint64_t>::max();
          continue;
        }
        last_target_ = std::max(last_target_.value_or(0), *row);
        if (os.cols().insert.get(*row).value_or(std::nullopt).value_or(false)) {
          stops_.push_back(*row);
          continue;
        }
        const Op target = os.read_op(*row);
        if (target.key.is_map()) {
          all_found_ = false;
          continue;
        }
        elems.push_back(target.elem().id);
      }
    }
    ctx_.rows().add(elems);
    for (const OpId& id : elems) {
      if (const auto row = row_in_object(id)) {
        stops_.push_back(*row);
      } else {
        all_found_ = false;
      }
    }
  }

  // The batch insert of the run that makes element id, if any. The run is sorted by element
  // and then id, and an element's insert is older than its updates, so it leads its element.
  std::optional<std::size_t> insert_making(const OpId& id) const {
    const IdOrder order = ctx_.os().id_order();
    const auto first = ops_.begin() + static_cast<std::ptrdiff_t>(run_.start);
    const auto last = ops_.begin() + static_cast<std::ptrdiff_t>(run_.end);
    const auto it =
        std::partition_point(first, last, [&](const ChangeOp& op) { return order.less(elem_of(op).id, id); });
    if (it == last || !it->insert || !(it->id == id)) return std::nullopt;
    return static_cast<std::size_t>(it - ops_.begin());
  }

  // The last element an insert makes: a run's last character, else its own.
  static OpId last_element(const ChangeOp& op) { return op.run ? op.run->id(op.run->size() - 1) : op.id; }

  // The batch run whose last character is element id, if any. A run cut where the batch names
  // its characters is followed by the character after its last one, which names that last
  // character.
  std::optional<std::size_t> run_ending_with(const OpId& id) {
    if (!run_ends_) {
      run_ends_.emplace();
      for (std::size_t i = run_.start; i < run_.end; ++i)
        if (ops_[i].run) run_ends_->emplace_back(packed_id(last_element(ops_[i])), i);
      std::sort(run_ends_->begin(), run_ends_->end());
    }
    const auto it = std::lower_bound(run_ends_->begin(), run_ends_->end(), std::pair{packed_id(id), std::size_t{0}});
    if (it == run_ends_->end() || it->first != packed_id(id)) return std::nullopt;
    return it->second;
  }

  std::optional<OpFault> prepare() {
    find_targets();
    std::optional<std::size_t> last_insert;
    const std::size_t len = run_.end - run_.start;
    first_child_.assign(len, kNone);
    last_child_.assign(len, kNone);
    next_sibling_.assign(len, kNone);
    for (std::size_t i = run_.start; i < run_.end; ++i) {
      if (auto f = ctx_.take_batch_succ(i)) return f;
      const ChangeOp& op = ops_[i];
      const ElemId key = std::get<ElemId>(op.key);
      if (op.insert) {
        // Typed or pasted text inserts after the insert just before it.
        std::optional<std::size_t> by;
        if (last_insert && last_element(ops_[*last_insert]) == key.id) {
          by = last_insert;
        } else if (!key.is_head()) {
          by = insert_making(key.id);
          if (!by) by = run_ending_with(key.id);
        }
        if (by) {
          add_child(*by, i);
        } else if (key.is_head()) {
          head_.push_back(i);
        } else {
          wait_at(entry_, key.id, i);
        }
        last_insert = i;
      } else if (!last_insert || !(ops_[*last_insert].id == key.id)) {
        wait_at(waiting_, key.id, i);
      }
    }
    // By row, and within a row in the batch's order.
    const auto by_row = [](const AtRow& a, const AtRow& b) { return a.row < b.row; };
    std::stable_sort(entry_.begin(), entry_.end(), by_row);
    std::stable_sort(waiting_.begin(), waiting_.end(), by_row);
    return std::nullopt;
  }

  std::optional<OpFault> meet(Op& e) {
    place_updates_before(&e, e.pos);
    if (e.insert) {
      ps_.leave();
      // The pending inserts with a greater id than this element go before it.
      auto first_greater = std::partition_point(
          pending_inserts_.begin(), pending_inserts_.end(),
          [&](std::size_t i) { return !ctx_.os().id_order().less(e.id, ops_[i].id); });
      place_inserts_down_to(static_cast<std::size_t>(first_greater - pending_inserts_.begin()),
                            e.pos);
      // The walk meets every stop in order: nothing files under a row it passed.
      for (; next_entry_ < entry_.size() && entry_[next_entry_].row <= e.pos; ++next_entry_) {
        if (entry_[next_entry_].row == e.pos) {
          pending_inserts_.push_back(entry_[next_entry_].op);
        } else {
          lost_entries_.push_back(entry_[next_entry_].op);
        }
      }
      const std::size_t first_waiting = next_waiting_;
      while (next_waiting_ < waiting_.size() && waiting_[next_waiting_].row <= e.pos) ++next_waiting_;
      for (std::size_t w = next_waiting_; w > first_waiting; --w)
        if (waiting_[w - 1].row == e.pos) pending_updates_.push_back(waiting_[w - 1].op);
    }
    bool removed = false;
    if (auto f = ctx_.take_existing_succ(e, removed)) return f;
    ps_.existing(e, removed);
    return std::nullopt;
  }

  // Pending updates whose id is below the existing op's (all of them before a new element or
  // at the end) go at pos.
  void place_updates_before(const Op* e, std::uint64_t pos) {
    while (!pending_updates_.empty()) {
      ChangeOp& x = ops_[pending_updates_.back()];
      if (e && !e->insert && !ctx_.os().id_order().less(x.id, e->id)) return;
      pending_updates_.pop_back();
      x.pos = pos;
      x.ordinal = next_ordinal_++;
      ps_.batch(x);
    }
  }

  void place_inserts_down_to(std::size_t len, std::uint64_t pos) {
    while (pending_inserts_.size() > len) {
      const std::size_t i = pending_inserts_.back();
      pending_inserts_.pop_back();
      place_insert(i, pos);
    }
  }

  void place_insert(std::size_t i, std::uint64_t pos) {
    ChangeOp& x = ops_[i];
    STRATA_CHECK(!x.pos, "an insert placed twice");
    x.pos = pos;
    x.ordinal = next_ordinal_++;
    for (std::size_t c = first_child_[i - run_.start]; c != kNone; c = next_sibling_[c - run_.start])
      pending_inserts_.push_back(c);
    std::vector<ChangeOp*>& element = element_;
    element.assign(1, &x);
    for (std::size_t j = i + 1; j < run_.end; ++j) {
      ChangeOp& u = ops_[j];
      if (u.insert || !(std::get<ElemId>(u.key).id == x.id)) break;
      u.pos = pos;
      u.ordinal = next_ordinal_++;
      element.push_back(&u);
    }
    ps_.new_element(element);
  }

  // Appends batch op child to the inserts made after batch op parent, kept in batch order.
  void add_child(std::size_t parent, std::size_t child) {
    std::size_t& last = last_child_[parent - run_.start];
    if (last == kNone) {
      first_child_[parent - run_.start] = child;
    } else {
      next_sibling_[last - run_.start] = child;
    }
    last = child;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Fewer rows than this between two stops are read rather than sought past.
  static constexpr std::uint64_t kSkipRows = 16;
  MergeContext& ctx_;
  std::vector<ChangeOp>& ops_;
  const ObjectRun& run_;
  PatchState& ps_;
  // The batch inserts made after each batch insert, as lists indexed from the run's start.
  std::vector<std::size_t> first_child_;
  std::vector<std::size_t> last_child_;
  std::vector<std::size_t> next_sibling_;
  std::vector<std::size_t> head_;
  // The batch runs of the object by the packed id of their last character; made when first
  // needed.
  std::optional<std::vector<std::pair<std::uint64_t, std::size_t>>> run_ends_;
  // Batch ops waiting for the walk to meet an existing element: inserts after it, and updates
  // of it. By the element's row, then in the batch's order; the walk takes them in turn.
  std::vector<AtRow> entry_;
  std::size_t next_entry_ = 0;
  std::vector<AtRow> waiting_;
  std::size_t next_waiting_ = 0;
  std::vector<std::size_t> lost_entries_;  // inserts after an element the walk cannot meet
  bool all_found_ = true;                  // every element and predecessor named lies in the object
  std::optional<std::uint64_t> last_target_;  // the last row of an existing predecessor
  std::vector<std::size_t> pending_inserts_;  // ascending by id, taken from the end
  std::vector<std::size_t> pending_updates_;  // a stack, smallest id on top
  std::uint64_t next_ordinal_ = 0;
  std::vector<ChangeOp*> element_;  // the ops of the new element being placed
  std::vector<std::uint64_t> stops_;  // rows of the existing elements the batch names, ascending
  std::size_t next_stop_ = 0;
};

}  // namespace

std::optional<OpFault> merge_sequence(MergeContext& ctx, const ObjectRun& run, PatchState& ps) {
  return SeqMerge(ctx, run, ps).run();
}

}  // namespace plait::op_set2
