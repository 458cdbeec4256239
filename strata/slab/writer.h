#pragma once
// SlabWriter: the one writer through which every column's bytes are produced. Callers push
// ready-made ops (repeat, null and boolean runs, literal values, raw bytes, byte ranges copied
// from existing slabs); the writer opens and patches literal run headers, cuts slabs at a byte
// limit unless locked, and is consumed into slabs or into one byte string. A writer that
// streams (a save's) renders each op as it comes straight into its output.
//
// Values, raw bytes and imported source bytes are borrowed: they must outlive the writer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "strata/actor_idx.h"
#include "strata/aggregate.h"
#include "strata/check.h"
#include "strata/item_agg.h"
#include "strata/pack.h"
#include "strata/slab.h"

namespace strata {

template <class T>
class SlabWriter {
 public:
  // A range of existing encoded bytes, copied verbatim when rendered. first_bool tells boolean
  // writers whether the range begins with the count of a true run.
  struct Import {
    Bytes source;
    std::size_t start = 0;
    std::size_t end = 0;
    Acc acc = 0;
    std::optional<bool> first_bool;
  };
  struct Value {
    T value;
  };
  struct LitHead {
    std::uint64_t count;
  };
  struct BoolRun {
    std::uint64_t count;
    bool value;
  };
  struct Run {
    std::uint64_t count;
    T value;
  };
  struct NullRun {
    std::uint64_t count;
  };
  struct Raw {
    Bytes bytes;
  };
  struct SlabMark {
    std::uint64_t items;
    Acc acc;
    std::int64_t end_abs;
    std::size_t bytes;
  };
  struct SlabHead {};
  using Op = std::variant<Value, Import, LitHead, BoolRun, Run, NullRun, Raw, SlabMark, SlabHead>;

  SlabWriter(std::size_t max_bytes, bool locked) : max_bytes_(max_bytes), locked_(locked) {
    ops_.push_back(SlabHead{});
  }

  bool is_locked() const { return locked_; }
  // Makes a fresh locked writer render as it goes, appending to out (the values of an open
  // literal run held apart until its header is known): a save keeps no op per value. Such a
  // writer is only consumed by write, to the same out.
  void stream_into(ByteVec& out) {
    STRATA_CHECK(locked_ && only_head(), "a fresh locked writer streams");
    streaming_ = true;
    rendered_ = &out;
    stream_start_ = out.size();
  }
  // Where a streaming writer's bytes begin in its output.
  std::optional<std::size_t> streamed_from() const {
    return streaming_ ? std::optional<std::size_t>(stream_start_) : std::nullopt;
  }
  std::int64_t abs() const { return abs_; }
  // Only the delta kind sets these: the running value at a cut and the first slab's base.
  void set_abs(std::int64_t abs) { abs_ = abs; }
  void set_init_abs(std::int64_t abs) { init_abs_ = abs; }
  std::size_t slab_bytes() const { return slab_bytes_; }
  std::size_t num_slabs() const { return num_slabs_; }
  // True while nothing has been pushed.
  bool only_head() const { return streaming_ ? !pushed_ : ops_.size() == 1 && num_slabs_ == 0; }

  // Appends an op that is not a literal value: Run, NullRun, BoolRun, Raw or an Import that
  // begins at a run boundary. `bytes` must be its exact rendered length; 0 drops the op.
  void push_run(Op op, std::uint64_t items, std::size_t bytes) {
    if (bytes == 0) return;
    const Import* imp = std::get_if<Import>(&op);
    close_slab_if_over(imp ? imp->end - imp->start : 0);
    if (slab_bytes_ == 0) {
      const BoolRun* run = imp ? nullptr : std::get_if<BoolRun>(&op);
      const bool starts_true = imp ? imp->first_bool.value_or(false) : run && run->value;
      // Every boolean slab begins with a false-run count.
      if (starts_true) push_run(BoolRun{0, false}, 0, 1);
    }
    slab_bytes_ += bytes;
    slab_items_ += items;
    slab_acc_ += weight(op);
    if constexpr (std::is_same_v<T, std::int64_t>) {
      if (auto* r = std::get_if<Run>(&op)) {
        abs_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(abs_) +
                                         r->count * static_cast<std::uint64_t>(r->value));
      }
    }
    close_lit();
    keep(std::move(op), rendered_);
    close_slab_if_full();
  }

