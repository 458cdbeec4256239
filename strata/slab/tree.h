#pragma once
// SpanTree: the slabs of one column, in order, in a B-tree (minimum degree 16) whose every node
// carries the element count and the combined weight of its subtree. One descent finds the slab
// holding an item position or an accumulated weight; inserting, removing or replacing a slab
// keeps every weight on its path exact.
//
// Generic over the element T and its weight W. W provides: a default (empty) value,
// `static W alloc(const T&)`, `void union_with(const W&)` (associative; joins the weight of the
// items that follow), `W and_(const W&) const`, a `pos` field (items covered) and
// `bool subtract(const W&)` that takes a removed weight out in place when it can and answers
// false when the node's weight must be recomputed instead. A weight whose join depends on the
// order of its sides declares `static constexpr bool kOrdered = true`: the tree then joins its
// weights in item order only, recomputing a node where a commutative weight would take a new
// element's weight in out of order.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "strata/check.h"

namespace strata {

template <class W, class T>
concept SpanWeight = std::default_initializable<W> && std::copyable<W> &&
                     requires(W& w, const W& other, const T& element) {
                       { W::alloc(element) } -> std::same_as<W>;
                       w.union_with(other);
                       { other.and_(other) } -> std::same_as<W>;
                       { w.subtract(other) } -> std::same_as<bool>;
                       { other.pos } -> std::convertible_to<uint64_t>;
                     };

template <class W>
inline constexpr bool kOrderedWeight = [] {
  if constexpr (requires { W::kOrdered; }) return W::kOrdered;
  return false;
}();

inline constexpr size_t kTreeMaxElements = 31;  // 2 * 16 - 1
inline constexpr size_t kTreeMinElements = 15;  // 16 - 1

// Room for one more entry in a node's list of at most `most`: it grows by half, never past
// `most`. Doubling left a long history's nodes holding about twice the room their slabs take
// (a list of 31 grew to 60, and a split kept that room in its left half).
template <class V>
void tree_room_for_one(std::vector<V>& v, size_t most) {
  if (v.size() < v.capacity()) return;
  v.reserve(std::min(most, v.size() + std::max<size_t>(v.size() / 2, 4)));
}

template <class T, class W>
struct TreeNode {
  std::vector<T> elements;
  std::vector<TreeNode> children;  // empty in a leaf; one more than elements otherwise
  uint64_t length = 0;             // elements in the subtree
  W weight{};                      // union of alloc of every element in the subtree

  bool is_leaf() const { return children.empty(); }
  bool is_full() const { return elements.size() >= kTreeMaxElements; }

  // The first child i with p <= e(i); start receives s(i).
  size_t find_child(uint64_t p, uint64_t& start) const {
    uint64_t s = 0;
    for (size_t i = 0; i < children.size(); ++i) {
      uint64_t e = s + children[i].length;
      if (p <= e) {
        start = s;
        return i;
      }
      s = e + 1;
    }
    ::strata::check_failed("index not found in node", __FILE__, __LINE__);
  }

  uint64_t child_start(size_t i) const {
    uint64_t s = 0;
    for (size_t k = 0; k < i; ++k) s += children[k].length + 1;
    return s;
  }

  // Joins the weights of the subtree in item order: child 0, element 0, child 1, ...
  void recompute_weight() {
    W w{};
    for (size_t i = 0; i < elements.size() || i < children.size(); ++i) {
      if (i < children.size()) w.union_with(children[i].weight);
      if (i < elements.size()) w.union_with(W::alloc(elements[i]));
    }
    weight = std::move(w);
  }

  void recompute_length() {
    uint64_t n = elements.size();
    for (const TreeNode& c : children) n += c.length;
    length = n;
  }

  void subtract_weight(const W& removed) {
    if constexpr (kOrderedWeight<W>) {
      recompute_weight();
    } else if (!weight.subtract(removed)) {
      recompute_weight();
    }
  }

  // Recomputes lengths from the elements up and stops the process on a mismatch.
  uint64_t check_length() const {
    uint64_t n = elements.size();
    for (const TreeNode& c : children) n += c.check_length();
    if (n != length) {
      std::ostringstream out;
      out << "node length " << length << " differs from its content " << n << " (elements "
          << elements.size() << ", children " << children.size() << ")";
      ::strata::check_failed(out.str().c_str(), __FILE__, __LINE__);
    }
    return n;
  }

