#pragma once
// Path: an object's place below the root, root first, as (container, property) steps. Paths of
// objects nested in one another share their common steps: patches of a deep document hold one
// node per object between them, not one per object per level.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "plait/engine/ex_id.h"
#include "plait/engine/prop.h"

namespace plait::patches {

class Path {
 public:
  using Step = std::pair<ExId, Prop>;

  Path() = default;
  Path(std::initializer_list<Step> steps);
  Path(const Path&) = default;
  Path(Path&&) noexcept = default;
  Path& operator=(const Path& o);
  Path& operator=(Path&& o) noexcept;
  ~Path();

  std::size_t size() const { return last_ ? last_->depth : 0; }
  bool empty() const { return !last_; }
  // The step into the object itself.
  const Step& back() const { return last_->step; }
  // The i-th step from the root; walks up from the end.
  const Step& operator[](std::size_t i) const;
  // The path one step shorter, sharing its steps; empty for the root.
  Path up() const;
  // Names the steps: equal for a path and its copies, distinct while both are alive otherwise.
  const void* identity() const { return last_.get(); }
  // Goes one step further down; the steps so far are shared, not copied.
  void push_back(Step step);
  Path child(Step step) const;
  // The steps, root first.
  std::vector<std::reference_wrapper<const Step>> steps() const;

  // Iteration, root first, over steps gathered when it begins.
  class Iterator {
   public:
    using value_type = Step;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(std::shared_ptr<const std::vector<std::reference_wrapper<const Step>>> steps, std::size_t i)
        : steps_(std::move(steps)), i_(i) {}
    const Step& operator*() const { return (*steps_)[i_]; }
    const Step* operator->() const { return &(*steps_)[i_].get(); }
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
    std::shared_ptr<const std::vector<std::reference_wrapper<const Step>>> steps_;
    std::size_t i_ = 0;
  };
  Iterator begin() const;
  Iterator end() const { return Iterator(nullptr, size()); }

  friend bool operator==(const Path& a, const Path& b);

 private:
  struct Node {
    std::shared_ptr<Node> up;
    Step step;
    std::size_t depth = 0;
  };
  // Frees the nodes only this path holds, one after the other.
  void release();

  std::shared_ptr<Node> last_;
};

}  // namespace plait::patches
