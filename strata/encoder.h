#pragma once
// Encoder: turns values (or runs of values) of one cursor kind into that kind's encoding,
// through a SlabWriter and the kind's pending state. Locked encoders write stored columns;
// unlocked ones build in-memory slabs. SpliceEncoder: the state of one in-slab splice.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "strata/actor_idx.h"
#include "strata/cursor_kind.h"
#include "strata/equal_runs.h"
#include "strata/run.h"
#include "strata/slab.h"
#include "strata/slab/writer.h"
#include "strata/value_meta.h"

namespace strata {

using ByteRange = std::pair<std::size_t, std::size_t>;

template <class C>
class Encoder {
 public:
  using Value = typename C::Value;
  using RunValue = typename C::RunValue;
  using Writer = SlabWriter<typename C::WriterValue>;
  using State = typename C::State;

  explicit Encoder(bool locked) : writer(C::kSlabBytes, locked) {}

  // Appends one item (absent: null); returns the items added (raw: its byte length).
  std::uint64_t append(const std::optional<Value>& v) {
    std::uint64_t n;
    if constexpr (C::kKind == CursorKind::RunLength) {
      if constexpr (std::is_same_v<Value, ValueMeta>) {
        STRATA_CHECK(!v || v->length() <= 0xFFFFFFFFull, "a value of 2^32 bytes or more has no weight");
      }
      n = state.append(writer, Run<RunValue>{1, v});
    } else if constexpr (C::kKind == CursorKind::Delta) {
      if (v) {
        std::int64_t diff = static_cast<std::int64_t>(static_cast<std::uint64_t>(*v) -
                                                      static_cast<std::uint64_t>(state.abs));
        n = state.append(writer, Run<std::int64_t>{1, diff});
      } else {
        n = state.append(writer, Run<std::int64_t>{1, std::nullopt});
      }
    } else if constexpr (C::kKind == CursorKind::Boolean) {
      state.append(writer, Run<bool>{1, v.value_or(false)});
      n = 1;
    } else {
      n = writer.push_bytes(v);
    }
    len += n;
    return n;
  }

  // Appends n items of one value (absent: null), as n calls of append would (run-length and
  // boolean kinds); returns n.
  std::uint64_t append_n(const std::optional<Value>& v, std::uint64_t n)
    requires(C::kKind == CursorKind::RunLength || C::kKind == CursorKind::Boolean)
  {
    if constexpr (C::kKind == CursorKind::RunLength) {
      if constexpr (std::is_same_v<Value, ValueMeta>) {
        STRATA_CHECK(!v || v->length() <= 0xFFFFFFFFull, "a value of 2^32 bytes or more has no weight");
      }
      state.append(writer, Run<RunValue>{n, v});
    } else {
      state.append(writer, Run<bool>{n, v.value_or(false)});
    }
    len += n;
    return n;
  }

  // Appends a whole run (delta: a run of differences); returns its count.
  std::uint64_t append_chunk(const Run<RunValue>& run)
    requires(C::kKind != CursorKind::Raw)
  {
    len += run.count;
    state.append(writer, run);
    return run.count;
  }

  // Writes the column's bytes to out (nothing when it holds no items); the writer must be
  // locked. Returns the byte range written.
  ByteRange save_to(ByteVec& out) && {
    STRATA_CHECK(writer.is_locked(), "self.writer.is_locked()");
    flush_for_save();
    const std::size_t start = writer.streamed_from().value_or(out.size());
    if (len == 0) {
      out.resize(start);  // what a streaming writer rendered of no items is not kept
      return {start, start};
    }
    std::move(writer).write(out);
    return {start, out.size()};
  }

  // As save_to, but a column holding only nulls (booleans: only false) writes nothing.
  ByteRange save_to_unless_empty(ByteVec& out) && {
    if (only_nulls()) return {out.size(), out.size()};
    return std::move(*this).save_to(out);
  }

  // Actor-index encoders: every index written through the mapping.
  ByteRange save_to_mapped(ByteVec& out, std::span<const std::optional<ActorIdx>> mapping) &&
    requires std::is_same_v<Value, ActorIdx>
  {
    state.flush(writer);
    std::size_t start = out.size();
    std::move(writer).write_mapped(out, mapping);
    return {start, out.size()};
  }

