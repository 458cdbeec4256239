/*
 * Answers questions about units of one object's text with three forward-only iterators over its
 * rows: text widths, op ids and successor counts. A unit is turned into a weight in the text
 * column, which gives the row, and the id and successor iterators then catch up to that row. Since
 * each moves at its own pace, calls must come in ascending order of units.
 */
#include "plait/engine/op_set2/text_row_walk.h"

#include <algorithm>

namespace plait::op_set2 {

std::optional<TextRowWalk> TextRowWalk::open(const OpSet& ops, const ObjId& obj) {
  const Columns& cols = ops.cols();
  if (!cols.index.mark.data().is_all_null()) return std::nullopt;
  const RowRange r = ops.scope_to_obj(obj);
  // Every row inserts its element: one run of true, read slab by slab.
  auto ins = cols.insert.iter_range(r.start, r.end);
  while (auto run = ins.next_run())
    if (run->count > 0 && !run->value.value_or(false)) return std::nullopt;
  return TextRowWalk(cols, r);
}

// obj_acc_ is read from text_, so it must stay declared after it. It is the text weight before the
// object's first row, which turns units into column weights.
TextRowWalk::TextRowWalk(const Columns& cols, RowRange rows)
    : rows_(rows),
      text_(cols.index.text.iter_range(rows.start, rows.end)),
      ids_(cols, rows.start, rows.end),
      succ_(cols.succ_count.iter_range(rows.start, rows.end)),
      obj_acc_(text_.acc()) {}

bool TextRowWalk::seek_unit(std::uint64_t u) {
  const std::uint64_t want = obj_acc_ + u;
  const std::uint64_t have = text_.acc();
  if (want < have) return false;
  text_.advance_acc(want - have);
  const auto run = text_.peek_run();
  return run && run->value && *run->value > 0;
}

bool TextRowWalk::read_ids(std::uint64_t row, std::uint64_t n, std::vector<OpId>& ids) {
  if (n == 0) return true;
  if (row < ids_.pos()) return false;
  auto id = ids_.nth(row - ids_.pos());
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!id) return false;
    ids.push_back(*id);
    // Reading one id too many would move ids_ past row + n, and a later request for that row would
    // be refused.
    if (i + 1 < n) id = ids_.next();
  }
  return true;
}

std::optional<TextRowWalk::Element> TextRowWalk::element_at(std::uint64_t u) {
  if (!seek_unit(u)) return std::nullopt;
  const std::uint64_t row = text_.pos;
  // Two units of one wide element land on the same row, whose id ids_ has already passed.
  if (last_ && last_->row == row) return last_;
  std::vector<OpId> id;
  if (!read_ids(row, 1, id)) return std::nullopt;
  last_ = Element{row, id[0]};
  return last_;
}

bool TextRowWalk::elements(std::uint64_t u, std::uint64_t width, std::vector<Rows>& out, std::vector<OpId>& ids) {
  if (width == 0) return true;
  // The first element must begin at u.
  if (!seek_unit(u) || text_.acc() != obj_acc_ + u) return false;
  std::uint64_t left = width;
  const std::size_t first_stretch = out.size();
  while (left > 0) {
    const auto run = text_.peek_run();
    if (!run || run->count == 0) return false;
    const std::uint64_t row = text_.pos;
    if (!run->value) {
      text_.advance_to(row + run->count);  // deleted rows
      continue;
    }
    const std::uint64_t w = *run->value;
    // With 10 elements of width 2 and 5 units left, n is 2; the next pass has 1 unit left, gets n
    // = 0 and fails.
    const std::uint64_t n = w == 0 ? 0 : std::min(run->count, left / w);
    if (n == 0) return false;  // an element wider than what is left, or one of no width
    if (out.size() > first_stretch && out.back().row + out.back().count == row) {
      out.back().count += n;
    } else {
      out.push_back(Rows{row, n, 0});
    }
    left -= n * w;
    text_.advance_to(row + n);
  }
  // Each stretch's rows have no successors yet; the entries before them are counted.
  for (std::size_t i = first_stretch; i < out.size(); ++i) {
    Rows& s = out[i];
    if (s.row < succ_.pos) return false;
    succ_.advance_to(s.row);
    s.entries_before = succ_.acc();
    for (std::uint64_t done = 0; done < s.count;) {
      const auto run = succ_.peek_run();
      // A null count fails here too, as it does not equal 0.
      if (!run || run->count == 0 || run->value != std::uint64_t{0}) return false;
      const std::uint64_t k = std::min(run->count, s.count - done);
      succ_.advance_to(succ_.pos + k);
      done += k;
    }
    if (!read_ids(s.row, s.count, ids)) return false;
  }
  return true;
}

}  // namespace plait::op_set2
