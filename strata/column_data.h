#pragma once
// ColumnData: one column of one kind, an ordered sequence of items (a value or null), held as
// encoded bytes cut into slabs in a span tree. It is built from values, as nulls, from a
// writer, or from stored bytes; read through ColumnDataIter; edited only by splice, which
// rewrites the one slab holding the edit; and saved back to canonical bytes.
//
// K is the column kind (see column_kinds.h): it fixes the value type, the slab byte target, the
// aggregate of one item and how slabs are decoded, built, spliced and saved.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include "strata/expected.h"
#include <iterator>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "strata/aggregate.h"
#include "strata/check.h"
#include "strata/column_data_iter.h"
#include "strata/column_traits.h"
#include "strata/cursor_kind.h"
#include "strata/delta_search.h"
#include "strata/delta_set_search.h"
#include "strata/encoder.h"
#include "strata/pack.h"
#include "strata/run_extend.h"
#include "strata/run_mark.h"
#include "strata/slab.h"
#include "strata/slab/tree.h"

namespace strata {

template <class C>
class ColumnData {
 public:
  using K = ColumnTraits<C>;
  using Value = typename K::Value;
  using Run = typename K::Run;
  using Weight = typename K::Weight;
  using Tree = SpanTree<Slab, Weight>;
  using Iter = ColumnDataIter<C>;
  using Item = typename Iter::Item;

  // An empty column: no items, one empty slab.
  ColumnData() : len_(0), slabs_(Tree::from_slabs({})) {}

  // The column of slabs whose min and max are set, holding len items.
  static ColumnData from_loaded(LoadedColumn loaded) {
    ColumnData column;
    column.len_ = loaded.len;
    column.slabs_ = Tree::from_slabs(std::move(loaded.slabs));
    return column;
  }

  // The column of everything pushed into a finished writer, which holds len items.
  static ColumnData from_writer(SlabWriter<typename C::WriterValue>&& writer, uint64_t len) {
    std::vector<Slab> slabs = std::move(writer).finish();
    ColumnCursor<C>::recompute_min_max(slabs);
    return from_loaded(LoadedColumn{std::move(slabs), len});
  }

  // The column of every item appended to an (unlocked) encoder.
  static ColumnData from_encoder(Encoder<C>&& encoder) {
    const uint64_t len = encoder.len;
    std::vector<Slab> slabs = std::move(encoder).into_slabs();
    ColumnCursor<C>::recompute_min_max(slabs);
    return from_loaded(LoadedColumn{std::move(slabs), len});
  }

  // A column holding the items of a finite sequence, in order (each convertible to an
  // optional value of the kind).
  template <class Values>
  static ColumnData from_values(const Values& values) {
    Encoder<C> encoder(false);
    for (const auto& v : values) encoder.append(std::optional<Value>(v));
    return from_encoder(std::move(encoder));
  }

  // A boolean column from 32-bit numbers: an item is true exactly where its number is 0.
  template <class Numbers>
  static ColumnData from_zero_flags(const Numbers& numbers)
    requires(K::kKind == CursorKind::Boolean)
  {
    Encoder<C> encoder(false);
    for (std::uint32_t n : numbers) encoder.append(std::optional<bool>(n == 0));
    return from_encoder(std::move(encoder));
  }

  // An unsigned column from two sequences side by side (as many items as the shorter one has):
  // an item is null where its 32-bit number is not 0, and its value otherwise.
  template <class Values, class Numbers>
  static ColumnData from_value_pairs(const Values& values, const Numbers& numbers)
    requires std::is_same_v<Value, std::uint64_t>
  {
    Encoder<C> encoder(false);
    auto v = std::ranges::begin(values);
    auto n = std::ranges::begin(numbers);
    for (; v != std::ranges::end(values) && n != std::ranges::end(numbers); ++v, ++n) {
      const std::uint32_t number = *n;
      encoder.append(number != 0 ? std::optional<Value>() : std::optional<Value>(*v));
    }
    return from_encoder(std::move(encoder));
  }

  // A column holding the items of another column of the same kind, each passed through map
  // (an optional value in, an optional value out); the mark index uses it to shift actors.
  template <class Map>
  static ColumnData from_mapped(const ColumnData& other, Map map) {
    Encoder<C> encoder(false);
    auto it = other.iter();
    while (auto item = it.next()) encoder.append(map(*item));
    return from_encoder(std::move(encoder));
  }

