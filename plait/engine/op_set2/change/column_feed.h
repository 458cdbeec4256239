#pragma once
// ColumnFeed: one run-length column of a change, fed an item at a time in a pass that feeds
// the change's other columns too. Equal neighbours gather into one run as they come; at the
// end the runs are written in the canonical forms commit's run encoder writes (every stretch
// of nulls one null run, two or more equal values one repeat run, the values between one
// literal run), so the bytes are the ones it writes.
//
// A change holds a few ops: the runs are kept in a list reused from change to change and
// written straight into the output, with none of the general encoder's pending state.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "plait/engine/storage/raw_columns.h"
#include "strata/pack.h"

namespace plait::op_set2 {

template <class T>
class ColumnFeed {
 public:
  // Empty again, for the next change; the room of its runs stays.
  void start() {
    runs_.clear();
    values_ = 0;
  }

  void push(const T& item) {
    if (!runs_.empty() && !runs_.back().null && runs_.back().value == item) {
      ++runs_.back().count;
      return;
    }
    runs_.push_back(Run{item, 1, false});
    ++values_;
  }

  void push_null() {
    if (!runs_.empty() && runs_.back().null) {
      ++runs_.back().count;
      return;
    }
    runs_.push_back(Run{T{}, 1, true});
  }

  void push(const std::optional<T>& item) {
    if (item) push(*item);
    else push_null();
  }

  // Appends the column's bytes to out and answers their range: none for a column of nothing
  // but nulls.
  storage::ByteRange finish(std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    if (values_ == 0) return {start, start};
    // Room for the longest form: a header and a count of at most 10 bytes each per run, and
    // the value (a number of at most 10, a text's length and its bytes).
    std::size_t bound = 0;
    for (const Run& r : runs_) bound += 21 + text_len(r.value);
    out.resize(start + bound);
    std::uint8_t* const base = out.data() + start;
    std::uint8_t* p = base;
    std::size_t lit_begin = 0, lit_len = 0;  // the single values waiting as one literal run
    const auto close_literal = [&] {
      if (lit_len == 0) return;
      p = strata::put_sleb(p, -static_cast<std::int64_t>(lit_len));
      for (std::size_t k = lit_begin; k < lit_begin + lit_len; ++k) p = put_value(p, runs_[k].value);
      lit_len = 0;
    };
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      const Run& r = runs_[i];
      if (r.null) {
        close_literal();
        *p++ = 0;
        p = strata::put_uleb(p, r.count);
      } else if (r.count >= 2) {
        close_literal();
        p = strata::put_sleb(p, static_cast<std::int64_t>(r.count));
        p = put_value(p, r.value);
      } else {
        if (lit_len == 0) lit_begin = i;
        ++lit_len;
      }
    }
    close_literal();
    out.resize(start + static_cast<std::size_t>(p - base));
    return {start, out.size()};
  }

 private:
  struct Run {
    T value;
    std::uint64_t count;
    bool null;
  };

  static std::size_t text_len(const T& v) {
    if constexpr (std::is_same_v<T, std::string_view>) return v.size();
    else return 0;
  }

  static std::uint8_t* put_value(std::uint8_t* p, const T& v) {
    if constexpr (std::is_same_v<T, std::string_view>) {
      p = strata::put_uleb(p, v.size());
      if (!v.empty()) std::memcpy(p, v.data(), v.size());
      return p + v.size();
    } else if constexpr (std::is_signed_v<T>) {
      return strata::put_sleb(p, v);
    } else {
      return strata::put_uleb(p, v);
    }
  }

  std::vector<Run> runs_;
  std::size_t values_ = 0;  // runs of values, not nulls
};

}  // namespace plait::op_set2
