#pragma once
// ColumnTraits<C>: what the column layer needs of one cursor kind C beyond its ColumnCursor<C>
// operations: the span-tree weight of its slabs, how a slab is read from its start, the weight
// an item adds to the column's Acc, the value of one item of a run, and how a column of several
// slabs is re-encoded as one stored byte string.

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "strata/action.h"
#include "strata/boolean.h"
#include "strata/cursor_kind.h"
#include "strata/delta.h"
#include "strata/encoder.h"
#include "strata/mark_index_spanner.h"
#include "strata/rle.h"
#include "strata/raw.h"
#include "strata/rle_write_runs.h"
#include "strata/run.h"
#include "strata/slab.h"
#include "strata/slab/tree.h"
#include "strata/value_meta.h"

namespace strata {

template <class C>
struct ColumnTraits {
  using Cursor = C;
  using Value = typename C::Value;
  using RunValue = typename C::RunValue;
  using Run = strata::Run<RunValue>;
  static constexpr CursorKind kKind = C::kKind;
  static constexpr bool kMarkIndex = std::is_same_v<Value, MarkIndexValue>;
  using Weight = std::conditional_t<kMarkIndex, MarkIndexSpanner, SlabWeight>;
  using Tree = SpanTree<Slab, Weight>;

  // A cursor at the start of a slab (a delta cursor starts from the slab's base value).
  static C cursor_at_start(const Slab& slab) {
    C c{};
    if constexpr (kKind == CursorKind::Delta) c.abs = slab.abs();
    return c;
  }

  static std::optional<Run> next_run(C& cursor, Bytes bytes) {
    if constexpr (kKind == CursorKind::Raw) {
      return cursor.try_next(bytes);  // one byte at a time; reading cannot fail
    } else {
      return ColumnCursor<C>::next_run(cursor, bytes);
    }
  }

  // The weight one item of the value adds to the column's Acc (none for null).
  static Agg acc_agg(const std::optional<RunValue>& v) {
    if (!v) return 0;
    if constexpr (kKind == CursorKind::RunLength) {
      return C::agg(*v);
    } else if constexpr (kKind == CursorKind::Boolean) {
      return *v ? 1 : 0;
    } else {
      return 0;  // delta slabs keep their acc at 0; raw items have no aggregate
    }
  }

  // The value of the item of a run whose later items number run.count.
  static std::optional<Value> item(const C& cursor, const Run& run) {
    if constexpr (kKind == CursorKind::Delta) {
      if (!run.value) return std::nullopt;
      // The cursor stands at the run's last value; differences wrap as they did when written.
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(cursor.abs) -
                                       run.count * static_cast<std::uint64_t>(*run.value));
    } else {
      (void)cursor;
      return std::optional<Value>(run.value);
    }
  }

  // A run of nothing but null items (booleans: of false items).
  static bool is_null_run(const Run& run) {
    if constexpr (kKind == CursorKind::Boolean) {
      return !run.value || !*run.value;
    } else {
      return !run.value;
    }
  }

  // Whether a column held in this one slab is stored as the slab's own bytes. A delta slab
  // decodes from its base value while stored bytes decode from 0, so a slab with another base
  // must be re-encoded.
  static bool saves_verbatim(const Slab& slab) {
    if constexpr (kKind == CursorKind::Delta) return slab.abs() == 0;
    return true;
  }

  // Writes the items of every slab, in order, as one canonical byte string: runs cut at slab
  // edges are joined, each slab's interior is copied as bytes.
  static void save_slabs(const Tree& tree, ByteVec& out) {
    Encoder<C> encoder(true);
    encoder.writer.stream_into(out);
    auto slabs = tree.iter();
    while (const Slab* slab = slabs.next()) {
      if constexpr (kKind == CursorKind::RunLength) {
        write_runs<C>(encoder.state, encoder.writer, *slab);
      } else if constexpr (kKind == CursorKind::Raw) {
        encoder.writer.copy(slab->bytes(), 0, slab->byte_len(), 0, slab->len(), 0);
      } else {
        ColumnCursor<C>::write_runs(encoder.state, encoder.writer, *slab);
      }
      encoder.len += slab->len();
    }
    std::move(encoder).save_to(out);
  }
};

}  // namespace strata