  // A column of n null items (false items for the boolean kind).
  static ColumnData new_null(uint64_t n) {
    ColumnData column;
    column.len_ = n;
    column.slabs_ = Tree(ColumnCursor<C>::init_null(n));
    STRATA_CHECK(!column.slabs_.is_empty(), "!slabs.is_empty()");
    return column;
  }

  // A column from its stored bytes; the PackError of the first malformed or out-of-range value
  // otherwise. Extra arguments go to the kind's loader (the number of actors for actor
  // indexes).
  template <class... Extra>
  static expected<ColumnData, PackError> load(Bytes bytes, Extra... extra) {
    auto loaded = ColumnCursor<C>::load(bytes, extra...);
    if (!loaded) return unexpected(loaded.error());
    return from_loaded(std::move(*loaded));
  }

  // A raw column holding a copy of the bytes, one item per byte, in one slab however long.
  static ColumnData from_bytes(Bytes bytes)
    requires(K::kKind == CursorKind::Raw)
  {
    return from_loaded(ColumnCursor<C>::load(bytes));
  }

  uint64_t len() const { return len_; }
  const Tree& slabs() const { return slabs_; }

  // ---- Reading ----

  // The items start..end, both clamped to the column.
  Iter iter_range(uint64_t start, uint64_t end) const {
    return Iter::span(slabs_, std::min(start, len_), std::min(end, len_));
  }
  Iter iter() const { return iter_range(0, len_); }

  // The items start..max, neither bound clamped.
  Iter iter_span(uint64_t start, uint64_t max) const { return Iter::span(slabs_, start, max); }

  // The item at index (a value or null), or nothing at or past the end.
  std::optional<Item> get(uint64_t index) const {
    if (index >= len_) return std::nullopt;
    return iter_range(index, index + 1).next();
  }

  // The item at index with the weight of every item before it.
  std::optional<typename Iter::WithAcc> lookup_acc(uint64_t index) const {
    if (index >= len_) return std::nullopt;
    return iter_range(index, index + 1).next_with_acc();
  }

  // The weight of the items index1..index2 (clamped) and the value at index2 (absent at or
  // past the end, and for a null item).
  std::pair<Acc, std::optional<Value>> acc_between(uint64_t index1, uint64_t index2) const {
    STRATA_CHECK(index1 <= index2, "index1 <= index2");
    const uint64_t a = std::min(index1, len_);
    const uint64_t b = std::min(index2, len_);
    const Acc before_a = Iter::span(slabs_, a, a).acc();
    Iter at_b = Iter::span(slabs_, b, std::min(index2 + 1, len_));
    const Acc before_b = at_b.acc();
    std::optional<Value> value;
    if (auto item = at_b.next()) value = std::move(*item);
    return {acc_sub(before_b, before_a), std::move(value)};
  }

  // The weight of every item before index (clamped).
  Acc acc_before(uint64_t index) const {
    if constexpr (requires(Weight w) { w.acc; }) {
      const uint64_t at = std::min(index, len_);
      if constexpr (K::kKind == CursorKind::RunLength && std::is_same_v<Weight, SlabWeight>) {
        const auto found = slabs_.find_pos(at);
        if (auto in_slab = rle_acc_before<Value>(*found.slab, at - std::min(at, found.weight.pos)))
          return found.weight.acc + *in_slab;
      }
      return Iter::span(slabs_, at, at).acc();
    } else {
      return 0;
    }
  }

  struct SlabAt {
    const Slab* slab;
    uint64_t offset;  // index minus the slab's first item position
    SpanTreeIter<Slab, Weight> after;
  };

  // The slab holding index (past the end: the last slab), the offset inside it and an iterator
  // positioned after it.
  SlabAt slab_at(uint64_t index) const {
    auto found = slabs_.find_pos(index);
    return SlabAt{found.slab, index - std::min(index, found.weight.pos),
                  SpanTreeIter<Slab, Weight>::advance(found, slabs_)};
  }

  // The positions first..last whose item equals wanted, within a range of the column that is
  // sorted ascending (null first); without a match the empty range where wanted would go.
  std::pair<uint64_t, uint64_t> seek_to_value(const Item& wanted,
                                              std::optional<uint64_t> start = std::nullopt,
                                              std::optional<uint64_t> end = std::nullopt) const {
    Iter it = iter();
    return it.seek_to_value(wanted, start, end);
  }

