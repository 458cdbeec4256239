#pragma once
// Boolean columns: unsigned LEB128 lengths of alternating runs, false first (a column that
// starts with true begins with a run of 0).

#include <cstdint>
#include <optional>
#include <vector>

#include "plait/engine/columnar/raw_decoder.h"
#include "plait/engine/storage/leb128.h"

namespace plait::encoding {

class BooleanEncoder {
 public:
  BooleanEncoder() = default;
  explicit BooleanEncoder(std::vector<std::uint8_t>& out) : borrowed_(&out) {}

  void append(bool b) {
    if (b == current_) {
      ++count_;
      return;
    }
    written_ += write_uleb128(out(), count_);
    current_ = b;
    count_ = 1;
  }
  std::size_t finish() {
    if (count_ > 0) written_ += write_uleb128(out(), count_);
    count_ = 0;
    return written_;
  }
  std::vector<std::uint8_t> take() { return std::move(owned_); }

 private:
  std::vector<std::uint8_t>& out() { return borrowed_ ? *borrowed_ : owned_; }
  std::vector<std::uint8_t>* borrowed_ = nullptr;
  std::vector<std::uint8_t> owned_;
  std::size_t written_ = 0;
  bool current_ = false;
  std::uint64_t count_ = 0;
};

// As BooleanEncoder, but a column of false values only is written as nothing.
class MaybeBooleanEncoder {
 public:
  MaybeBooleanEncoder() = default;
  explicit MaybeBooleanEncoder(std::vector<std::uint8_t>& out) : inner_(out) {}

  void append(bool b) {
    if (b) all_false_ = false;
    inner_.append(b);
  }
  std::size_t finish() { return all_false_ ? 0 : inner_.finish(); }
  std::vector<std::uint8_t> take() { return inner_.take(); }

 private:
  BooleanEncoder inner_;
  bool all_false_ = true;
};

// Yields one bool per item; nothing at the end of the bytes.
class BooleanDecoder {
 public:
  using Next = strata::expected<std::optional<bool>, RawError>;

  BooleanDecoder() : raw_(ByteSpan{}) {}
  explicit BooleanDecoder(ByteSpan bytes) : raw_(bytes) {}

  Next next() {
    while (left_ == 0) {
      if (raw_.done()) return std::optional<bool>();
      const std::size_t before = raw_.offset();
      auto n = raw_.read_uint();
      if (!n) return strata::unexpected(n.error());
      if (raw_.offset() == before) return strata::unexpected(RawError::buffer_size_did_not_change());
      value_ = started_ ? !value_ : false;
      started_ = true;
      left_ = *n;
    }
    --left_;
    return std::optional<bool>(value_);
  }
  bool done() const { return left_ == 0 && raw_.done(); }
  // How many of the next items are value without a byte decoded: the rest of the run read.
  std::uint64_t left_in_run(bool value) const { return started_ && value_ == value ? left_ : 0; }
  // Takes n <= left_in_run(v) items, as next() would.
  void pass(std::uint64_t n) { left_ -= n; }

 private:
  RawDecoder raw_;
  bool value_ = false;
  bool started_ = false;
  std::uint64_t left_ = 0;
};

// An empty column yields nothing at all; otherwise the items, then "no value" for ever.
class MaybeBooleanDecoder {
 public:
  using Next = strata::expected<std::optional<std::optional<bool>>, RawError>;

  explicit MaybeBooleanDecoder(ByteSpan bytes) : inner_(bytes), empty_(bytes.empty()) {}

  Next next() {
    if (empty_) return std::optional<std::optional<bool>>();
    auto r = inner_.next();
    if (!r) return strata::unexpected(r.error());
    return std::optional<std::optional<bool>>(*r);
  }

 private:
  BooleanDecoder inner_;
  bool empty_;
};

}  // namespace plait::encoding
