#pragma once
// Box: one owned value on the heap with value semantics (copies deep, compares by content), so
// the hydrated types can hold themselves. The members that need T whole are defined below
// the class, so a Box of a type still being declared can sit inside that type's parts.

#include <memory>

namespace plait::hydrate {

template <class T>
class Box {
 public:
  Box();
  Box(T v);
  Box(const Box& o);
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o);
  Box& operator=(Box&&) noexcept = default;
  ~Box();

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

template <class T>
Box<T>::Box() : p_(std::make_unique<T>()) {}

template <class T>
Box<T>::Box(T v) : p_(std::make_unique<T>(std::move(v))) {}

template <class T>
Box<T>::Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}

template <class T>
Box<T>& Box<T>::operator=(const Box& o) {
  if (this != &o) p_ = std::make_unique<T>(*o.p_);
  return *this;
}

template <class T>
Box<T>::~Box() = default;

}  // namespace plait::hydrate
