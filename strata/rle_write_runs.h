#pragma once
// Re-encoding run-length slabs for saving: a column of several slabs is written as one byte
// string in which the seams between slabs do not show. Only the first and the last run of each
// slab pass through the encoder state, where they merge with their neighbours across the
// seams; everything between them is copied as bytes.

#include <cstdint>
#include <optional>

#include "strata/rle.h"
#include "strata/rle_state.h"
#include "strata/run.h"
#include "strata/slab.h"
#include "strata/slab/writer.h"

namespace strata {

// Appends the items of one slab of a run-length column to a save in progress. On return the
// state holds the slab's last run (possibly merged with what came before), still pending; the
// caller flushes it after the last slab.
template <class C>
void write_runs(RleState<typename C::RunValue>& state, SlabWriter<typename C::WriterValue>& writer,
                const Slab& slab) {
  using CC = ColumnCursor<C>;
  const Bytes bytes = slab.bytes();
  C cursor{};
  auto first = CC::next_run(cursor, bytes);
  if (!first) return;
  state.append(writer, *first);
  const C after_first = cursor;

  auto last = CC::next_run(cursor, bytes);
  if (!last) return;
  // The cursor right after the last run with items: runs of no items after it (possible in
  // stored bytes) carry nothing and are left out.
  C b = cursor;
  while (auto more = CC::next_run(cursor, bytes)) {
    last = std::move(more);
    b = cursor;
  }

  const std::uint64_t middle = slab.len() - first->count - last->count;
  if (middle == 0) {
    state.append(writer, *last);
    return;
  }
  state.flush(writer);

  const std::size_t u = after_first.offset;
  const std::size_t s = b.last_offset;
  const bool a_in_lit = after_first.within_lit();
  const bool b_in_lit = b.within_lit();
  if (a_in_lit && b_in_lit && after_first.lit->offset == b.lit->offset) {
    const std::uint64_t k = after_first.lit->len - 2;
    writer.copy(bytes, u, s, k, k, 0);
  } else {
    const std::size_t split = b_in_lit ? b.lit->header_offset() : s;
    const std::uint64_t b_values = b_in_lit ? b.lit->len - 1 : 0;
    const std::uint64_t first_items = middle - b_values;
    const std::uint64_t a_rest = a_in_lit ? after_first.lit->len - 1 : 0;
    // The rest of the first run's literal run continues the writer's open literal run; what
    // follows it has runs of its own (possibly of no items), so it is pushed apart and closes
    // that literal run where it really ends.
    std::size_t lit_end = u;
    for (std::uint64_t i = 0; i < a_rest; ++i) {
      auto v = Packable<typename C::RunValue>::unpack(bytes.subspan(lit_end));
      STRATA_CHECK(v.has_value(), "slab bytes decode");
      lit_end += v->len;
    }
    writer.copy(bytes, u, lit_end, a_rest, a_rest, 0);
    writer.copy(bytes, lit_end, split, 0, first_items - a_rest, 0);
    if (b_in_lit) writer.copy(bytes, b.lit->offset, s, b_values, b_values, 0);
  }
  state.append(writer, *last);
}

}  // namespace strata