  // The positions, in order, of the items of an unsigned column equal to one value. Slabs
  // (and whole subtrees) whose aggregate bounds cannot hold the value are skipped; a value
  // without an aggregate of its own (0, or 2^32 and above) can lie in any slab, so then every
  // slab is read.
  class ValueSearch {
   public:
    ValueSearch(const Tree& tree, uint64_t wanted)
        : wanted_(wanted),
          walker_(wanted != 0 && wanted <= 0xFFFFFFFFull
                      ? tree.walk_containing(static_cast<uint32_t>(wanted))
                      : tree.walk_all()) {}

    // The next position holding the value, or nothing when the column has no further one.
    std::optional<uint64_t> next() {
      while (true) {
        if (left_ > 0) {
          left_ -= 1;
          return pos_++;
        }
        if (reading_) {
          if (auto run = reader_.next_run()) {
            if (run->value && *run->value == wanted_) {
              left_ = run->count;
            } else {
              pos_ += run->count;
            }
            continue;
          }
          reading_ = false;
        }
        auto found = walker_.next();
        if (!found) return std::nullopt;
        reader_ = RunIter<C>(*found->slab);
        pos_ = found->weight.pos;
        reading_ = true;
      }
    }

   private:
    uint64_t wanted_;
    typename Tree::Walker walker_;
    RunIter<C> reader_;
    bool reading_ = false;
    uint64_t pos_ = 0;
    uint64_t left_ = 0;
  };

  ValueSearch find_by_value(uint64_t value) const
    requires std::is_same_v<Value, uint64_t>
  {
    return ValueSearch(slabs_, value);
  }

  // The positions, in order, of the items of a delta column equal to a value (null: the null
  // items), or whose values lie in [low, high).
  DeltaSearch<C> find_by_value(std::optional<std::int64_t> value) const
    requires(K::kKind == CursorKind::Delta)
  {
    return DeltaSearch<C>::by_value(slabs_, value);
  }
  DeltaSearch<C> find_by_range(std::int64_t low, std::int64_t high) const
    requires(K::kKind == CursorKind::Delta)
  {
    return DeltaSearch<C>::by_range(slabs_, low, high);
  }
  // The positions, in order, of the items of a delta column whose values are among wanted
  // (ascending without repeats; it must outlive the search), each with its value.
  DeltaSetSearch<C> find_by_values(std::span<const std::int64_t> wanted) const
    requires(K::kKind == CursorKind::Delta)
  {
    return DeltaSetSearch<C>(slabs_, wanted);
  }

  // ---- Editing ----

  // A delta column's edits keep its slabs near their narrow byte target until it holds this
  // many items, and let them grow to the full target after: an edit inside a slab reads its
  // runs as far as its place, which every keystroke pays for, while every slab costs its
  // bookkeeping (its place in the tree, its block's header and allocation) besides its bytes,
  // which a history of a million items pays for in memory.
  static constexpr std::uint64_t kWideFromItems = std::uint64_t{1} << 19;

