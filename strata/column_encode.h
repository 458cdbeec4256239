#pragma once
// Whole-column encoding: the stored bytes of one column written in one pass from a sequence of
// values, straight into the byte vector of the chunk being built, without building slabs. The
// bytes are the canonical form of the column's kind; with force false a column that carries
// no information (nothing, or only nulls; booleans: only false) is written as no bytes.

#include <cstdint>
#include <optional>
#include <utility>

#include "strata/cursor_kind.h"
#include "strata/encoder.h"
#include "strata/pack.h"
#include "strata/rle.h"
#include "strata/rle_state.h"
#include "strata/run.h"
#include "strata/run_writers.h"

namespace strata {

// A boolean column written from runs of equal flags: the lengths of its alternating runs,
// starting with a run of false.
class BooleanRuns {
 public:
  explicit BooleanRuns(ByteVec& out) : out_(out), start_(out.size()) {}
  // count more flags of value b.
  void add(bool b, std::uint64_t count) {
    if (count == 0) return;
    if (b == current_) {
      count_ += count;
      return;
    }
    if (count_ > 0 || out_.size() == start_) write_uleb(out_, count_);
    current_ = b;
    count_ = count;
  }
  // Writes the last run; without force a column of only false stays empty.
  void finish(bool force) {
    if (force || out_.size() > start_ || (current_ && count_ > 0)) write_uleb(out_, count_);
  }

 private:
  ByteVec& out_;
  std::size_t start_;
  bool current_ = false;
  std::uint64_t count_ = 0;
};

// Appends the stored bytes of the column of kind C holding values (each convertible to an
// optional value of the kind; booleans to bool; raw values to optional bytes) and answers the
// byte range written.
template <class C, class Values>
ByteRange encode_column(ByteVec& out, const Values& values, bool force) {
  const std::size_t start = out.size();
  if constexpr (C::kKind == CursorKind::Boolean) {
    BooleanRuns runs(out);
    for (const auto& v : values) runs.add(static_cast<bool>(v), 1);
    runs.finish(force);
  } else if constexpr (C::kKind == CursorKind::Delta) {
    RleState<std::int64_t> state;
    std::int64_t previous = 0;
    for (const auto& v : values) {
      const std::optional<std::int64_t> x(v);
      if (x) {
        // Differences wrap: every value round-trips, whatever its distance from the last.
        const auto diff = static_cast<std::int64_t>(static_cast<std::uint64_t>(*x) -
                                                    static_cast<std::uint64_t>(previous));
        state.append(out, Run<std::int64_t>{1, diff});
        previous = *x;
      } else {
        state.append(out, Run<std::int64_t>{1, std::nullopt});
      }
    }
    if (force || out.size() > start || !state.only_nulls()) state.flush(out);
  } else if constexpr (C::kKind == CursorKind::Raw) {
    (void)force;
    for (const auto& v : values) append_bytes(out, std::optional<Bytes>(v));
  } else {
    return ColumnCursor<C>::encode(out, values, force);  // the run-length kinds' own
  }
  return {start, out.size()};
}

}  // namespace strata