  ByteRange save_to_mapped_unless_empty(ByteVec& out,
                                        std::span<const std::optional<ActorIdx>> mapping) &&
    requires std::is_same_v<Value, ActorIdx>
  {
    if (only_nulls()) return {out.size(), out.size()};
    return std::move(*this).save_to_mapped(out, mapping);
  }

  // Flushes the state and finishes the writer into slabs (min and max still 0).
  std::vector<Slab> into_slabs() && {
    if constexpr (C::kKind != CursorKind::Raw) state.flush(writer);
    return std::move(writer).finish();
  }

  Writer writer;
  State state;
  std::uint64_t len = 0;

 private:
  bool only_nulls() const {
    if (!writer.only_head()) return false;
    if constexpr (C::kKind == CursorKind::Raw) {
      return true;
    } else {
      return state.only_nulls();
    }
  }

  void flush_for_save() {
    if constexpr (C::kKind == CursorKind::Boolean) {
      state.flush_always(writer);
    } else if constexpr (C::kKind != CursorKind::Raw) {
      state.flush(writer);
    }
  }
};

// The state of one splice inside one slab of a run-length, delta or boolean column: the
// encoder holds the slab's items before the splice point, then the inserted values; the cursor
// stands in the old slab after the deleted items, with `run` the rest of the run there.
template <class C>
struct SpliceEncoder {
  C cursor;
  std::optional<Run<typename C::RunValue>> run;
  Encoder<C> encoder;
  Slab slab;
  Acc acc_before = 0;
  std::uint64_t deleted = 0;
  std::uint64_t overflow = 0;

  // Re-encodes the seam after the inserted values, copies the untouched tail of the old slab
  // and returns the slabs that replace it.
  std::vector<Slab> finish() && { return ColumnCursor<C>::finish(std::move(*this)); }
};

// The splice driver shared by every kind: opens a splice encoder on the slab at `index`,
// deletes `del` items, appends every value, and finishes into the replacement slabs.
// Preconditions (the column's): index <= slab.len() and index + del <= slab.len().
template <class C, class Values>
SpliceOutcome splice_slab(const Slab& slab, std::size_t index, std::size_t del,
                          Values&& values) {
  STRATA_CHECK(index <= slab.len() && del <= slab.len() - index, "splice within its slab");
  auto enc = ColumnCursor<C>::open_splice(slab, index, del);
  std::uint64_t added = 0;
  Acc added_acc = 0;
  using Item = std::optional<typename C::Value>;
  if constexpr (C::kKind == CursorKind::RunLength || C::kKind == CursorKind::Boolean) {
    // Equal neighbours go in as one run (a deleted stretch, a pasted run of one object): the
    // encoder writes the same runs as item by item.
    for_each_equal_run<Item>(
        [&](const auto& take) {
          for (auto&& v : values) take(Item(v));
        },
        [&](std::uint64_t count, const Item& item) {
          added += enc.encoder.append_n(item, count);
          added_acc += count * C::inserted_acc(item);
        });
  } else if constexpr (C::kKind == CursorKind::Delta) {
    // Values going on by one difference (the counters of a pasted run) go in as one run of it.
    auto running = static_cast<std::uint64_t>(enc.encoder.state.abs);
    for_each_equal_run<std::optional<std::int64_t>>(
        [&](const auto& take) {
          for (auto&& v : values) take(delta_step(std::optional<std::int64_t>(v), running));
        },
        [&](std::uint64_t count, std::optional<std::int64_t> diff) {
          added += enc.encoder.append_chunk(Run<std::int64_t>{count, diff});
        });
  } else {
    for (auto&& v : values) {
      std::optional<typename C::Value> item(v);
      added += enc.encoder.append(item);
      added_acc += C::inserted_acc(item);
    }
  }
  STRATA_CHECK(enc.overflow == 0, "encoder.overflow == 0");
  SpliceOutcome out;
  out.added = added;
  out.deleted = enc.deleted;
  out.acc_before = enc.acc_before;
  out.slabs = std::move(enc).finish();
  if (out.deleted == 0) {
    std::uint64_t len = 0;
    Acc acc = 0;
    for (auto& s : out.slabs) {
      len += s.len();
      acc += s.acc();
    }
    STRATA_CHECK(len == slab.len() + added, "spliced slabs hold the old and the added items");
    STRATA_CHECK(acc == slab.acc() + added_acc, "spliced slabs hold the old and the added weight");
  }
  return out;
}

}  // namespace strata
