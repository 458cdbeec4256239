#pragma once
// Raw columns: plain bytes, one item per byte (the value column of the op store). A stored raw
// column loads as one slab; written slabs are cut after a value once they reach B bytes, so a
// value's bytes never span two slabs. RawReader hands out one value's bytes at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include "strata/expected.h"
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "strata/check.h"
#include "strata/cursor_kind.h"
#include "strata/encoder.h"
#include "strata/pack.h"
#include "strata/run.h"
#include "strata/slab.h"
#include "strata/slab/writer.h"

namespace strata {

// Raw kinds keep no pending state: every value's bytes go straight to the writer.
struct RawState {};

template <std::size_t B>
struct RawCursorInternal {
  using Value = Bytes;
  using RunValue = Bytes;
  using WriterValue = Bytes;
  using State = RawState;
  static constexpr std::size_t kSlabBytes = B;
  static constexpr CursorKind kKind = CursorKind::Raw;

  std::size_t offset = 0;

  static Acc inserted_acc(const std::optional<Bytes>&) { return 0; }

  // One byte as a run of 1, viewing the slab; nothing at the end.
  std::optional<Run<Bytes>> try_next(Bytes bytes) {
    if (offset + 1 > bytes.size()) return std::nullopt;
    Run<Bytes> r{1, bytes.subspan(offset, 1)};
    ++offset;
    return r;
  }
};

using RawCursor = RawCursorInternal<4096>;

// The raw kind's splice: the bytes before the index are in the writer, `tail_start` to
// `tail_end` of the old slab follow the inserted values.
template <std::size_t B>
struct SpliceEncoder<RawCursorInternal<B>> {
  Encoder<RawCursorInternal<B>> encoder;
  Slab slab;
  Acc acc_before = 0;
  std::uint64_t deleted = 0;
  std::uint64_t overflow = 0;
  std::size_t tail_start = 0;
  std::size_t tail_end = 0;

  std::vector<Slab> finish() && {
    encoder.writer.copy(slab.bytes(), tail_start, tail_end, 0, tail_end - tail_start, 0);
    return std::move(encoder.writer).finish();
  }
};

enum class ReadRawError { CrossBoundary, EndOfData };

constexpr std::string_view display(ReadRawError e) {
  return e == ReadRawError::CrossBoundary ? "attempted to read across slab boundaries"
                                          : "attempted to read past end of data";
}

// Reads values out of a raw column, slab by slab. SlabIter::next() yields a pointer-like handle
// to the next slab (falsy after the last); the slabs must outlive the views read.
template <class SlabIter>
class RawReader {
 public:
  explicit RawReader(SlabIter slabs) : slabs_(std::move(slabs)) {}

  // The next n bytes, a view into one slab; never joins two slabs.
  expected<Bytes, ReadRawError> read_next(std::size_t n) {
    if (n == 0) return Bytes();
    std::optional<std::pair<Slab, std::size_t>> cur = std::move(current_);
    current_.reset();
    if (!cur) {
      auto next = slabs_.next();
      if (!next) return unexpected(ReadRawError::EndOfData);
      cur.emplace(*next, 0);
    }
    const Slab& s = cur->first;
    const std::size_t off = cur->second;
    if (n > s.len() - off || n > s.byte_len() - off) {
      return unexpected(ReadRawError::CrossBoundary);
    }
    Bytes out = s.bytes().subspan(off, n);
    if (off + n < s.len()) current_.emplace(s, off + n);
    return out;
  }

 private:
  SlabIter slabs_;
  std::optional<std::pair<Slab, std::size_t>> current_;
};

template <std::size_t B>
struct ColumnCursor<RawCursorInternal<B>> {
  using Cur = RawCursorInternal<B>;

  // A stored raw column is one slab of all its bytes; every byte sequence is valid.
  static LoadedColumn load(Bytes bytes) {
    LoadedColumn col;
    col.len = bytes.size();
    if (bytes.empty()) {
      col.slabs.emplace_back();
    } else {
      col.slabs.emplace_back(bytes, bytes.size(), 0, 0);
    }
    return col;
  }

  // n null items: n zero bytes, so that the slab's bytes match its length like every other
  // raw slab and reading, splicing and saving it stay in bounds.
  static Slab init_null(std::size_t n) {
    if (n == 0) return Slab();
    SlabBytes zeros = SlabBytes::unset(n);
    std::memset(zeros.sole().data(), 0, n);
    return Slab(std::move(zeros), n, 0, 0);
  }

  // A consistency check only: each slab holds exactly its len in bytes.
  static void recompute_min_max(std::vector<Slab>& slabs) {
    for (auto& s : slabs) {
      STRATA_CHECK(s.len() > 0, "slab is not empty");
      STRATA_CHECK(s.byte_len() == s.len(), "raw slab holds one byte per item");
    }
  }

  static SpliceEncoder<Cur> open_splice(const Slab& slab, std::size_t index, std::size_t del) {
    const std::size_t L = slab.byte_len();
    STRATA_CHECK(index <= L, "splice index within the slab");
    SpliceEncoder<Cur> e{Encoder<Cur>(false), slab, 0, 0, 0, 0, 0};
    e.encoder.writer.copy(slab.bytes(), 0, index, 0, index, 0);
    if (del < L - index) {
      e.deleted = del;
      e.tail_start = index + del;
      e.tail_end = L;
    } else {
      e.deleted = L - index;
      e.overflow = del - (L - index);
    }
    return e;
  }

  template <class Values>
  static SpliceOutcome splice(const Slab& slab, std::size_t index, std::size_t del,
                              Values&& values) {
    return splice_slab<Cur>(slab, index, del, std::forward<Values>(values));
  }
};

}  // namespace strata