  void insert_non_full(uint64_t p, T x) {
    STRATA_CHECK(!is_full(), "!self.is_full()");
    W added{};
    if constexpr (!kOrderedWeight<W>) added = W::alloc(x);
    if (is_leaf()) {
      STRATA_CHECK(p <= elements.size(), "index not found in node");
      tree_room_for_one(elements, kTreeMaxElements);
      elements.insert(elements.begin() + static_cast<ptrdiff_t>(p), std::move(x));
    } else {
      uint64_t s = 0;
      size_t i = find_child(p, s);
      if (children[i].is_full()) {
        split_child(i);
        i = find_child(p, s);
      }
      children[i].insert_non_full(p - s, std::move(x));
    }
    length += 1;
    if constexpr (kOrderedWeight<W>) {
      recompute_weight();
    } else {
      weight.union_with(added);
    }
  }

  void split_child(size_t i) {
    TreeNode& child = children[i];
    STRATA_CHECK(child.is_full(), "full_child.is_full()");
    const uint64_t old_length = child.length;
    const uint64_t own_length = length;
    TreeNode sibling;
    sibling.elements.assign(std::make_move_iterator(child.elements.begin() + 16),
                            std::make_move_iterator(child.elements.end()));
    child.elements.resize(16);
    T middle = std::move(child.elements[15]);
    child.elements.resize(15);
    child.elements.shrink_to_fit();
    if (!child.is_leaf()) {
      sibling.children.assign(std::make_move_iterator(child.children.begin() + 16),
                              std::make_move_iterator(child.children.end()));
      child.children.resize(16);
      child.children.shrink_to_fit();
    }
    child.recompute_length();
    child.recompute_weight();
    sibling.recompute_length();
    sibling.recompute_weight();
    STRATA_CHECK(child.length + 1 + sibling.length == old_length,
                 "split lengths do not add up to the child's length");
    tree_room_for_one(children, kTreeMaxElements + 1);
    children.insert(children.begin() + static_cast<ptrdiff_t>(i) + 1, std::move(sibling));
    tree_room_for_one(elements, kTreeMaxElements);
    elements.insert(elements.begin() + static_cast<ptrdiff_t>(i), std::move(middle));
    STRATA_CHECK(length == own_length, "split changed the parent's length");
  }

  static void merge_children(TreeNode& left, T separator, TreeNode right) {
    left.length += right.length + 1;
    left.weight.union_with(W::alloc(separator));
    left.weight.union_with(right.weight);
    left.elements.reserve(left.elements.size() + 1 + right.elements.size());
    left.children.reserve(left.children.size() + right.children.size());
    left.elements.push_back(std::move(separator));
    for (T& e : right.elements) left.elements.push_back(std::move(e));
    for (TreeNode& c : right.children) left.children.push_back(std::move(c));
    STRATA_CHECK(left.is_full(), "self.is_full()");
  }

  [[noreturn]] void fail_not_found(uint64_t p) const {
    uint64_t end = 0;
    for (const TreeNode& c : children) end += c.length + 1;
    if (!children.empty()) end -= 1;
    std::ostringstream out;
    out << "index not found to remove " << p << " " << end << " " << length << " "
        << check_length();
    ::strata::check_failed(out.str().c_str(), __FILE__, __LINE__);
  }

  T remove(uint64_t p) {
    if (is_leaf()) {
      STRATA_CHECK(p < elements.size(), "index not found to remove in leaf");
      T y = std::move(elements[p]);
      elements.erase(elements.begin() + static_cast<ptrdiff_t>(p));
      length -= 1;
      subtract_weight(W::alloc(y));
      return y;
    }
    if (p >= length) fail_not_found(p);
    uint64_t s = 0;
    size_t i = find_child(p, s);
    uint64_t e = s + children[i].length;
    if (p < e) return remove_from_child(p, i);
    // The element between child i and child i + 1.
    T y;
    if (children[i].elements.size() > kTreeMinElements) {
      T predecessor = children[i].remove(children[i].length - 1);
      y = std::exchange(elements[i], std::move(predecessor));
    } else if (children[i + 1].elements.size() > kTreeMinElements) {
      T successor = children[i + 1].remove(0);
      y = std::exchange(elements[i], std::move(successor));
    } else {
      T separator = std::move(elements[i]);
      elements.erase(elements.begin() + static_cast<ptrdiff_t>(i));
      TreeNode right = std::move(children[i + 1]);
      children.erase(children.begin() + static_cast<ptrdiff_t>(i) + 1);
      merge_children(children[i], std::move(separator), std::move(right));
      y = children[i].remove(p - s);
    }
    length -= 1;
    subtract_weight(W::alloc(y));
    return y;
  }