  // Removes del items at index and inserts the values there; answers the weight of the items
  // before index. The deleted items must lie in the slab that holds index.
  template <class Values>
  Acc splice(uint64_t index, uint64_t del, const Values& values) {
    STRATA_CHECK(index <= len_, "index <= self.len");
    STRATA_CHECK(!slabs_.is_empty(), "!self.slabs.is_empty()");
    // The hint holds only until the next edit, which sets it again when it lengthens a run.
    const Slab* const hinted = hint_.slab;
    const RunMark hint_mark = hint_.mark;
    hint_.slab = nullptr;
    if (std::ranges::begin(values) == std::ranges::end(values) && del == 0) {
      return acc_before(index);
    }
    // Items at the edge of a run taking the value of the run beside them only move the
    // boundary between the two: the slab's counts change in place.
    if constexpr (std::is_same_v<Weight, SlabWeight> &&
                  (K::kKind == CursorKind::RunLength || K::kKind == CursorKind::Boolean)) {
      if (del > 0) {
        if (auto v = one_value(values, del)) {
          const auto& at = slabs_.find_pos_for_edit(index);
          const uint64_t offset = index - at.pos;
          // A deletion mostly follows an edit of the same place (a slip typed and taken back):
          // the runs are read from where that edit left the mark.
          RunMark mark = hinted == at.slab && hint_mark.items < offset ? hint_mark : RunMark::start(*at.slab);
          SlabPatch patch;
          bool moved = false;
          if constexpr (K::kKind == CursorKind::Boolean) {
            moved = move_bool_edge(*at.slab, offset, v->value_or(false), del, mark, patch);
          } else {
            moved = move_rle_edge<Value>(*at.slab, offset, *v, del, mark, patch);
          }
          // A run cut in two grows the slab: past twice its byte target the general splice
          // cuts it instead.
          if (moved && patch.with_len > patch.end - patch.start &&
              at.slab->bytes().size() + patch.with_len - (patch.end - patch.start) > 2 * C::kSlabBytes)
            moved = false;
          if (moved) {
            if (patch.end > patch.start || patch.with_len > 0 || patch.acc != 0) {
              apply_patch(*at.slab, patch);
              // The weight changes by the patch's; a value new to the slab widens the bounds.
              slabs_.grown(at, SlabWeight{0, patch.acc, patch.min, patch.max});
            }
            hint_.slab = at.slab;
            hint_.mark = mark;
            return at.acc + patch.acc_before;
          }
        }
      }
    }
    // An insert that keeps to its slab is an edit of that slab alone (in place when no other
    // column shares its bytes) and of the weights above it. The mark index weighs its entries,
    // so only nulls go in that way there.
    if (del == 0 && (std::is_same_v<Weight, SlabWeight> || all_null(values))) {
      const auto& at = slabs_.find_pos_for_edit(index);
      const uint64_t offset = index - at.pos;
      RunMark mark = hinted == at.slab && hint_mark.items < offset ? hint_mark : RunMark::start(*at.slab);
      if (auto grown = grow_slab(*at.slab, offset, values, mark, wide())) {
        if (grown->marked) {
          hint_.slab = at.slab;
          hint_.mark = mark;
        }
        len_ += grown->pos;
        if constexpr (std::is_same_v<Weight, SlabWeight>) {
          slabs_.grown(at, grown->weight);
        } else {
          // Only nulls go in here: they add to the count alone, with no weight (and its sets)
          // made to join in.
          const uint64_t n = grown->pos;
          slabs_.reweigh(at, [n](Weight& w) { w.pos += n; });
        }
        return at.acc + grown->acc_before;
      }
    }
    if constexpr (K::kKind == CursorKind::Delta) {
      if (del == 0) {
        if (auto cut = wide() ? insert_and_cut<C::kSlabBytes>(index, values)
                              : insert_and_cut<narrow_slab_bytes()>(index, values))
          return *cut;
      }
    }
    auto found = slabs_.find_pos(index);
    Acc before = 0;
    if constexpr (requires(Weight w) { w.acc; }) before = found.weight.acc;
    const uint64_t k = found.index;
    SpliceOutcome outcome = general_splice(*found.slab, index - found.weight.pos, del, values);
    if (outcome.slabs.empty()) {
      // Every item of the slab was deleted and nothing inserted: the slab goes, and a column
      // left without slabs keeps one empty slab.
      if (del > 0) {
        len_ -= del;
        slabs_.splice(k, k + 1, {});
        if (slabs_.is_empty()) slabs_.push(Slab{});
      }
      return before;
    }
    // Boolean slabs carry no bounds: their recompute only re-decodes what the splice just
    // wrote, which costs a whole slab walk per edit. A run-length or delta slab that only gained
    // items keeps its old bounds widened by theirs: they cover every value it still holds,
    // however its runs are cut now.
    if constexpr (K::kKind == CursorKind::RunLength || K::kKind == CursorKind::Delta) {
      if (outcome.deleted == 0 && outcome.slabs.size() == 1) {
        Agg min = found.slab->min(), max = found.slab->max();
        for (const auto& v : values) {
          const std::optional<Value> item(v);
          if (!item) continue;
          if constexpr (K::kKind == CursorKind::Delta)
            widen_bounds(delta_detail::agg_of(*item), min, max);
          else
            widen_bounds(C::agg(*item), min, max);
        }
        outcome.slabs.front().set_min_max(min, max);
      } else {
        ColumnCursor<C>::recompute_min_max(outcome.slabs);
      }
    } else if constexpr (K::kKind != CursorKind::Boolean) {
      ColumnCursor<C>::recompute_min_max(outcome.slabs);
    }
    len_ = len_ + outcome.added - outcome.deleted;
    slabs_.splice(k, k + 1, std::move(outcome.slabs));
    STRATA_CHECK(!slabs_.is_empty(), "!self.slabs.is_empty()");
    return before + outcome.acc_before;
  }

