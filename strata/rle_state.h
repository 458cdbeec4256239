#pragma once
// RleState: the pending state of every run-length encoder. Items arrive one at a time or as
// runs; the state holds back what may still grow and decides the canonical run forms: every
// stretch of nulls one null run, every stretch of two or more equal values one repeat run, the
// remaining values one literal run. Finished runs go to a SlabWriter or to a plain byte vector.

#include <cstdint>
#include <optional>
#include <vector>

#include "strata/pack.h"
#include "strata/run.h"
#include "strata/run_writers.h"
#include "strata/slab/writer.h"

namespace strata {

template <class T>
class RleState {
 public:
  enum class Tag { Empty, LoneValue, Run, LitRun };

  RleState() = default;
  static RleState lone(std::optional<T> v) {
    RleState s;
    s.tag_ = Tag::LoneValue;
    s.value_ = std::move(v);
    return s;
  }
  static RleState run(std::optional<T> v, std::uint64_t count) {
    RleState s;
    s.tag_ = Tag::Run;
    s.value_ = std::move(v);
    s.count_ = count;
    return s;
  }
  // A literal run whose earlier values are already open in the writer.
  static RleState lit_continuing(T current) {
    RleState s;
    s.tag_ = Tag::LitRun;
    s.current_ = std::move(current);
    return s;
  }

  Tag tag() const { return tag_; }
  // True when nothing but nulls is pending.
  bool only_nulls() const {
    return tag_ == Tag::Empty || ((tag_ == Tag::LoneValue || tag_ == Tag::Run) && !value_);
  }

  // Takes a run of count >= 1, passes what it completes to the target; returns the count.
  template <class Target>
  std::uint64_t append(Target& out, const Run<T>& run) {
    const std::optional<T>& v = run.value;
    const std::uint64_t n = run.count;
    switch (tag_) {
      case Tag::Empty:
        become(v, n);
        break;
      case Tag::LoneValue:
        if (v == value_) {
          tag_ = Tag::Run;
          count_ = 1 + n;
        } else if (!value_) {
          emit_null_run(out, 1);
          become(v, n);
        } else if (!v) {
          emit_lit_value(out, *value_);
          become(v, n);
        } else if (n == 1) {
          tag_ = Tag::LitRun;
          values_.clear();
          values_.push_back(std::move(*value_));
          current_ = *v;
          value_.reset();
        } else {
          emit_lit_value(out, *value_);
          become(v, n);
        }
        break;
      case Tag::Run:
        if (v == value_) {
          count_ += n;
        } else {
          emit_run(out, count_, value_);
          become(v, n);
        }
        break;
      case Tag::LitRun:
        if (v && *v == current_) {
          if (!values_.empty()) emit_lit_run(out, values_);
          values_.clear();
          T c = std::move(current_);
          tag_ = Tag::Run;
          value_ = std::move(c);
          count_ = 1 + n;
        } else if (v && n == 1) {
          values_.push_back(std::move(current_));
          current_ = *v;
        } else {
          values_.push_back(std::move(current_));
          emit_lit_run(out, values_);
          values_.clear();
          become(v, n);
        }
        break;
    }
    return n;
  }

  // Writes the pending run and leaves the state empty.
  template <class Target>
  void flush(Target& out) {
    switch (tag_) {
      case Tag::Empty:
        break;
      case Tag::LoneValue:
        if (value_) {
          emit_lit_value(out, *value_);
        } else {
          emit_null_run(out, 1);
        }
        break;
      case Tag::Run:
        if (value_) {
          emit_repeat(out, count_, *value_);
        } else {
          emit_null_run(out, count_);
        }
        break;
      case Tag::LitRun:
        values_.push_back(std::move(current_));
        emit_lit_run(out, values_);
        break;
    }
    *this = RleState();
  }

  // The sum of the pending differences of a delta encoder (nulls count 0).
  std::int64_t pending_sum() const
    requires std::is_same_v<T, std::int64_t>
  {
    std::uint64_t sum = 0;
    switch (tag_) {
      case Tag::Empty:
        break;
      case Tag::LoneValue:
        if (value_) sum = static_cast<std::uint64_t>(*value_);
        break;
      case Tag::Run:
        if (value_) sum = count_ * static_cast<std::uint64_t>(*value_);
        break;
      case Tag::LitRun:
        for (auto v : values_) sum += static_cast<std::uint64_t>(v);
        sum += static_cast<std::uint64_t>(current_);
        break;
    }
    return static_cast<std::int64_t>(sum);
  }

 private:
  void become(const std::optional<T>& v, std::uint64_t n) {
    value_ = v;
    if (n == 1) {
      tag_ = Tag::LoneValue;
    } else {
      tag_ = Tag::Run;
      count_ = n;
    }
  }

  // Pieces into a slab writer: literal values join the writer's open literal run.
  static void emit_lit_value(SlabWriter<T>& w, const T& v) { w.push_lit_value(v); }
  static void emit_null_run(SlabWriter<T>& w, std::uint64_t n) { w.push_null(n); }
  static void emit_run(SlabWriter<T>& w, std::uint64_t n, const std::optional<T>& v) {
    w.flush_run(n, v);
  }
  static void emit_repeat(SlabWriter<T>& w, std::uint64_t n, const T& v) {
    w.push_value_run(n, v);
  }
  static void emit_lit_run(SlabWriter<T>& w, const std::vector<T>& vs) { w.push_lits(vs); }

  // Pieces into a byte vector: every literal run is complete when written.
  static void emit_lit_value(ByteVec& out, const T& v) { write_lit_run<T>(out, std::span(&v, 1)); }
  static void emit_null_run(ByteVec& out, std::uint64_t n) { write_null_run(out, n); }
  static void emit_run(ByteVec& out, std::uint64_t n, const std::optional<T>& v) {
    flush_run<T>(out, n, v);
  }
  static void emit_repeat(ByteVec& out, std::uint64_t n, const T& v) { write_run<T>(out, n, v); }
  static void emit_lit_run(ByteVec& out, const std::vector<T>& vs) {
    write_lit_run<T>(out, std::span<const T>(vs));
  }

  Tag tag_ = Tag::Empty;
  std::optional<T> value_;
  std::uint64_t count_ = 0;
  std::vector<T> values_;
  T current_{};
};

}  // namespace strata