  // Appends literal material: one Value (lit = items = 1), or an Import whose first `lit`
  // values join the open literal run (their header is not part of the range).
  void push_lit(Op op, std::uint64_t lit, std::uint64_t items) {
    std::size_t w;
    const Import* imp = std::get_if<Import>(&op);
    if (imp) {
      w = imp->end - imp->start;
      if (w == 0) return;
    } else {
      w = Packable<T>::width(std::get<Value>(op).value);
    }
    close_slab_if_over(imp ? w : 0);
    std::uint64_t old = lit_count_;
    std::uint64_t now = old + lit;
    std::size_t growth = lit_header_len(now) - (old > 0 ? lit_header_len(old) : 0);
    slab_bytes_ += w + growth;
    slab_items_ += items;
    slab_acc_ += weight(op);
    if constexpr (std::is_same_v<T, std::int64_t>) {
      if (auto* v = std::get_if<Value>(&op)) {
        abs_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(abs_) +
                                         static_cast<std::uint64_t>(v->value));
      }
    }
    if (old > 0) {
      lit_count_ = now;
    } else {
      if (!streaming_) {
        lit_head_ = ops_.size();
        ops_.push_back(LitHead{0});
      }
      lit_count_ = lit;
    }
    keep(std::move(op), &lit_bytes_);
    if (lit < items) close_lit();
    close_slab_if_full();
  }

  // Copies the bytes [start, end) of an existing slab, carrying `items` items of weight `acc`;
  // the first `lit` values continue the open literal run.
  void copy(Bytes source, std::size_t start, std::size_t end, std::uint64_t lit,
            std::uint64_t items, Acc acc, std::optional<bool> first_bool = std::nullopt) {
    if (start >= end) return;
    Import imp{source, start, end, acc, first_bool};
    if (lit > 0) {
      push_lit(imp, lit, items);
    } else {
      push_run(imp, items, end - start);
    }
  }

  // Typed pushes.
  void push_null(std::uint64_t count) { push_run(NullRun{count}, count, 1 + uleb_len(count)); }
  void push_value_run(std::uint64_t count, const T& value) {
    push_run(Run{count, value}, count,
             sleb_len(static_cast<std::int64_t>(count)) + Packable<T>::width(value));
  }
  void push_bool_run(std::uint64_t count, bool value) {
    push_run(BoolRun{count, value}, count, uleb_len(count));
  }
  void push_lit_value(const T& value) { push_lit(Value{value}, 1, 1); }
  template <class Range>
  void push_lits(const Range& values) {
    for (const auto& v : values) push_lit_value(v);
  }
  void push_raw(Bytes bytes) { push_run(Raw{bytes}, bytes.size(), bytes.size()); }
  std::size_t push_bytes(std::optional<Bytes> bytes) {
    if (!bytes) return 0;
    push_raw(*bytes);
    return bytes->size();
  }

  // One finished run in its canonical form: nulls as a null run, one value as a literal
  // value, more as a repeat run.
  void flush_run(std::uint64_t count, const std::optional<T>& value) {
    if (!value) {
      push_null(count);
    } else if (count == 1) {
      push_lit_value(*value);
    } else {
      push_value_run(count, *value);
    }
  }

  // Closes the current slab now if it holds bytes, locked or not.
  void flush_slab() {
    STRATA_CHECK(!streaming_, "a streaming writer has no slabs");
    if (slab_bytes_ > 0) {
      close_lit();
      close_slab();
    }
  }

  // Consumes the writer into its slabs, in order; none when no slab holds an item.
  std::vector<Slab> finish() && {
    STRATA_CHECK(!streaming_, "a streaming writer has no slabs");
    close_lit();
    if (slab_items_ > 0) close_slab();
    if (num_slabs_ == 0) return {};
    // Drop the trailing slab head and anything after it that carries no items.
    ops_.erase(ops_.begin() + static_cast<std::ptrdiff_t>(slab_head_), ops_.end());
    std::vector<Slab> out;
    out.reserve(num_slabs_);
    ByteVec buf;
    std::uint64_t items = 0;
    Acc acc = 0;
    std::int64_t start_abs = init_abs_;
    std::int64_t end_abs = 0;
    bool open = false;
    for (auto& op : ops_) {
      if (auto* m = std::get_if<SlabMark>(&op)) {
        if (open) {
          out.emplace_back(Bytes(buf), items, acc, start_abs);
          start_abs = end_abs;
        }
        buf.clear();
        buf.reserve(m->bytes);
        items = m->items;
        acc = m->acc;
        end_abs = m->end_abs;
        open = true;
      } else {
        render(op, buf);
      }
    }
    if (open) out.emplace_back(Bytes(buf), items, acc, start_abs);
    STRATA_CHECK(out.size() == num_slabs_, "slab count of a finished writer");
    return out;
  }

  // Consumes the writer, appending all its bytes to out, slab boundaries ignored.
  void write(ByteVec& out) && {
    close_lit();
    if (streaming_) {
      STRATA_CHECK(&out == rendered_, "a streaming writer is written to its own output");
      return;
    }
    for (auto& op : ops_) render(op, out);
  }

  // As write, with every actor index written through the mapping (absent entry: unchanged).
  void write_mapped(ByteVec& out, std::span<const std::optional<ActorIdx>> mapping) &&
    requires std::is_same_v<T, ActorIdx>
  {
    STRATA_CHECK(!streaming_, "a streaming writer has rendered its values");
    close_lit();
    auto map = [&](ActorIdx a) {
      STRATA_CHECK(a.value < mapping.size(), "actor index within the mapping");
      return mapping[a.value] ? *mapping[a.value] : a;
    };
    for (auto& op : ops_) {
      if (auto* v = std::get_if<Value>(&op)) {
        write_uleb(out, map(v->value).value);
      } else if (auto* r = std::get_if<Run>(&op)) {
        write_sleb(out, static_cast<std::int64_t>(r->count));
        write_uleb(out, map(r->value).value);
      } else {
        render(op, out);
      }
    }
  }

 private:
  static Acc weight(const Op& op) {
    if (auto* v = std::get_if<Value>(&op)) {
      if constexpr (!std::is_same_v<T, bool>) return ItemAgg<T>::of(v->value);
    } else if (auto* i = std::get_if<Import>(&op)) {
      return i->acc;
    } else if (auto* b = std::get_if<BoolRun>(&op)) {
      return b->value ? b->count : 0;
    } else if (auto* r = std::get_if<Run>(&op)) {
      if constexpr (!std::is_same_v<T, bool>) return r->count * ItemAgg<T>::of(r->value);
    }
    return 0;
  }

  static void render(const Op& op, ByteVec& out) {
    if (auto* v = std::get_if<Value>(&op)) {
      Packable<T>::pack(v->value, out);
    } else if (auto* i = std::get_if<Import>(&op)) {
      STRATA_CHECK(i->start <= i->end && i->end <= i->source.size(), "import within its source");
      out.insert(out.end(), i->source.begin() + i->start, i->source.begin() + i->end);
    } else if (auto* h = std::get_if<LitHead>(&op)) {
      write_sleb(out, static_cast<std::int64_t>(0 - h->count));
    } else if (auto* b = std::get_if<BoolRun>(&op)) {
      write_uleb(out, b->count);
    } else if (auto* r = std::get_if<Run>(&op)) {
      write_sleb(out, static_cast<std::int64_t>(r->count));
      Packable<T>::pack(r->value, out);
    } else if (auto* n = std::get_if<NullRun>(&op)) {
      out.push_back(0);
      write_uleb(out, n->count);
    } else if (auto* raw = std::get_if<Raw>(&op)) {
      out.insert(out.end(), raw->bytes.begin(), raw->bytes.end());
    }
  }

  // Keeps an op: rendered into to when streaming, else in the op list.
  void keep(Op&& op, ByteVec* to) {
    if (streaming_) {
      pushed_ = true;
      render(op, *to);
    } else {
      ops_.push_back(std::move(op));
    }
  }

  void close_lit() {
    if (lit_count_ == 0) return;
    if (streaming_) {
      write_sleb(*rendered_, static_cast<std::int64_t>(0 - lit_count_));
      rendered_->insert(rendered_->end(), lit_bytes_.begin(), lit_bytes_.end());
      lit_bytes_.clear();
      lit_count_ = 0;
      return;
    }
    auto* head = std::get_if<LitHead>(&ops_[lit_head_]);
    STRATA_CHECK(head && head->count == 0, "open literal header is a placeholder");
    head->count = lit_count_;
    lit_count_ = 0;
  }

  void close_slab() {
    STRATA_CHECK(std::holds_alternative<SlabHead>(ops_[slab_head_]), "current slab has a head");
    ops_[slab_head_] = SlabMark{slab_items_, slab_acc_, abs_, slab_bytes_};
    ++num_slabs_;
    slab_head_ = ops_.size();
    ops_.push_back(SlabHead{});
    slab_bytes_ = 0;
    slab_items_ = 0;
    slab_acc_ = 0;
  }

  // A slab is closed for size only once it holds items: bytes that carry none (runs of no
  // items, which stored bytes may hold) stay with what follows them, so that no slab is empty.
  void close_slab_if_over(std::size_t extra) {
    if (slab_bytes_ + extra > max_bytes_ && slab_items_ > 0 && !locked_) {
      close_lit();
      close_slab();
    }
  }

  void close_slab_if_full() {
    if (slab_bytes_ >= max_bytes_ && slab_items_ > 0 && !locked_) {
      close_lit();
      close_slab();
    }
  }

  std::vector<Op> ops_;
  std::size_t slab_bytes_ = 0;
  std::uint64_t slab_items_ = 0;
  Acc slab_acc_ = 0;
  std::int64_t abs_ = 0;
  std::int64_t init_abs_ = 0;
  std::uint64_t lit_count_ = 0;
  std::size_t lit_head_ = 0;
  std::size_t slab_head_ = 0;
  std::size_t num_slabs_ = 0;
  std::size_t max_bytes_;
  bool locked_;
  bool streaming_ = false;
  bool pushed_ = false;           // streaming: whether anything was pushed
  ByteVec* rendered_ = nullptr;  // streaming: the output, holding all but the open literal run
  ByteVec lit_bytes_;            // streaming: the values of the open literal run
  std::size_t stream_start_ = 0;
};

}  // namespace strata
