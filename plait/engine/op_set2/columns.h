#pragma once
// The seventeen op columns of an op set, one row per stored op, and the derived index columns
// kept in step with them. Rows are grouped by object (root first, then by object id), map rows
// by key then op id, sequence rows in element order. Successor entries and value bytes of all
// rows are concatenated in row order; the aggregates of succ_count and value_meta locate a
// row's share.

#include <cstdint>
#include <ostream>
#include <string_view>
#include <utility>

#include "plait/engine/op_set/mark_index.h"
#include "strata/action.h"
#include "strata/actor_idx.h"
#include "strata/boolean.h"
#include "strata/column_data.h"
#include "strata/delta.h"
#include "strata/raw.h"
#include "strata/rle.h"
#include "strata/value_meta.h"

namespace plait::op_set2 {

using ActorColumn = strata::ColumnData<strata::RleCursor<64, strata::ActorIdx>>;
using DeltaColumn = strata::ColumnData<strata::DeltaCursor>;
using U64Column = strata::ColumnData<strata::RleCursor<64, std::uint64_t>>;
using I64Column = strata::ColumnData<strata::RleCursor<64, std::int64_t>>;
using StrColumn = strata::ColumnData<strata::RleCursor<128, std::string_view>>;
using BoolColumn = strata::ColumnData<strata::BooleanCursor>;
using ActionColumn = strata::ColumnData<strata::RleCursor<64, strata::Action>>;
using MetaColumn = strata::ColumnData<strata::RleCursor<64, strata::ValueMeta>>;
using RawColumn = strata::ColumnData<strata::RawCursor>;

// Derived per row (or per successor entry for inc); never stored in a document.
struct Indexes {
  U64Column text;     // the winner's width in the op set's encoding; null on every other row, so
                      // an element holding several visible values counts once
  BoolColumn top;     // the winning (last visible) row of its key group
  BoolColumn visible; // not an increment, and every successor is an increment (a counter's only)
  I64Column inc;      // per successor entry: the amount of an increment of a counter, null
                      // otherwise (an increment hides any other value like an overwrite)
  MarkIndexColumn mark;
};

struct Columns {
  ActorColumn id_actor;
  DeltaColumn id_ctr;
  ActorColumn obj_actor;   // null for the root
  U64Column obj_ctr;       // null for the root
  ActorColumn key_actor;   // sequence ops: the key element's actor; null for the head and maps
  DeltaColumn key_ctr;     // sequence ops: the key element's counter (0: head); null for maps
  StrColumn key_str;       // map ops: the key
  U64Column succ_count;
  ActorColumn succ_actor;  // per successor entry
  DeltaColumn succ_ctr;    // per successor entry
  BoolColumn insert;
  ActionColumn action;
  MetaColumn value_meta;
  RawColumn value;         // one item per byte
  StrColumn mark_name;
  BoolColumn expand;
  Indexes index;

  std::uint64_t len() const { return id_actor.len(); }
  // Rows [start, end) clamped to the rows: start at most len(), end from start to len().
  std::pair<std::uint64_t, std::uint64_t> clamp(std::uint64_t start, std::uint64_t end) const {
    const std::uint64_t s = start < len() ? start : len();
    const std::uint64_t e = end < len() ? end : len();
    return {s, e > s ? e : s};
  }

  // A table of every row for debugging: a header, then one line per row.
  // With actor_rank, actor indexes show as their ranks (index -> place in byte order).
  void dump(std::ostream& out, const std::vector<std::uint32_t>* actor_rank = nullptr) const;
};

}  // namespace plait::op_set2
