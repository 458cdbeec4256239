#pragma once
// Delta columns: the run-length column of the differences between consecutive non-null values,
// from a running value that starts at 0; a null leaves the running value unchanged. Both ways
// wrap, so every 64-bit sequence round-trips exactly (times near the ends of the range
// included).

#include <cstdint>
#include <optional>

#include "plait/engine/columnar/rle_decoder.h"
#include "plait/engine/columnar/rle_encoder.h"

namespace plait::encoding {

class DeltaEncoder {
 public:
  DeltaEncoder() = default;
  explicit DeltaEncoder(std::vector<std::uint8_t>& out) : rle_(out) {}

  void append_value(std::int64_t v) {
    rle_.append_value(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) -
                                                static_cast<std::uint64_t>(abs_)));
    abs_ = v;
  }
  void append_null() { rle_.append_null(); }
  void append(std::optional<std::int64_t> v) {
    if (v) append_value(*v);
    else append_null();
  }
  std::size_t finish() { return rle_.finish(); }
  std::vector<std::uint8_t> take() { return rle_.take(); }

 private:
  RleEncoder<std::int64_t> rle_;
  std::int64_t abs_ = 0;
};

class DeltaDecoder {
 public:
  using Next = RleDecoder<std::int64_t>::Next;

  DeltaDecoder() = default;
  explicit DeltaDecoder(ByteSpan bytes) : rle_(bytes) {}

  Next next() {
    auto r = rle_.next();
    if (!r || !*r || !**r) return r;
    abs_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(abs_) +
                                     static_cast<std::uint64_t>(***r));
    return std::optional<std::optional<std::int64_t>>(abs_);
  }
  bool done() const { return rle_.done(); }
  // The next value when it repeats a difference that is not null, taken as next() would take
  // it; false otherwise, nothing taken. A long column of equal steps reads without decoding.
  // The difference the next repeats_left() values repeat, null or nothing as repeating()
  // answers; last() is the value read last.
  const std::optional<std::int64_t>* repeating() const { return rle_.repeating(); }
  std::uint64_t repeats_left() const { return rle_.repeats_left(); }
  std::int64_t last() const { return abs_; }
  // Takes n <= repeats_left() values of a repeated difference that is not null.
  void pass_repeated(std::uint64_t n) {
    abs_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(abs_) +
                                     n * static_cast<std::uint64_t>(**rle_.repeating()));
    rle_.pass_repeated(n);
  }
  bool next_repeated(std::int64_t& out) {
    const auto* d = rle_.repeating();
    if (!d || !*d) return false;
    rle_.pass_repeated();
    abs_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(abs_) + static_cast<std::uint64_t>(**d));
    out = abs_;
    return true;
  }

 private:
  RleDecoder<std::int64_t> rle_;
  std::int64_t abs_ = 0;
};

}  // namespace plait::encoding
