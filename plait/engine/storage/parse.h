#pragma once
// The input of every storage parser and the shape of a parse step's result. A step answers the
// advanced input with its value, Incomplete with the number of further bytes needed, or an
// error of the parser's own type; a failed step never advances the caller's input.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "strata/expected.h"

namespace plait::parse {

class Input {
 public:
  Input() = default;
  explicit Input(std::span<const std::uint8_t> whole)
      : bytes_(whole), position_(0), original_len_(whole.size()) {}

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t position() const { return position_; }
  std::size_t original_len() const { return original_len_; }
  std::size_t remaining() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // The input after n bytes (n at most the bytes left).
  Input skip(std::size_t n) const {
    Input r = *this;
    r.bytes_ = bytes_.subspan(n);
    r.position_ += n;
    return r;
  }
  // The next n bytes as an input of their own, positioned where they lie.
  Input take(std::size_t n) const {
    Input r = *this;
    r.bytes_ = bytes_.first(n);
    return r;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::size_t original_len_ = 0;
};

struct Needed {
  std::size_t bytes;
  friend bool operator==(const Needed&, const Needed&) = default;
};

// Incomplete (with the bytes needed) or an error of the parser's type.
template <class E>
struct Failure {
  std::variant<Needed, E> what;

  static Failure incomplete(std::size_t n) { return Failure{Needed{n}}; }
  static Failure error(E e) { return Failure{std::move(e)}; }
  bool is_incomplete() const { return what.index() == 0; }
  std::size_t needed() const { return std::get<0>(what).bytes; }
  const E& err() const { return std::get<1>(what); }

  // The same failure with the error wrapped into another parser's error type.
  template <class F, class Wrap>
  Failure<F> map(Wrap wrap) const {
    if (is_incomplete()) return Failure<F>::incomplete(needed());
    return Failure<F>::error(wrap(err()));
  }
};

template <class T>
struct Parsed {
  Input rest;
  T value;
};

template <class T, class E>
using ParseResult = strata::expected<Parsed<T>, Failure<E>>;

template <class E>
strata::unexpected<Failure<E>> incomplete(std::size_t n) {
  return strata::unexpected(Failure<E>::incomplete(n));
}
template <class E>
strata::unexpected<Failure<E>> fail(E e) {
  return strata::unexpected(Failure<E>::error(std::move(e)));
}

// Re-types a failed step for a caller with another error type.
template <class F, class T, class E, class Wrap>
strata::unexpected<Failure<F>> lift(const ParseResult<T, E>& r, Wrap wrap) {
  return strata::unexpected(r.error().template map<F>(wrap));
}

}  // namespace plait::parse
