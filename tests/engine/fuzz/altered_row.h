#pragma once
// A saved document with one op row altered as a forger would: its action, its insert or
// expand flag, its mark name, or one of its successor entries dropped, doubled or moved to
// another row. The document is written again with the heads of the changes its rows now
// make, so that nothing but the rows themselves can tell.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/op_set2/change/collector.h"
#include "plait/engine/op_set2/op_columns.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/storage/change_rows.h"
#include "plait/engine/storage/chunk.h"
#include "plait/engine/storage/document.h"

namespace plait::fuzz {

enum class RowAlteration : std::uint8_t {
  Action,       // arg: the new action's code (0..7)
  Insert,       // the insert flag flipped
  Expand,       // the expand flag flipped
  MarkName,     // arg: 0 no name, else a name of its own
  SuccDropped,  // arg picks the entry
  SuccDoubled,  // arg picks the entry, written twice
  SuccMoved,    // arg picks the entry; other names the row it moves to
};
inline constexpr int kRowAlterations = 7;

struct AlteredRow {
  RowAlteration how = RowAlteration::Action;
  std::uint64_t row = 0;    // taken modulo the rows
  std::uint64_t arg = 0;
  std::uint64_t other = 0;  // taken modulo the rows
};

namespace altered_row_detail {

using op_set2::Columns;

template <class Column, class Value>
void set_item(Column& col, std::uint64_t row, std::optional<Value> v) {
  col.splice(row, 1, std::array<typename Column::Item, 1>{v});
}

// The successor entries of a row: where they start among all entries, and how many.
inline std::pair<std::uint64_t, std::uint64_t> succ_range(const Columns& cols, std::uint64_t row) {
  std::uint64_t at = 0;
  for (std::uint64_t r = 0; r < row; ++r) at += cols.succ_count.get(r).value_or(std::nullopt).value_or(0);
  return {at, cols.succ_count.get(row).value_or(std::nullopt).value_or(0)};
}

inline void insert_entry(Columns& cols, std::uint64_t row, std::uint64_t at_in_row,
                         std::optional<strata::ActorIdx> actor, std::optional<std::int64_t> ctr) {
  const auto [start, n] = succ_range(cols, row);
  set_item(cols.succ_count, row, std::optional<std::uint64_t>(n + 1));
  cols.succ_actor.splice(start + at_in_row, 0, std::array<op_set2::ActorColumn::Item, 1>{actor});
  cols.succ_ctr.splice(start + at_in_row, 0, std::array<op_set2::DeltaColumn::Item, 1>{ctr});
}

// The entry's place among a row's entries by id (counter, then actor), so that the row
// still reads as a well-kept one.
inline std::uint64_t sorted_place(const Columns& cols, std::uint64_t row, std::optional<strata::ActorIdx> actor,
                                  std::optional<std::int64_t> ctr) {
  const auto [start, n] = succ_range(cols, row);
  const auto key = [](std::optional<std::int64_t> c, std::optional<strata::ActorIdx> a) {
    return std::pair<std::int64_t, std::uint64_t>(c.value_or(0), a ? a->value : 0);
  };
  std::uint64_t k = 0;
  while (k < n && key(cols.succ_ctr.get(start + k).value_or(std::nullopt),
                      cols.succ_actor.get(start + k).value_or(std::nullopt)) <= key(ctr, actor))
    ++k;
  return k;
}

// Alters the columns; false when the row has nothing to alter so.
inline bool alter(Columns& cols, const AlteredRow& a) {
  const std::uint64_t rows = cols.len();
  if (rows == 0) return false;
  const std::uint64_t row = a.row % rows;
  switch (a.how) {
    case RowAlteration::Action:
      set_item(cols.action, row, std::optional<strata::Action>(static_cast<strata::Action>(a.arg % 8)));
      return true;
    case RowAlteration::Insert:
      set_item(cols.insert, row, std::optional<bool>(!cols.insert.get(row).value_or(std::nullopt).value_or(false)));
      return true;
    case RowAlteration::Expand:
      set_item(cols.expand, row, std::optional<bool>(!cols.expand.get(row).value_or(std::nullopt).value_or(false)));
      return true;
    case RowAlteration::MarkName: {
      static const std::array<std::string, 3> names{"bold", "link", "b"};
      set_item(cols.mark_name, row,
               a.arg % 4 == 0 ? std::optional<std::string_view>() : std::optional<std::string_view>(names[a.arg % 4 - 1]));
      return true;
    }
    case RowAlteration::SuccDropped:
    case RowAlteration::SuccDoubled:
    case RowAlteration::SuccMoved: {
      const auto [start, n] = succ_range(cols, row);
      if (n == 0) return false;
      const std::uint64_t e = start + a.arg % n;
      const auto actor = cols.succ_actor.get(e).value_or(std::nullopt);
      const auto ctr = cols.succ_ctr.get(e).value_or(std::nullopt);
      if (a.how == RowAlteration::SuccDoubled) {
        insert_entry(cols, row, a.arg % n + 1, actor, ctr);
        return true;
      }
      set_item(cols.succ_count, row, std::optional<std::uint64_t>(n - 1));
      cols.succ_actor.splice(e, 1, std::array<op_set2::ActorColumn::Item, 0>{});
      cols.succ_ctr.splice(e, 1, std::array<op_set2::DeltaColumn::Item, 0>{});
      if (a.how == RowAlteration::SuccMoved) {
        const std::uint64_t to = a.other % rows;
        if (to == row) return false;
        insert_entry(cols, to, sorted_place(cols, to, actor, ctr), actor, ctr);
      }
      return true;
    }
  }
  return false;
}

inline storage::DocumentParts parts_of(const storage::StoredDocument& doc, const op_set2::OpColumnLayout& layout,
                                       std::vector<storage::ChangeMetadata> changes,
                                       std::vector<std::pair<ChangeHash, std::uint64_t>> heads) {
  storage::DocumentParts parts;
  parts.actors = doc.actors();
  std::vector<storage::RawColumn> dir;
  for (const auto& [spec, range] : layout.columns)
    dir.push_back({storage::ColumnSpec{spec}, {range.first, range.second}});
  parts.op_directory = storage::RawColumns(std::move(dir));
  parts.op_data = layout.bytes;
  parts.changes = std::move(changes);
  parts.heads = std::move(heads);
  return parts;
}

}  // namespace altered_row_detail

// The uncompressed saved document with the alterations made in turn, written again with the
// heads of the changes its rows now make; nothing when the bytes are not one uncompressed
// document chunk, a row has nothing to alter so, or the rows no longer make changes.
inline std::optional<std::vector<std::uint8_t>> alter_rows(std::span<const std::uint8_t> saved,
                                                           std::span<const AlteredRow> alterations) {
  using namespace altered_row_detail;
  auto parsed = storage::parse_chunk(parse::Input(saved));
  if (!parsed) return std::nullopt;
  const auto* doc = std::get_if<storage::StoredDocument>(&parsed->value);
  if (!doc) return std::nullopt;
  std::vector<op_set2::OpColumnEntry> dir;
  for (const auto& c : doc->op_directory().columns()) dir.push_back({c.spec.word, c.data.start, c.data.end});
  auto cols = op_set2::op_columns_from_document(dir, doc->op_bytes(), doc->actors().size());
  if (!cols) return std::nullopt;
  for (const AlteredRow& a : alterations)
    if (!alter(*cols, a)) return std::nullopt;
  const op_set2::OpColumnLayout layout = op_set2::doc_op_column_layout(*cols);

  storage::ChangeRows rows;
  auto it = doc->iter_changes();
  for (;;) {
    auto read = it.next_into(rows);
    if (!read) return std::nullopt;
    if (!*read) break;
  }
  std::vector<storage::ChangeMetadata> changes = rows.to_metadata();

  // The heads of the changes the altered rows make, as the collector rebuilds them: the op
  // set is read row by row, with no index built, so rows a load refuses still make changes.
  dir.clear();
  for (const auto& [spec, range] : layout.columns) dir.push_back({spec, range.first, range.second});
  auto ops = op_set2::OpSet::from_doc(dir, layout.bytes, doc->actors(), TextEncoding::UnicodeCodePoint);
  if (!ops) return std::nullopt;
  auto collector = op_set2::ChangeCollector::from_doc_changes(changes, doc->actors().size());
  if (!collector) return std::nullopt;
  op_set2::OpIter ops_it(ops->cols(), 0, ops->len());
  op_set2::Op op;
  for (;;) {
    auto next = ops_it.try_next_into(op);
    if (!next) return std::nullopt;
    if (!*next) break;
    collector->visit(op);
  }
  auto rebuilt = op_set2::rebuild_changes(std::move(*collector), ops->actors());
  if (!rebuilt) return std::nullopt;
  std::vector<std::pair<ChangeHash, std::uint64_t>> heads;
  for (std::size_t i = 0; i < rebuilt->changes.size(); ++i)
    if (rebuilt->heads.contains(rebuilt->changes[i].hash())) heads.emplace_back(rebuilt->changes[i].hash(), i);
  std::sort(heads.begin(), heads.end());
  return storage::write_document_chunk(parts_of(*doc, layout, std::move(changes), std::move(heads)), false).into_bytes();
}

}  // namespace plait::fuzz
