/*
 * Selects the type at compile time: when <version> defines __cpp_lib_expected the names are plain
 * aliases of the std ones, otherwise the classes below are compiled. There a result is a variant
 * holding the value at index 0 or the error at index 1, and the void form is just an optional
 * error. A function returns either a value or unexpected(e), and both convert implicitly to the
 * result type. The caller tests it first, then reads * or error().
 */
#pragma once
// strata::expected and strata::unexpected: std::expected where the standard library has it,
// else a small stand-in with the same interface for the parts the column storage uses (the
// fuzzing build compiles with a clang whose standard library lacks std::expected).

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>

namespace strata {
using std::expected;
using std::unexpected;
}  // namespace strata

#else
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace strata {

template <class E>
class unexpected {
 public:
  // Explicit, so a bare error value never turns into a failure unnoticed; the return statement has
  // to spell out unexpected.
  explicit unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  const E& error() const& { return e_; }
  E&& error() && { return std::move(e_); }

 private:
  E e_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  // Alternatives are picked by index, not by type, so T and E may be the same type.
  expected()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  // The first two constraints leave copies and moves of expected, and unexpected arguments, to
  // their own constructors; without them this greedy template would win for a non-const lvalue
  // expected.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, unexpected<E>> &&
             std::is_constructible_v<T, U>)
  expected(U&& u) : v_(std::in_place_index<0>, std::forward<U>(u)) {}
  template <class... Args>
  explicit expected(std::in_place_t, Args&&... args) : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  template <class G>
  expected(const unexpected<G>& u) : v_(std::in_place_index<1>, E(u.error())) {}
  template <class G>
  expected(unexpected<G>&& u) : v_(std::in_place_index<1>, E(std::move(u).error())) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  // Reading the side that is not held makes std::get throw std::bad_variant_access, where
  // std::expected::value() throws bad_expected_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return has_value() ? std::get<0>(std::move(v_)) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// expected<void, E>: success carries nothing.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // The empty optional means success, so a default-constructed result is a success.
  expected() = default;
  template <class G>
  expected(const unexpected<G>& u) : e_(E(u.error())) {}
  template <class G>
  expected(unexpected<G>&& u) : e_(E(std::move(u).error())) {}

  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void operator*() const {}
  void value() const {}
  // Call only on a failure: dereferencing the empty optional of a success is undefined.
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }

 private:
  std::optional<E> e_;
};

}  // namespace strata
#endif
