#pragma once
// PatchPath: where a patch applies, as the steps from the root to the object, root first.
// Paths of objects nested in one another share their common steps, so the patches of a deep
// document hold one step per object between them, not one per object per level. A copy shares
// the steps too. Reading step i climbs at most about 2 log2(size) links; equality stops where two
// paths share their steps.

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "plait/path_element.h"

namespace inkslate::plait {

class PatchPath {
 public:
  PatchPath() = default;
  PatchPath(std::initializer_list<PathElement> steps);
  explicit PatchPath(const std::vector<PathElement>& steps);
  PatchPath(const PatchPath&) = default;
  PatchPath(PatchPath&&) noexcept = default;
  PatchPath& operator=(const PatchPath& o);
  PatchPath& operator=(PatchPath&& o) noexcept;
  ~PatchPath();

  std::size_t size() const { return last_ ? last_->depth : 0; }
  bool empty() const { return !last_; }
  // The i-th step from the root (i < size()).
  const PathElement& operator[](std::size_t i) const;
  const PathElement& front() const { return (*this)[0]; }
  // The step into the object itself.
  const PathElement& back() const { return last_->step; }
  // This path one step further down, sharing this path's steps.
  PatchPath child(PathElement step) const;
  std::vector<PathElement> toVector() const;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PathElement;
    using difference_type = std::ptrdiff_t;
    using pointer = const PathElement*;
    using reference = const PathElement&;
    Iterator() = default;
    Iterator(const PatchPath* path, std::size_t i) : path_(path), i_(i) {}
    reference operator*() const { return (*path_)[i_]; }
    pointer operator->() const { return &(*path_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const PatchPath* path_ = nullptr;
    std::size_t i_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  friend bool operator==(const PatchPath& a, const PatchPath& b);
  friend bool operator==(const PatchPath& a, const std::vector<PathElement>& b);

 private:
  struct Node {
    Node(std::shared_ptr<const Node> up, PathElement step);
    ~Node();
    // Mutable only so that releasing a chain can unlink it without recursing.
    mutable std::shared_ptr<const Node> up;
    // An ancestor further up (null at the top), chosen so that any ancestor is reached in
    // logarithmically many jumps and steps; kept alive through `up`.
    const Node* jump = nullptr;
    std::size_t depth = 0;  // steps from the root, this one included
    PathElement step;
  };
  void push_back(PathElement step);
  // Drops this path's hold on its steps without recursing down a long chain.
  void release();
  static void release(std::shared_ptr<const Node>& node);

  std::shared_ptr<const Node> last_;
};

}  // namespace inkslate::plait
