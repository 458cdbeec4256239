// Taking out the ops a clock does not cover: a document as of earlier heads. The rows and
// successor entries to go are found by their counters, the rows that lose successors are
// decided again, and each column is then edited once per stretch, not once per op.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "plait/engine/op_set2/action.h"
#include "plait/engine/op_set2/action_value_iter.h"
#include "plait/engine/op_set2/column_edit.h"
#include "plait/engine/op_set2/op_id_iter.h"
#include "plait/engine/op_set2/op_set.h"
#include "strata/check.h"

namespace plait::op_set2 {

namespace {

// Past every 32-bit counter.
constexpr std::int64_t kBeyondCounters = std::int64_t{1} << 32;

// The ascending positions as stretches of neighbours.
std::vector<RowRange> stretches(const std::vector<std::uint64_t>& positions) {
  std::vector<RowRange> out;
  for (const std::uint64_t p : positions) {
    if (!out.empty() && out.back().end == p) {
      ++out.back().end;
    } else {
      out.push_back({p, p + 1});
    }
  }
  return out;
}

// Deletes the stretches (ascending, apart) from the column, the last first so that the
// earlier ones stay where they are; a stretch over several slabs takes one splice for each.
template <class Col>
void erase_stretches(Col& col, const std::vector<RowRange>& gone) {
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
    std::uint64_t left = it->end - it->start;
    while (left > 0) {
      const auto at = col.slab_at(it->start);
      const std::uint64_t n = std::min<std::uint64_t>(left, at.slab->len() - at.offset);
      STRATA_CHECK(n > 0, "erased items within the column");
      col.splice(it->start, n, std::array<typename Col::Item, 0>{});
      left -= n;
    }
  }
}

// Sets the items at the rows (ascending, each once) to their new values, neighbours together.
template <class Col>
void overwrite_rows(Col& col, const std::vector<std::pair<std::uint64_t, typename Col::Item>>& rows) {
  std::vector<typename Col::Item> run;
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i;
    run.clear();
    while (j < rows.size() && rows[j].first == rows[i].first + (j - i)) run.push_back(rows[j++].second);
    overwrite(col, rows[i].first, run);
    i = j;
  }
}

// The column anew from its runs, less the stretches (ascending, apart): for a column of few
// slabs this costs less than a splice per stretch. Run-length and boolean kinds only.
template <class C>
void rebuild_without(strata::ColumnData<C>& col, const std::vector<RowRange>& gone) {
  strata::Encoder<C> enc(false);
  auto it = col.iter();
  auto g = gone.begin();
  std::uint64_t pos = 0;
  while (const auto run = it.next_run()) {
    const std::uint64_t end = pos + run->count;
    for (std::uint64_t at = pos; at < end;) {
      while (g != gone.end() && g->end <= at) ++g;
      const std::uint64_t kept = g == gone.end() ? end : std::min(end, std::max(at, g->start));
      if (kept > at) enc.append_chunk(typename strata::ColumnData<C>::Run{kept - at, run->value});
      at = g != gone.end() && kept < end ? std::min(end, g->end) : kept;
    }
    pos = end;
  }
  col = strata::ColumnData<C>::from_encoder(std::move(enc));
}

// Erases the stretches from a column: a column of fewer slabs than stretches is encoded anew
// from its runs, any other edited stretch by stretch.
template <class C>
void erase_rows_of(strata::ColumnData<C>& col, const std::vector<RowRange>& gone) {
  using K = strata::ColumnTraits<C>;
  if constexpr (K::kKind == strata::CursorKind::RunLength || K::kKind == strata::CursorKind::Boolean) {
    if (col.slabs().len() < gone.size()) {
      rebuild_without(col, gone);
      return;
    }
  }
  erase_stretches(col, gone);
}

template <class... Cols>
void erase_rows(const std::vector<RowRange>& gone, Cols&... cols) {
  (erase_rows_of(cols, gone), ...);
}

}  // namespace

