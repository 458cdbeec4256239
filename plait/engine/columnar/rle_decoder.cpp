/*
 * Decodes run-length data one item at a time. A run opens with a signed count: positive for one
 * repeated value, negative for that many literal values, zero for nulls whose number follows
 * unsigned. next_decoding() reads this header together with the run's first item, and left_,
 * literal_ and last_ carry the remainder to later calls.
 */
#include "plait/engine/columnar/rle_decoder.h"

#include <limits>

namespace plait::encoding {

template <class T>
strata::expected<T, RawError> RleDecoder<T>::read_value() {
  if constexpr (std::is_same_v<T, std::uint64_t>) return raw_.read_uint();
  else if constexpr (std::is_same_v<T, std::int64_t>) return raw_.read_int();
  else return raw_.read_str();
}

template <class T>
typename RleDecoder<T>::Next RleDecoder<T>::next_decoding() {
  if (left_ > 0) {
    --left_;
    if (!literal_) return std::optional<Item>(last_);
    auto v = read_value();
    if (!v) return strata::unexpected(v.error());
    last_ = *v;
    return std::optional<Item>(last_);
  }
  while (!raw_.done()) {
    const std::size_t before = raw_.offset();
    auto count = raw_.read_int();
    if (!count) return strata::unexpected(count.error());
    if (raw_.offset() == before) return strata::unexpected(RawError::buffer_size_did_not_change());
    const std::int64_t c = *count;
    if (c > 0) {
      auto v = read_value();
      if (!v) return strata::unexpected(v.error());
      last_ = *v;
      literal_ = false;
      // The first item is answered now, so a count of 3 leaves 2.
      left_ = static_cast<std::uint64_t>(c) - 1;
      return std::optional<Item>(last_);
    }
    if (c < 0) {
      // -c of the smallest count has no signed form.
      if (c == std::numeric_limits<std::int64_t>::min())
        return strata::unexpected(RawError(DecodeError::from_int()));
      auto v = read_value();
      if (!v) return strata::unexpected(v.error());
      last_ = *v;
      literal_ = true;
      left_ = static_cast<std::uint64_t>(-c) - 1;
      return std::optional<Item>(last_);
    }
    auto n = raw_.read_uint();
    if (!n) return strata::unexpected(n.error());
    // With last_ empty, a null run acts as a repeat run of nulls, which next() and repeating()
    // serve without a special case.
    last_.reset();
    literal_ = false;
    // An empty null run yields no item, so the next header is read; subtracting 1 below would
    // wrap.
    if (*n == 0) continue;
    left_ = *n - 1;
    return std::optional<Item>(Item());
  }
  return std::optional<Item>();
}

template class RleDecoder<std::uint64_t>;
template class RleDecoder<std::int64_t>;
template class RleDecoder<std::string_view>;

}  // namespace plait::encoding
