#include "plait/engine/op_set2/index_builder.h"

#include <algorithm>

#include "plait/engine/op_set2/op_set.h"
#include "strata/check.h"

namespace plait::op_set2 {

std::optional<InvalidIncrement> IndexBuilder::process_op(const Op& op) {
  // Few rows are marks: only theirs are kept, by row.
  if (op.action == Action::Mark) {
    OpFields fields;
    fields.id = op.id;
    fields.action = op.action;
    fields.value = op.value;
    if (op.mark_name) fields.mark_name = std::string(*op.mark_name);
    if (auto mark = fields.mark_index()) marks_.emplace_back(counts_.size(), std::move(*mark));
  }
  const bool increment = op.action == Action::Increment;
  row_is_counter_ = op.is_counter();
  counts_.push_back(increment ? -1 : static_cast<std::int64_t>(op.succ.size()));
  tops_.push_back(false);
  widths_.push_back(base_width_of(op.action, op.value, true, enc_));
  auto waiting = pending_.empty() ? decltype(pending_)::node_type() : pending_.extract(op.id);
  if (increment) {
    std::int64_t amount;
    if (op.value.is(ScalarKind::Int)) {
      amount = op.value.as_int();
    } else if (op.value.is(ScalarKind::Uint)) {
      amount = static_cast<std::int64_t>(op.value.as_uint());
    } else {
      return InvalidIncrement{};
    }
    if (!waiting.empty())
      for (auto [entry, row] : waiting.mapped()) {
        incs_.emplace_back(entry, amount);
        counts_[row] -= 1;
      }
  }
  if (auto type = made_obj_type(op.action)) objects_.emplace_back(ObjId{op.id}, ObjInfo{op.obj, *type});
  return std::nullopt;
}

void IndexBuilder::reserve(std::uint64_t rows) {
  counts_.reserve(rows);
  tops_.reserve(rows);
  widths_.reserve(rows);
}

void IndexBuilder::process_succ(const OpId& succ) {
  // Only a counter's increments leave it visible; any other value an increment hides.
  if (row_is_counter_ && (!increments_ || increments_->contains(succ)))
    pending_[succ].emplace_back(succ_entries_, counts_.size() - 1);
  ++succ_entries_;
}

void IndexBuilder::close_group() {
  STRATA_CHECK(group_start_ <= counts_.size(), "group start beyond the rows");
  for (std::uint64_t r = counts_.size(); r > group_start_; --r) {
    if (counts_[r - 1] == 0) {
      tops_[r - 1] = true;
      break;
    }
  }
  group_start_ = counts_.size();
}

IndexBuilder OpSet::index_builder() const { return IndexBuilder(text_encoding_); }

void OpSet::set_indexes(IndexBuilder&& b) {
  drop_caret();
  b.close_group();
  const std::uint64_t n = b.counts_.size();
  // Each index column is encoded as the rows are read, with no list of values in between.
  strata::Encoder<strata::RleCursor<64, std::uint64_t>> text(false);
  strata::Encoder<strata::BooleanCursor> visible(false), top(false);
  for (std::uint64_t r = 0; r < n; ++r) {
    // Only the winner of a key group has a width: an element with several values counts once.
    const bool wins = b.tops_[r];
    text.append(wins ? std::optional<std::uint64_t>(b.widths_[r]) : std::nullopt);
    visible.append(b.counts_[r] == 0);
    top.append(wins);
  }
  Indexes idx;
  idx.text = U64Column::from_encoder(std::move(text));
  idx.top = BoolColumn::from_encoder(std::move(top));
  idx.visible = BoolColumn::from_encoder(std::move(visible));
  // An increment row may come after the rows whose entries name it: its entries are sorted.
  std::sort(b.incs_.begin(), b.incs_.end());
  strata::Encoder<strata::RleCursor<64, std::int64_t>> inc(false);
  auto amount = b.incs_.begin();
  for (std::uint64_t e = 0; e < b.succ_entries_; ++e) {
    const bool named = amount != b.incs_.end() && amount->first == e;
    inc.append(named ? std::optional<std::int64_t>((amount++)->second) : std::nullopt);
  }
  idx.inc = I64Column::from_encoder(std::move(inc));
  idx.mark.splice_sparse(0, n, b.marks_);
  STRATA_CHECK(idx.text.len() == len() && idx.visible.len() == len() && idx.mark.len() == len(),
               "index columns differ from the op count");
  STRATA_CHECK(idx.inc.len() == cols_.succ_actor.len(), "increments differ from the successors");
  cols_.index = std::move(idx);
  obj_info_.clear();
  for (auto& [obj, info] : b.objects_) obj_info_[obj] = info;
}

}  // namespace plait::op_set2