  T remove_from_child(uint64_t p, size_t i) {
    if (children[i].elements.size() <= kTreeMinElements) {
      if (i > 0 && children[i - 1].elements.size() > kTreeMinElements) {
        borrow_from_left(i);
      } else if (i + 1 < children.size() &&
                 children[i + 1].elements.size() > kTreeMinElements) {
        borrow_from_right(i);
      } else if (i > 0) {
        T separator = std::move(elements[i - 1]);
        elements.erase(elements.begin() + static_cast<ptrdiff_t>(i) - 1);
        TreeNode right = std::move(children[i]);
        children.erase(children.begin() + static_cast<ptrdiff_t>(i));
        merge_children(children[i - 1], std::move(separator), std::move(right));
        i -= 1;
      } else {
        T separator = std::move(elements[0]);
        elements.erase(elements.begin());
        TreeNode right = std::move(children[1]);
        children.erase(children.begin() + 1);
        merge_children(children[0], std::move(separator), std::move(right));
      }
    }
    T y = children[i].remove(p - child_start(i));
    length -= 1;
    subtract_weight(W::alloc(y));
    return y;
  }

  void borrow_from_left(size_t i) {
    TreeNode& left = children[i - 1];
    TreeNode& child = children[i];
    T last = std::move(left.elements.back());
    left.elements.pop_back();
    left.length -= 1;
    left.subtract_weight(W::alloc(last));
    T old = std::exchange(elements[i - 1], std::move(last));
    W old_weight = W::alloc(old);
    tree_room_for_one(child.elements, kTreeMaxElements);
    child.elements.insert(child.elements.begin(), std::move(old));
    child.length += 1;
    child.weight.union_with(old_weight);
    if (!left.is_leaf()) {
      TreeNode moved = std::move(left.children.back());
      left.children.pop_back();
      left.length -= moved.length;
      left.subtract_weight(moved.weight);
      child.length += moved.length;
      child.weight.union_with(moved.weight);
      tree_room_for_one(child.children, kTreeMaxElements + 1);
      child.children.insert(child.children.begin(), std::move(moved));
    }
    // The child gained items at its front.
    if constexpr (kOrderedWeight<W>) child.recompute_weight();
  }

  void borrow_from_right(size_t i) {
    TreeNode& right = children[i + 1];
    TreeNode& child = children[i];
    T first = std::move(right.elements.front());
    right.elements.erase(right.elements.begin());
    right.length -= 1;
    right.subtract_weight(W::alloc(first));
    T old = std::exchange(elements[i], std::move(first));
    W old_weight = W::alloc(old);
    tree_room_for_one(child.elements, kTreeMaxElements);
    child.elements.push_back(std::move(old));
    child.length += 1;
    child.weight.union_with(old_weight);
    if (!right.is_leaf()) {
      TreeNode moved = std::move(right.children.front());
      right.children.erase(right.children.begin());
      right.length -= moved.length;
      right.subtract_weight(moved.weight);
      child.length += moved.length;
      child.weight.union_with(moved.weight);
      tree_room_for_one(child.children, kTreeMaxElements + 1);
      child.children.push_back(std::move(moved));
    }
    STRATA_CHECK(!children[i + 1].elements.empty(),
                 "!self.children[child_index + 1].elements.is_empty()");
  }

  T replace(uint64_t p, T x) {
    if constexpr (kOrderedWeight<W>) return replace_and_recompute(p, std::move(x));
    W added = W::alloc(x);
    T y;
    if (is_leaf()) {
      STRATA_CHECK(p < elements.size(), "index not found to replace in leaf");
      weight.union_with(added);
      y = std::exchange(elements[p], std::move(x));
    } else {
      if (p >= length) fail_not_found(p);
      uint64_t s = 0;
      size_t i = find_child(p, s);
      weight.union_with(added);
      if (p == s + children[i].length) {
        y = std::exchange(elements[i], std::move(x));
      } else {
        y = children[i].replace(p - s, std::move(x));
      }
    }
    if constexpr (requires(W w) { w.subtract_replaced(w, w); }) {
      if (!weight.subtract_replaced(W::alloc(y), added)) recompute_weight();
    } else {
      subtract_weight(W::alloc(y));
    }
    return y;
  }