  // ---- Saving ----

  // Appends the column's stored bytes to out and answers where they went.
  ByteRange save_to(ByteVec& out) const {
    const std::size_t start = out.size();
    if (len_ == 0) return {start, start};
    if (slabs_.len() == 1) {
      const Slab& only = *slabs_.get(0);
      if (only.len() > 0 && K::saves_verbatim(only)) {
        Bytes bytes = only.bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {start, out.size()};
      }
    }
    K::save_slabs(slabs_, out);
    return {start, out.size()};
  }

  // True when every item is null (boolean: false), however the items are cut into slabs and
  // runs: a save leaves such a column out, so this must not depend on the column's edit history.
  // Reads runs from the front and stops at the first that is not null.
  bool is_all_null() const {
    if (len_ == 0) return true;
    // By index, not with the tree's iterator: that one works out every slab's weight on the
    // way, which for the mark index decodes the slab into sets.
    for (std::uint64_t i = 0;; ++i) {
      const Slab* slab = slabs_.get(i);
      if (slab == nullptr) return true;
      if (!slab_all_null(*slab)) return false;
    }
  }

  ByteRange save_to_unless_empty(ByteVec& out) const {
    if (is_all_null()) return {out.size(), out.size()};
    return save_to(out);
  }

  ByteVec to_bytes() const {
    ByteVec out;
    save_to(out);
    return out;
  }

 private:
  // Whether every item of one slab is null (boolean: false). Its bytes are read directly: an
  // iterator over the mark index would weigh its entries.
  static bool slab_all_null(const Slab& slab) {
    const Bytes bytes = slab.bytes();
    if constexpr (K::kKind == CursorKind::RunLength) {
      // Mostly the slab is one null run alone: a 0 and its count.
      if (bytes.size() >= 2 && bytes[0] == 0) {
        const auto count = read_uleb(bytes.subspan(1));
        if (count && 1 + count->len == bytes.size()) return true;
      }
    }
    C cursor = K::cursor_at_start(slab);
    while (auto run = K::next_run(cursor, bytes))
      if (run->count > 0 && !K::is_null_run(*run)) return false;
    return true;
  }

  template <class Values>
  static bool all_null(const Values& values) {
    for (const auto& v : values)
      if (std::optional<Value>(v)) return false;
    return true;
  }

  // The value every one of exactly n values holds; nothing when they differ or number other
  // than n.
  template <class Values>
  static std::optional<std::optional<Value>> one_value(const Values& values, uint64_t n) {
    std::optional<std::optional<Value>> first;
    uint64_t count = 0;
    for (const auto& v : values) {
      std::optional<Value> item(v);
      if (!first) {
        first = std::move(item);
      } else if (!(item == *first)) {
        return std::nullopt;
      }
      ++count;
    }
    if (count != n) return std::nullopt;
    return first;
  }

  static constexpr std::size_t narrow_slab_bytes() {
    if constexpr (K::kKind == CursorKind::Delta) {
      return C::kNarrowSlabBytes;
    } else {
      return C::kSlabBytes;
    }
  }
  bool wide() const { return len_ >= kWideFromItems; }

  // The splice that decodes and writes the slab again, cutting it at the column's slab size.
  template <class Values>
  SpliceOutcome general_splice(const Slab& slab, uint64_t index, uint64_t del, const Values& values) const {
    if constexpr (K::kKind == CursorKind::Delta) {
      if (!wide()) {
        using Narrow = typename C::template WithSlabBytes<narrow_slab_bytes()>;
        return ColumnCursor<Narrow>::splice(slab, index, del, values);
      }
    }
    return ColumnCursor<C>::splice(slab, index, del, values);
  }

  struct Grown {
    uint64_t pos = 0;     // items added
    SlabWeight weight;    // the weight they added, with the slab's bounds now
    Acc acc_before = 0;   // of the slab's items before the insert place
    bool marked = false;  // the mark now stands at the run that took the items
  };

