#pragma once
// Run-length decoder of unsigned, signed and string columns over borrowed bytes. next() answers
// the end of the column (nothing), a null (an empty item), a value, or an error; callers stop
// reading a column at its first error. Strings are views of the column bytes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "plait/engine/columnar/raw_decoder.h"

namespace plait::encoding {

template <class T>
class RleDecoder {
 public:
  using Item = std::optional<T>;
  using Next = strata::expected<std::optional<Item>, RawError>;

  RleDecoder() : raw_(ByteSpan{}) {}
  explicit RleDecoder(ByteSpan bytes) : raw_(bytes) {}

  Next next() {
    // Inside a repeat run (most rows of a long column): nothing to decode, no call.
    if (left_ > 0 && !literal_) [[likely]] {
      --left_;
      return std::optional<Item>(last_);
    }
    return next_decoding();
  }
  bool done() const { return left_ == 0 && raw_.done(); }
  // The next item when it repeats the run being read (next() then answers it without
  // decoding a byte); nothing otherwise.
  const Item* repeating() const { return left_ > 0 && !literal_ ? &last_ : nullptr; }
  // How many of the next items repeat the run being read, as repeating() answers them.
  std::uint64_t repeats_left() const { return literal_ ? 0 : left_; }
  // Takes n <= repeats_left() items repeating() answered, as next() would.
  void pass_repeated(std::uint64_t n = 1) { left_ -= n; }

 private:
  Next next_decoding();
  strata::expected<T, RawError> read_value();

  RawDecoder raw_;
  Item last_;
  std::uint64_t left_ = 0;
  bool literal_ = false;
};

extern template class RleDecoder<std::uint64_t>;
extern template class RleDecoder<std::int64_t>;
extern template class RleDecoder<std::string_view>;

}  // namespace plait::encoding