  // An ordered weight's replace: the slab goes in, then each node on the way is recomputed.
  T replace_and_recompute(uint64_t p, T x) {
    T y;
    if (is_leaf()) {
      STRATA_CHECK(p < elements.size(), "index not found to replace in leaf");
      y = std::exchange(elements[p], std::move(x));
    } else {
      if (p >= length) fail_not_found(p);
      uint64_t s = 0;
      size_t i = find_child(p, s);
      if (p == s + children[i].length) {
        y = std::exchange(elements[i], std::move(x));
      } else {
        y = children[i].replace_and_recompute(p - s, std::move(x));
      }
    }
    recompute_weight();
    return y;
  }

  // The weight of the subtree without its last element, joined in item order.
  W weight_before_last() const {
    W w{};
    if (is_leaf()) {
      STRATA_CHECK(!elements.empty(), "explicit panic");
      for (size_t k = 0; k + 1 < elements.size(); ++k) w.union_with(W::alloc(elements[k]));
      return w;
    }
    for (size_t k = 0; k + 1 < children.size(); ++k) {
      w.union_with(children[k].weight);
      w.union_with(W::alloc(elements[k]));
    }
    w.union_with(children.back().weight_before_last());
    return w;
  }
};

// A slab found by a lookup: the slab, its element index and the weight of every slab before it
// (see add_passed).
template <class T, class W>
struct FoundSlab {
  const T* slab = nullptr;
  uint64_t index = 0;
  W weight{};
};

template <class T, class W>
class SpanTree;

// Adds the weight of a slab (or subtree) passed on the way to another to the weight before that
// one: a weight that can keep its counts alone does. No reader of the weight before a slab reads
// its bounds, and joining them costs a third of every descent.
template <class W>
void add_passed(W& before, const W& passed) {
  if constexpr (requires(W& a, const W& b) { a.add_counts(b); }) {
    before.add_counts(passed);
  } else {
    before.union_with(passed);
  }
}

// In-order iterator over the slabs of a tree; each step is one descent from the root.
template <class T, class W>
struct SpanTreeIter {
  const SpanTree<T, W>* inner = nullptr;
  uint64_t index = 0;  // element index of the next slab
  W weight{};          // weight of the slabs before index (see add_passed)

  const T* next() {
    if (inner == nullptr) return nullptr;
    const T* slab = inner->get(index);
    if (slab == nullptr) return nullptr;
    index += 1;
    add_passed(weight, W::alloc(*slab));
    return slab;
  }

  // The slab after the next one, without moving.
  const T* peek_after() const {
    return inner == nullptr ? nullptr : inner->get(index + 1);
  }

  // An iterator standing just after a found slab.
  static SpanTreeIter advance(const FoundSlab<T, W>& found, const SpanTree<T, W>& tree) {
    W after = found.weight;
    add_passed(after, W::alloc(*found.slab));
    return SpanTreeIter{&tree, found.index + 1, after};
  }
};

// An in-order walk that passes over whole subtrees whose weight rules out a hit.
template <class T, class W>
class SpanTreeWalker {
 public:
  enum class Filter { overlapping, containing, all };

  SpanTreeWalker(const SpanTree<T, W>& tree, Filter filter, uint64_t lo, uint64_t hi)
      : filter_(filter), lo_(lo), hi_(hi) {
    if (tree.root_node()) stack_.push_back(Frame{&*tree.root_node(), 0, 0, W{}});
  }