  // Inserts the values into the slab at offset when that needs no general splice: a run
  // lengthened, or raw bytes that keep the slab below its size; nothing otherwise (the slab
  // unchanged). A run's scan starts at mark.
  template <class Values>
  static std::optional<Grown> grow_slab(Slab& slab, uint64_t offset, const Values& values, RunMark& mark,
                                        bool wide) {
    if constexpr (K::kKind == CursorKind::Raw) {
      // A raw slab is cut once it reaches its size: below it, the general splice would write
      // the same single slab.
      (void)mark;
      (void)wide;
      const SlabBytes::Edit bytes = slab.sole_bytes();
      if (!bytes) return std::nullopt;
      std::size_t total = 0;
      const std::uint8_t* lo = bytes.data();
      const std::uint8_t* hi = lo + bytes.size();
      for (const auto& v : values) {
        const std::optional<Bytes> b(v);
        if (!b || b->empty()) continue;
        if (b->data() < hi && b->data() + b->size() > lo) return std::nullopt;  // views these bytes
        total += b->size();
      }
      if (bytes.size() + total >= C::kSlabBytes) return std::nullopt;
      std::uint8_t* at = bytes.splice(offset, 0, total);
      for (const auto& v : values) {
        const std::optional<Bytes> b(v);
        if (!b || b->empty()) continue;
        std::memcpy(at, b->data(), b->size());
        at += b->size();
      }
      slab.grow(total, 0);
      return Grown{total, SlabWeight{total, 0, 0, 0}, 0};
    } else {
      bool marked = false;
      SlabPatch patch;
      if (!extend_run(slab, offset, values, mark, marked, patch)) {
        if constexpr (K::kKind == CursorKind::Delta) {
          return wide ? rewrite_delta_slab<C::kSlabBytes>(slab, offset, values, mark)
                      : rewrite_delta_slab<narrow_slab_bytes()>(slab, offset, values, mark);
        }
        return std::nullopt;
      }
      apply_patch(slab, patch);
      return Grown{patch.items, SlabWeight{patch.items, patch.acc, patch.min, patch.max}, patch.acc_before, marked};
    }
  }

  // The items of a delta insert as a list: one held in a list is read where it is (a pasted
  // run of counters, which a rewrite takes as one run of steps); others are gathered into
  // `gathered`, a few at most; nothing for more.
  template <class Values>
  static std::optional<std::span<const std::optional<Value>>> delta_items(
      const Values& values, std::array<std::optional<Value>, 32>& gathered)
    requires(K::kKind == CursorKind::Delta)
  {
    if constexpr (std::is_convertible_v<const Values&, std::span<const std::optional<Value>>>) {
      return std::span<const std::optional<Value>>(values);
    } else {
      std::size_t k = 0;
      for (const auto& v : values) {
        if (k == gathered.size()) return std::nullopt;
        gathered[k++] = std::optional<Value>(v);
      }
      return std::span<const std::optional<Value>>(gathered.data(), k);
    }
  }

  // Items that grow a delta slab past its byte target: the runs around the place are written
  // again as an edit in place would write them, and the slab is cut in two at a run's head
  // near its middle, without the general splice's decoding and encoding of the whole slab
  // three times over (typing meets this every few hundred characters). Answers the weight
  // before index; nothing where that does not apply, for the general splice.
  template <std::size_t B, class Values>
  std::optional<Acc> insert_and_cut(uint64_t index, const Values& values)
    requires(K::kKind == CursorKind::Delta)
  {
    std::array<std::optional<Value>, 32> gathered;
    const auto items = delta_items(values, gathered);
    if (!items || items->empty()) return std::nullopt;
    const auto found = slabs_.find_pos(index);
    const Slab& slab = *found.slab;
    const uint64_t offset = index - std::min(index, found.weight.pos);
    RunMark mark = RunMark::start(slab);
    const auto rewrite = insert_delta_items<B, 2 * B>(slab, offset, *items, mark);
    if (!rewrite || rewrite->size_after(slab.byte_len()) <= B) return std::nullopt;
    const ByteVec bytes = rewrite->applied_to(slab.bytes());
    auto halves = cut_delta_in_two<B>(bytes, slab.abs(), slab.len() + items->size());
    if (!halves) return std::nullopt;
    std::vector<Slab> pieces;
    pieces.reserve(2);
    for (Slab& piece : *halves) pieces.push_back(std::move(piece));
    len_ += items->size();
    slabs_.splice(found.index, found.index + 1, std::move(pieces));
    return found.weight.acc;
  }