void OpSet::remove_uncovered(const Clock& keep, std::uint32_t from) {
  STRATA_CHECK(keep.size() == actors().size(), "one clock entry per actor");
  drop_caret();
  const std::uint64_t rows = len();
  const std::uint64_t entries = cols_.succ_ctr.len();

  // The rows to go, found by their counters: slabs whose counters all lie below `from` are
  // skipped.
  std::vector<std::uint64_t> gone;
  {
    auto found = cols_.id_ctr.find_by_range(from, kBeyondCounters);
    OpIdIter ids(cols_, 0, rows);
    while (const auto row = found.next()) {
      const auto id = ids.shift_next(*row, rows);
      STRATA_CHECK(id.has_value(), "a row without an op id");
      if (!keep.covers(*id)) gone.push_back(*row);
    }
  }
  // The successor entries to go the same way, and per row that stays, how many it loses.
  std::vector<std::uint64_t> gone_entries;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> losing;  // (row, entries lost)
  {
    auto found = cols_.succ_ctr.find_by_range(from, kBeyondCounters);
    auto actor = cols_.succ_actor.iter();
    auto ctr = cols_.succ_ctr.iter();
    auto count = cols_.succ_count.iter();
    std::uint64_t mark = 0;  // the first entry after the row found last
    std::uint64_t owner = 0;
    auto next_gone = gone.begin();
    while (const auto e = found.next()) {
      const auto a = actor.seek_range(*e, entries);
      const auto c = ctr.seek_range(*e, entries);
      STRATA_CHECK(a && *a && c && *c && **c >= 0 && **c < kBeyondCounters, "a successor entry without an op id");
      if (keep.covers(OpId{static_cast<std::uint32_t>(**c), (*a)->value})) continue;
      gone_entries.push_back(*e);
      if (*e >= mark) {
        // The count cursor stands at weight mark; passing e - mark more lands on the owner.
        count.advance_acc(*e - mark);
        owner = count.pos;
        STRATA_CHECK(count.next().has_value(), "successor entry beyond the rows");
        mark = count.acc();
        while (next_gone != gone.end() && *next_gone < owner) ++next_gone;
        if (next_gone != gone.end() && *next_gone == owner) continue;  // goes whole
        losing.emplace_back(owner, 0);
      } else if (losing.empty() || losing.back().first != owner) {
        continue;  // an entry of a row that goes whole
      }
      ++losing.back().second;
    }
  }
  if (gone.empty() && gone_entries.empty()) return;

  // The rows that stay and lose entries: their new counts and visibility. A row shows once no
  // successor but a counter's increments is left, as it did before they came.
  std::vector<std::pair<std::uint64_t, U64Column::Item>> counts;
  // Rows whose visibility changes: taking successors out only ever shows a row again.
  std::vector<std::pair<std::uint64_t, bool>> shown;
  {
    auto count = cols_.succ_count.iter();
    auto action = cols_.action.iter();
    auto visible = cols_.index.visible.iter();
    auto inc = cols_.index.inc.iter();
    auto next_gone = gone_entries.begin();
    for (const auto& [row, lost] : losing) {
      count.advance_to(row);
      const std::uint64_t first = count.acc();
      const std::uint64_t had = count.next().value_or(std::nullopt).value_or(0);
      counts.emplace_back(row, U64Column::Item(had - lost));
      bool show = action.seek_range(row, rows).value_or(std::nullopt) != Action::Increment;
      for (std::uint64_t e = first; e < first + had; ++e) {
        while (next_gone != gone_entries.end() && *next_gone < e) ++next_gone;
        if (next_gone != gone_entries.end() && *next_gone == e) continue;
        if (!inc.seek_range(e, entries).value_or(std::nullopt)) show = false;
      }
      if (show != visible.seek_range(row, rows).value_or(std::nullopt).value_or(false)) shown.emplace_back(row, show);
    }
  }

  // The key groups whose winner may move: those of rows shown or hidden again, and those that
  // keep their element or key but lose a row. Each winner is the last visible row that stays.
  std::vector<std::pair<std::uint64_t, BoolColumn::Item>> tops;
  std::vector<std::pair<std::uint64_t, U64Column::Item>> widths;
  {
    std::vector<std::uint64_t> touched;
    for (const auto& [row, show] : shown) touched.push_back(row);
    {
      auto insert = cols_.insert.iter();
      for (const std::uint64_t row : gone)
        if (!insert.seek_range(row, rows).value_or(std::nullopt).value_or(false)) touched.push_back(row);
    }
    std::sort(touched.begin(), touched.end());
    const auto is_gone = [&](std::uint64_t r) { return std::binary_search(gone.begin(), gone.end(), r); };
    const auto shown_at = [&](std::uint64_t r) -> std::optional<bool> {
      const auto it = std::lower_bound(shown.begin(), shown.end(), std::pair<std::uint64_t, bool>{r, false});
      if (it != shown.end() && it->first == r) return it->second;
      return std::nullopt;
    };
    // The insert flags of rows asked for in ascending order, each row perhaps twice.
    auto insert = cols_.insert.iter();
    std::optional<std::pair<std::uint64_t, bool>> last_insert;
    const auto inserts = [&](std::uint64_t r) {
      if (!last_insert || last_insert->first != r)
        last_insert.emplace(r, insert.seek_range(r, rows).value_or(std::nullopt).value_or(false));
      return last_insert->second;
    };
    ActionValueIter values(cols_, 0, rows);
    const auto width = [&](std::uint64_t r) {
      const auto v = values.shift_next(r, rows);
      return U64Column::Item(v ? base_width_of(v->action, v->value, true, text_encoding_) : 0);
    };
    std::uint64_t done = 0;  // rows before this one belong to groups already decided
    for (const std::uint64_t row : touched) {
      if (row < done) continue;
      // An element inserted at the row and followed by another insert or the object's end is
      // a group of its own: shown again, it wins (hidden before, it was no winner).
      if (inserts(row) && (row + 1 == rows || inserts(row + 1)) && shown_at(row).value_or(false)) {
        done = row + 1;
        tops.emplace_back(row, true);
        widths.emplace_back(row, width(row));
        continue;
      }
      const RowRange group = key_group_rows(row);
      done = group.end;
      auto vis = cols_.index.visible.iter_range(group.start, group.end);
      auto top = cols_.index.top.iter_range(group.start, group.end);
      std::optional<std::uint64_t> winner;
      std::vector<std::uint64_t> flagged;
      for (std::uint64_t r = group.start; r < group.end; ++r) {
        const bool was_visible = vis.next().value_or(std::nullopt).value_or(false);
        const bool was_top = top.next().value_or(std::nullopt).value_or(false);
        if (is_gone(r)) continue;
        if (shown_at(r).value_or(was_visible)) winner = r;
        if (was_top) flagged.push_back(r);
      }
      for (const std::uint64_t r : flagged)
        if (r != winner) {
          tops.emplace_back(r, false);
          widths.emplace_back(r, U64Column::Item());
        }
      if (winner && std::find(flagged.begin(), flagged.end(), *winner) == flagged.end()) {
        tops.emplace_back(*winner, true);
        widths.emplace_back(*winner, width(*winner));
      }
    }
    std::sort(tops.begin(), tops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(widths.begin(), widths.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // The value bytes of the rows to go, and the objects they made.
  std::vector<RowRange> gone_bytes;
  {
    auto meta = cols_.value_meta.iter();
    auto action = cols_.action.iter();
    OpIdIter ids(cols_, 0, rows);
    for (const std::uint64_t row : gone) {
      meta.advance_to(row);
      const std::uint64_t at = meta.acc();
      const auto m = meta.next().value_or(std::nullopt);
      if (m && m->length() > 0) {
        if (!gone_bytes.empty() && gone_bytes.back().end == at) {
          gone_bytes.back().end += m->length();
        } else {
          gone_bytes.push_back({at, at + m->length()});
        }
      }
      const auto act = action.seek_range(row, rows).value_or(std::nullopt);
      if (act && is_make(*act)) {
        const auto id = ids.shift_next(row, rows);
        STRATA_CHECK(id.has_value(), "a row without an op id");
        obj_info_.erase(ObjId{*id});
      }
    }
  }

  // Every edit now, the rows still numbered as they were: first the values that change, then
  // the stretches that go.
  std::vector<std::pair<std::uint64_t, BoolColumn::Item>> visibility;
  for (const auto& [row, show] : shown) visibility.emplace_back(row, BoolColumn::Item(show));
  overwrite_rows(cols_.succ_count, counts);
  overwrite_rows(cols_.index.visible, visibility);
  overwrite_rows(cols_.index.top, tops);
  overwrite_rows(cols_.index.text, widths);
  erase_rows(stretches(gone_entries), cols_.succ_actor, cols_.succ_ctr, cols_.index.inc);
  erase_rows(gone_bytes, cols_.value);
  erase_rows(stretches(gone), cols_.id_actor, cols_.id_ctr, cols_.obj_actor, cols_.obj_ctr, cols_.key_actor,
             cols_.key_ctr, cols_.key_str, cols_.succ_count, cols_.insert, cols_.action, cols_.value_meta,
             cols_.mark_name, cols_.expand, cols_.index.text, cols_.index.top, cols_.index.visible);
  // The mark index anew from the mark rows that stay (few, and a removal from it costs a
  // splice per row whatever the row).
  std::vector<std::pair<std::uint64_t, MarkIndexEntry>> marks;
  {
    auto runs = cols_.index.mark.data().iter();
    auto next_gone = gone.begin();
    std::uint64_t pos = 0;
    while (const auto run = runs.next_run()) {
      for (std::uint64_t k = 0; run->value && k < run->count; ++k) {
        const std::uint64_t row = pos + k;
        while (next_gone != gone.end() && *next_gone < row) ++next_gone;
        if (next_gone != gone.end() && *next_gone == row) continue;
        const std::uint64_t before = static_cast<std::uint64_t>(next_gone - gone.begin());
        const OpId id{run->value->counter, run->value->actor};
        if (run->value->kind == strata::MarkIndexValue::Kind::Start) {
          marks.emplace_back(row - before, MarkIndexEntry::start(id, cols_.index.mark.cache().at(id)));
        } else {
          marks.emplace_back(row - before, MarkIndexEntry::end(id));
        }
      }
      pos += run->count;
    }
  }
  MarkIndexColumn mark;
  mark.splice_sparse(0, len(), marks);
  cols_.index.mark = std::move(mark);
}

}  // namespace plait::op_set2