  // The next slab (in order) that passes the filter, with the weight of all slabs before it.
  std::optional<FoundSlab<T, W>> next() {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const TreeNode<T, W>& node = *frame.node;
      const bool inner = !node.is_leaf();
      const size_t steps = inner ? 2 * node.elements.size() + 1 : node.elements.size();
      if (frame.step >= steps) {
        stack_.pop_back();
        continue;
      }
      const size_t j = frame.step++;
      if (inner && j % 2 == 0) {
        const TreeNode<T, W>& child = node.children[j / 2];
        Frame entered{&child, 0, frame.index, frame.weight};
        frame.index += child.length;
        frame.weight.union_with(child.weight);
        if (passes(child.weight)) stack_.push_back(std::move(entered));
        continue;
      }
      const T& element = node.elements[inner ? j / 2 : j];
      W own = W::alloc(element);
      FoundSlab<T, W> found{&element, frame.index, frame.weight};
      frame.index += 1;
      frame.weight.union_with(own);
      if (passes(own)) return found;
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    const TreeNode<T, W>* node;
    size_t step;
    uint64_t index;
    W weight;
  };

  bool passes(const W& w) const {
    switch (filter_) {
      case Filter::overlapping:
        return w.min <= hi_ && w.max >= lo_;
      case Filter::containing:
        return w.min != 0 && w.min <= lo_ && lo_ <= w.max;
      case Filter::all:
        return true;
    }
    return true;
  }

  std::vector<Frame> stack_;
  Filter filter_;
  uint64_t lo_;
  uint64_t hi_;
};

template <class T, class W>
class SpanTree {
  static_assert(SpanWeight<W, T>);

 public:
  using Node = TreeNode<T, W>;
  using Found = FoundSlab<T, W>;
  using Iter = SpanTreeIter<T, W>;
  using Walker = SpanTreeWalker<T, W>;

  // An empty tree (no root). Columns never hold one; use from_slabs.
  SpanTree() = default;

  // A tree holding one slab.
  explicit SpanTree(T slab) { insert(0, std::move(slab)); }

  // A tree holding the slabs in order; one empty slab when there are none.
  static SpanTree from_slabs(std::vector<T> slabs) {
    SpanTree tree;
    for (T& slab : slabs) tree.push(std::move(slab));
    if (tree.len() == 0) tree.push(T{});
    return tree;
  }

  template <class Range>
  static SpanTree from_iter(Range&& slabs) {
    SpanTree tree;
    for (auto&& slab : slabs) tree.push(T(std::forward<decltype(slab)>(slab)));
    if (tree.len() == 0) tree.push(T{});
    return tree;
  }

  uint64_t len() const { return root_ ? root_->length : 0; }
  bool is_empty() const { return len() == 0; }
  W weight() const { return root_ ? root_->weight : W{}; }
  const std::optional<Node>& root_node() const { return root_; }

  void push(T slab) { insert(len(), std::move(slab)); }

  // Puts slab at index n (n <= len); later slabs move one place back.
  void insert(uint64_t n, T slab) {
    finger_.valid = false;
    const uint64_t old_length = len();
    if (!root_) {
      Node leaf;
      leaf.weight = W::alloc(slab);
      leaf.elements.push_back(std::move(slab));
      leaf.length = 1;
      root_ = std::move(leaf);
    } else if (root_->is_full()) {
      Node grown;
      grown.length = root_->length;
      grown.weight = root_->weight;
      grown.children.push_back(std::move(*root_));
      grown.split_child(0);
      STRATA_CHECK(grown.length == old_length, "root split changed the length");
      const uint64_t left = grown.children[0].length;
      grown.length += 1;
      if constexpr (!kOrderedWeight<W>) grown.weight.union_with(W::alloc(slab));
      if (n <= left) {
        grown.children[0].insert_non_full(n, std::move(slab));
      } else {
        grown.children[1].insert_non_full(n - left - 1, std::move(slab));
      }
      if constexpr (kOrderedWeight<W>) grown.recompute_weight();
      root_ = std::move(grown);
    } else {
      root_->insert_non_full(n, std::move(slab));
    }
    STRATA_CHECK(len() == old_length + 1, "insertion did not grow the tree by one");
  }

  // Removes and returns the slab at index n (n < len).
  T remove(uint64_t n) {
    finger_.valid = false;
    STRATA_CHECK(root_.has_value(), "remove from empty tree");
    T removed = root_->remove(n);
    if (root_->elements.empty()) {
      if (!root_->children.empty()) {
        Node only = std::move(root_->children[0]);
        root_ = std::move(only);
      } else {
        root_.reset();
      }
    }
    return removed;
  }