  // Items into a delta slab by rewriting its runs (see insert_delta_items); nothing for more
  // than a slab's worth, or where the general splice must do it.
  template <std::size_t B, class Values>
  static std::optional<Grown> rewrite_delta_slab(Slab& slab, uint64_t offset, const Values& values, RunMark& mark)
    requires(K::kKind == CursorKind::Delta)
  {
    std::array<std::optional<Value>, 32> gathered;
    const auto gathered_items = delta_items(values, gathered);
    if (!gathered_items) return std::nullopt;
    const std::span<const std::optional<Value>> items = *gathered_items;
    const std::size_t n = items.size();
    Agg min = slab.min(), max = slab.max();
    for (const auto& item : items)
      if (item) widen_bounds(delta_detail::agg_of(*item), min, max);
    // A lone value that goes into a literal run (typing on after a jump) changes that run, or
    // cuts it around a repeat run of two, alone, as one well inside a repeat run cuts that run;
    // anything else rewrites the runs around the place.
    std::optional<DeltaRewrite<B>> rewrite;
    if (n == 1 && items[0]) rewrite = insert_delta_in_literal<B>(slab, offset, *items[0], mark);
    if (!rewrite) rewrite = insert_delta_items<B>(slab, offset, items, mark);
    if (!rewrite) return std::nullopt;
    // Only the runs around the place are written; a slab no other one shares keeps the rest
    // of its bytes where they are.
    if (const SlabBytes::Edit bytes = slab.sole_bytes()) {
      std::uint8_t* at = bytes.splice(rewrite->start, rewrite->end - rewrite->start, rewrite->len);
      if (rewrite->len > 0) std::memcpy(at, rewrite->window.data(), rewrite->len);
      slab.grow(n, 0);
    } else {
      const Bytes old = slab.bytes();
      SlabBytes out = SlabBytes::unset(rewrite->size_after(old.size()));
      if (const SlabBytes::Edit fill = out.sole()) rewrite->write_into(old, fill.data());
      slab = Slab(std::move(out), slab.len() + n, slab.acc(), slab.abs());
    }
    slab.set_min_max(min, max);
    return Grown{n, SlabWeight{n, 0, min, max}, 0, true};
  }

  // Inserting equal items next to or inside a run of them lengthens the run in place of a
  // general splice (run-length and boolean slabs only), as a patch into out; false otherwise.
  // Marked tells whether mark now stands at the run that took them.
  template <class Values>
  static bool extend_run(const Slab& slab, uint64_t offset, const Values& values, RunMark& mark, bool& marked,
                         SlabPatch& out) {
    if constexpr (K::kKind == CursorKind::RunLength || K::kKind == CursorKind::Boolean) {
      auto it = std::ranges::begin(values);
      const auto end = std::ranges::end(values);
      if (it == end) return false;
      const std::optional<Value> first(*it);
      uint64_t n = 1;
      for (++it; it != end; ++it, ++n)
        if (!(std::optional<Value>(*it) == first)) return false;
      marked = true;
      if constexpr (K::kKind == CursorKind::Boolean) {
        return extend_bool_run(slab, offset, first.value_or(false), n, mark, out);
      } else {
        return extend_rle_run<Value>(slab, offset, first, n, mark, out);
      }
    } else if constexpr (K::kKind == CursorKind::Delta) {
      // Items that go on with the step before them (a counter counting on).
      if (offset != slab.len()) {
        auto it = std::ranges::begin(values);
        if (it == std::ranges::end(values)) return false;
        const std::optional<Value> first(*it);
        if (++it != std::ranges::end(values) || !first) return false;
        marked = true;
        return extend_delta_inside(slab, offset, *first, mark, out);
      }
      if constexpr (std::is_convertible_v<const Values&, std::span<const std::optional<Value>>>) {
        return extend_delta_run(slab, offset, std::span<const std::optional<Value>>(values), out);
      } else {
        std::vector<std::optional<Value>> items;
        for (const auto& v : values) items.emplace_back(v);
        return extend_delta_run(slab, offset, items, out);
      }
    } else {
      (void)slab;
      (void)offset;
      (void)values;
      (void)mark;
      (void)marked;
      (void)out;
      return false;
    }
  }

  // Where the last insert lengthened a run in place: the next insert further into that slab (the
  // next character typed) scans its runs from there rather than from the slab's first. A copy
  // or move starts without one (its slabs are other objects).
  struct RunHint {
    const Slab* slab = nullptr;
    RunMark mark;
    RunHint() = default;
    RunHint(const RunHint&) {}
    RunHint& operator=(const RunHint&) {
      slab = nullptr;
      return *this;
    }
  };

  uint64_t len_;
  Tree slabs_;
  RunHint hint_;
};

}  // namespace strata