  // Puts slab in place of the one at index n and returns the old one.
  T replace(uint64_t n, T slab) {
    finger_.valid = false;
    STRATA_CHECK(root_.has_value(), "remove from empty tree");
    return root_->replace(n, std::move(slab));
  }

  // Replaces the slabs start..end (end clamped to len) by the new slabs, in order.
  void splice(uint64_t start, uint64_t end, std::vector<T> slabs) {
    if (end > len()) end = len();
    STRATA_CHECK(start <= end, "splice start beyond its end");
    uint64_t q = start;
    auto next = slabs.begin();
    for (uint64_t k = start; k < end; ++k) {
      if (next != slabs.end()) {
        replace(q, std::move(*next));
        ++next;
        ++q;
      } else {
        remove(q);
      }
    }
    for (; next != slabs.end(); ++next) insert(q++, std::move(*next));
  }

  // The slab holding item position n; the last slab when n is at or past the item count.
  Found find_pos(uint64_t n) const {
    return find_by(n, [](const W& w) -> uint64_t { return w.pos; });
  }

  // A slab found for an edit in place, with the nodes above it (root first).
  struct EditPos {
    T* slab = nullptr;
    uint64_t index = 0;
    uint64_t pos = 0;  // items before it
    uint64_t acc = 0;  // their accumulated weight (0 for a weight without one)
    std::array<Node*, 32> path{};
    size_t depth = 0;
  };

  // As find_pos, for an edit in place of the slab found (nothing else in the tree may change
  // before grown() is called). The descent reads only counts and accumulated weights, never a
  // slab's whole weight.
  const EditPos& find_pos_for_edit(uint64_t n) {
    STRATA_CHECK(root_.has_value() && root_->length > 0, "!self.is_empty()");
    // Edits come in streaks at one place (a word typed, a run deleted): the slab of the last
    // edit answers again without a descent while it still holds n.
    if (finger_.valid) {
      const EditPos& f = finger_.at;
      if (n >= f.pos && (n < f.pos + f.slab->len() || f.index + 1 == root_->length)) return f;
    }
    finger_.at = descend_for_edit(n);
    finger_.valid = true;
    return finger_.at;
  }

  // After an edit in place of the slab at `at` that only added to its weight (items, weight,
  // wider bounds): every node above it gains the same. For an ordered weight `added` must join
  // the same on either side (a count of items only).
  void grown(const EditPos& at, const W& added) {
    reweigh(at, [&](W& w) { w.union_with(added); });
  }

  // After any other edit in place of the slab at `at` that keeps its count: f brings the
  // weight of every node above it up to date.
  template <class F>
  void reweigh(const EditPos& at, F f) {
    for (size_t d = 0; d < at.depth; ++d) f(at.path[d]->weight);
  }

 private:
  // The last slab found for an edit. An edit in place of that slab keeps it right (the slabs
  // before it stay as they are); any other change of the tree, and a copy or move of it (the
  // path points into this tree's nodes), drops it.
  struct Finger {
    EditPos at;
    bool valid = false;
    Finger() = default;
    Finger(const Finger&) {}
    Finger& operator=(const Finger&) {
      valid = false;
      return *this;
    }
  };

  EditPos descend_for_edit(uint64_t n) {
    constexpr bool kAcc = requires(W w) { w.acc; };
    EditPos at;
    Node* node = &*root_;
    while (true) {
      STRATA_CHECK(at.depth < at.path.size(), "span tree deeper than its path");
      at.path[at.depth++] = node;
      bool descended = false;
      const size_t count = std::max(node->elements.size(), node->children.size());
      for (size_t i = 0; i < count && !descended; ++i) {
        if (i < node->children.size()) {
          Node& child = node->children[i];
          if (n < at.pos + child.weight.pos) {
            node = &child;
            descended = true;
            break;
          }
          at.pos += child.weight.pos;
          if constexpr (kAcc) at.acc += child.weight.acc;
          at.index += child.length;
        }
        if (i < node->elements.size()) {
          T& e = node->elements[i];
          if (n < at.pos + e.len()) {
            at.slab = &e;
            return at;
          }
          at.pos += e.len();
          if constexpr (kAcc) at.acc += e.acc();
          at.index += 1;
        }
      }
      if (!descended) break;
    }
    // At or past the end: the last slab, down the right edge.
    at.depth = 0;
    Node* edge = &*root_;
    while (true) {
      at.path[at.depth++] = edge;
      if (edge->is_leaf()) break;
      edge = &edge->children.back();
    }
    at.slab = &edge->elements.back();
    at.index = len() - 1;
    at.pos = root_->weight.pos - at.slab->len();
    if constexpr (kAcc) at.acc = root_->weight.acc - at.slab->acc();
    return at;
  }

  Finger finger_;

 public:

  // The slab in which the accumulated weight passes n; the last slab at or past the total.
  Found find_acc(uint64_t n) const {
    return find_by(n, [](const W& w) -> uint64_t { return w.acc; });
  }

  // The slab at element index m with the weight of every slab before it, or nothing.
  std::optional<Found> get_with_weight(uint64_t m) const {
    if (!root_) return std::nullopt;
    const Node* node = &*root_;
    W running{};
    uint64_t first = 0;
    while (true) {
      if (node->is_leaf()) {
        if (m < first || m - first >= node->elements.size()) return std::nullopt;
        for (uint64_t k = 0; k < m - first; ++k) running.union_with(W::alloc(node->elements[k]));
        return Found{&node->elements[m - first], m, running};
      }
      bool descended = false;
      for (size_t i = 0; i < node->children.size(); ++i) {
        const Node& child = node->children[i];
        if (m < first + child.length) {
          node = &child;
          descended = true;
          break;
        }
        running.union_with(child.weight);
        if (i < node->elements.size()) {
          if (m == first + child.length) return Found{&node->elements[i], m, running};
          running.union_with(W::alloc(node->elements[i]));
          first += child.length + 1;
        }
      }
      if (!descended) return std::nullopt;
    }
  }

  // The slab at element index m, or null.
  const T* get(uint64_t m) const {
    if (!root_) return nullptr;
    const Node* node = &*root_;
    uint64_t p = m;
    while (true) {
      if (node->is_leaf()) return p < node->elements.size() ? &node->elements[p] : nullptr;
      bool descended = false;
      for (size_t i = 0; i < node->children.size(); ++i) {
        const uint64_t end = node->children[i].length;
        if (p < end) {
          node = &node->children[i];
          descended = true;
          break;
        }
        if (p == end) return i < node->elements.size() ? &node->elements[i] : nullptr;
        p -= end + 1;
      }
      if (!descended) return nullptr;
    }
  }

  Iter iter() const { return Iter{this, 0, W{}}; }

  // Walks the slabs whose aggregate bounds meet the closed range lo..hi.
  Walker walk_overlapping(uint64_t lo, uint64_t hi) const {
    return Walker(*this, Walker::Filter::overlapping, lo, hi);
  }

  // Walks the slabs whose aggregate bounds contain v (never any for v = 0).
  Walker walk_containing(uint32_t v) const {
    return Walker(*this, Walker::Filter::containing, v, v);
  }

  // Walks every slab.
  Walker walk_all() const { return Walker(*this, Walker::Filter::all, 0, 0); }

 private:
  template <class Measure>
  Found find_by(uint64_t n, Measure measure) const {
    STRATA_CHECK(root_.has_value() && root_->length > 0, "!self.is_empty()");
    const Node* node = &*root_;
    W running{};
    uint64_t index = 0;
    while (true) {
      bool descended = false;
      const size_t count = std::max(node->elements.size(), node->children.size());
      for (size_t i = 0; i < count && !descended; ++i) {
        if (i < node->children.size()) {
          const Node& child = node->children[i];
          if (n < measure(running) + measure(child.weight)) {
            node = &child;
            descended = true;
            break;
          }
          add_passed(running, child.weight);
          index += child.length;
        }
        if (i < node->elements.size()) {
          W own = W::alloc(node->elements[i]);
          if (n < measure(running) + measure(own)) return Found{&node->elements[i], index, running};
          add_passed(running, own);
          index += 1;
        }
      }
      if (!descended) break;
    }
    // At or past the end: the last slab.
    const Node* last = &*root_;
    while (!last->is_leaf()) last = &last->children.back();
    STRATA_CHECK(!last->elements.empty(), "!self.is_empty()");
    return Found{&last->elements.back(), len() - 1, root_->weight_before_last()};
  }

  std::optional<Node> root_;
};

}  // namespace strata
