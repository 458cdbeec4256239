/*
 * Inserts and removes each finish in a single descent from the root. An insert splits a full node
 * before stepping into it, and a remove first tops up a child that is at the minimum, so neither
 * has to climb back to repair a parent. The length of each node on the path is adjusted during the
 * same descent, and later lookups depend on those counts. The height changes only at the root,
 * which gains a level when it is full and gives way to its single child when a merge leaves it
 * without elements. Iteration and comparison go through get, one position at a time.
 */
#pragma once
// SequenceTree: an ordered sequence addressed by position, with logarithmic insert, remove and
// lookup. A B-tree of minimum degree 16 whose nodes count the elements of their subtrees, so a
// position is found by summing subtree lengths on the way down. Elements carry no keys.
//
// Callers keep the preconditions: insert at most at len(), remove only below len(). Breaking
// them, or any internal invariant, stops the process through STRATA_CHECK.

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "strata/check.h"

namespace plait {

// Nodes and elements lie by value in vectors, so an insert or remove can move elements other than
// the one it concerns. A pointer from get or get_mut holds only until the next change to the tree.
template <class T>
class SequenceTree {
 public:
  static constexpr std::size_t kMinDegree = 16;
  // The odd maximum makes splits and merges exact: a full node of 31 splits into 15, a separator
  // and 15, and two minimal nodes of 15 join with their separator into 31.
  static constexpr std::size_t kMaxElements = 2 * kMinDegree - 1;  // 31

  SequenceTree() = default;
  // A deep copy: Node's own copy constructor copies its vector of children, and through it the
  // whole subtree.
  SequenceTree(const SequenceTree& other)
      : root_(other.root_ ? std::make_unique<Node>(*other.root_) : nullptr) {}
  SequenceTree& operator=(const SequenceTree& other) {
    if (this != &other) root_ = other.root_ ? std::make_unique<Node>(*other.root_) : nullptr;
    return *this;
  }
  SequenceTree(SequenceTree&&) noexcept = default;
  SequenceTree& operator=(SequenceTree&&) noexcept = default;

  std::size_t len() const { return root_ ? root_->length : 0; }
  // A tree without elements has no root at all, not an empty one; remove drops the root together
  // with the last element to keep this true.
  bool empty() const { return !root_; }

  // The element at pos, or null when pos >= len().
  const T* get(std::size_t pos) const { return root_ ? root_->get(pos) : nullptr; }
  // The cast is sound because this method is not const, so the tree it is called on may be
  // changed. Writing to the element does not disturb the counts, which do not depend on values.
  T* get_mut(std::size_t pos) { return root_ ? const_cast<T*>(root_->get(pos)) : nullptr; }

  // Afterwards x stands at pos and later elements one further on. On an empty tree pos is
  // ignored.
  void insert(std::size_t pos, T x) {
    const std::size_t old_len = len();
    if (!root_) {
      root_ = std::make_unique<Node>();
      root_->elements.push_back(std::move(x));
      root_->length = 1;
      return;
    }
    if (root_->is_full()) {
      auto new_root = std::make_unique<Node>();
      // The new root for a moment holds one child and no elements, a shape only the split below
      // makes valid. Its length is read before the old root is moved away.
      new_root->length = root_->length;
      new_root->children.push_back(std::move(*root_));
      root_ = std::move(new_root);
      root_->split_full_child(0);
      STRATA_CHECK(root_->length == old_len, "root length changed across a split");
      Node* target;
      // A position equal to the left half's length goes to the end of the left half, just before
      // the separator. With 15 elements on the left, position 15 stays there and position 16
      // becomes 0 in the right half.
      if (root_->children[0].length < pos) {
        pos -= root_->children[0].length + 1;
        target = &root_->children[1];
      } else {
        target = &root_->children[0];
      }
      // The descent starts at the target child and so bypasses the root, whose count has to be
      // raised here.
      root_->length += 1;
      target->insert_in_node(pos, std::move(x));
    } else {
      root_->insert_in_node(pos, std::move(x));
    }
    STRATA_CHECK(len() == old_len + 1, "tree length after insert");
  }

  void push(T x) { insert(len(), std::move(x)); }

  // Takes out and returns the element at pos; later elements move one back.
  T remove(std::size_t pos) {
    STRATA_CHECK(root_ != nullptr, "remove from empty tree");
    T x = root_->remove_at(pos);
    // Merging the root's only two children takes its last separator. The merged child then becomes
    // the root, which is how the tree loses a level.
    if (root_->elements.empty()) {
      if (!root_->children.empty()) {
        // The child is moved out to its own allocation first, because assigning root_ destroys the
        // old root and everything still inside it.
        auto child = std::make_unique<Node>(std::move(root_->children[0]));
        root_ = std::move(child);
      } else {
        root_.reset();
      }
    }
    return x;
  }

  // Recounts every node's length and checks the B-tree shape; stops the process on a breach.
  // For tests and debugging.
  void check_invariants() const {
    if (!root_) return;
    STRATA_CHECK(!root_->elements.empty(), "root holds no elements");
    // SIZE_MAX stands for no leaf seen yet; the first leaf reached sets the depth that the others
    // must match.
    std::size_t leaf_depth = SIZE_MAX;
    root_->check(true, 0, leaf_depth);
  }

  // Depth 1 for a single leaf, 0 for an empty tree.
  std::size_t depth() const {
    std::size_t d = 0;
    // Following the first children is enough, since all leaves lie at the same depth.
    for (const Node* n = root_.get(); n; n = n->children.empty() ? nullptr : &n->children[0]) ++d;
    return d;
  }
  // Elements held by the root node itself and the lengths of its children (shape probes).
  std::size_t root_elements() const { return root_ ? root_->elements.size() : 0; }
  std::vector<std::size_t> root_child_lengths() const {
    std::vector<std::size_t> out;
    if (root_)
      for (const auto& c : root_->children) out.push_back(c.length);
    return out;
  }

  // Holds a tree and a position, not a node, so each dereference walks down from the root.
  // Equality looks at the position alone, so compare only iterators of the same tree.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator(const SequenceTree* t, std::size_t pos) : t_(t), pos_(pos) {}
    const T& operator*() const { return *t_->get(pos_); }
    const_iterator& operator++() {
      ++pos_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return pos_ == o.pos_; }

   private:
    const SequenceTree* t_;
    std::size_t pos_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, len()}; }

  // Compares by position, so two trees with the same elements are equal even when their histories
  // gave them different node shapes.
  friend bool operator==(const SequenceTree& a, const SequenceTree& b) {
    if (a.len() != b.len()) return false;
    for (std::size_t i = 0; i < a.len(); ++i)
      if (!(*a.get(i) == *b.get(i))) return false;
    return true;
  }

 private:
  // A leaf has no children; an inner node has one child more than it has elements, and child i
  // comes just before elements[i]. The length counts the node's own elements and those of all its
  // descendants.
  struct Node {
    std::vector<T> elements;
    std::vector<Node> children;
    std::size_t length = 0;

    bool is_full() const { return elements.size() >= kMaxElements; }
    bool is_leaf() const { return children.empty(); }

    // Walks down in a loop, making p relative to the chosen child at each level. With two leaf
    // children of 15, position 15 is the separator, and position 16 becomes 0 in the second child.
    const T* get(std::size_t p) const {
      const Node* n = this;
      for (;;) {
        if (n->is_leaf()) return p < n->elements.size() ? &n->elements[p] : nullptr;
        std::size_t offset = 0;
        bool descended = false;
        for (std::size_t i = 0; i < n->children.size(); ++i) {
          const std::size_t end = offset + n->children[i].length;
          if (end < p) {
            offset = end + 1;
            continue;
          }
          // The position just past a child is its separator. After the last child there is none,
          // so asking for exactly the node's length gives null.
          if (end == p) return i < n->elements.size() ? &n->elements[i] : nullptr;
          p -= offset;
          n = &n->children[i];
          descended = true;
          break;
        }
        if (!descended) return nullptr;
      }
    }

    // Splits the full child i in two and lifts its middle element into this node, which must have
    // room for it. Elements 16 to 30 go to the new right node, element 15 becomes the separator
    // and 0 to 14 stay. This node's length is unchanged because nothing enters or leaves its
    // subtree.
    void split_full_child(std::size_t i) {
      const std::size_t n_len = length;
      Node& c = children[i];
      STRATA_CHECK(c.is_full(), "assertion failed: full_child.is_full()");
      const std::size_t c_old = c.length;
      Node r;
      r.elements.assign(std::make_move_iterator(c.elements.begin() + kMinDegree),
                        std::make_move_iterator(c.elements.end()));
      c.elements.erase(c.elements.begin() + kMinDegree, c.elements.end());
      if (!c.is_leaf()) {
        r.children.assign(std::make_move_iterator(c.children.begin() + kMinDegree),
                          std::make_move_iterator(c.children.end()));
        c.children.erase(c.children.begin() + kMinDegree, c.children.end());
      }
      T sep = std::move(c.elements.back());
      c.elements.pop_back();
      c.length = c.elements.size();
      for (const auto& ch : c.children) c.length += ch.length;
      r.length = r.elements.size();
      for (const auto& ch : r.children) r.length += ch.length;
      STRATA_CHECK(c_old == c.length + 1 + r.length, "lengths across a child split");
      // The insertion may reallocate children and leave c dangling, so c is not used after this
      // point.
      children.insert(children.begin() + i + 1, std::move(r));
      elements.insert(elements.begin() + i, std::move(sep));
      STRATA_CHECK(length == n_len, "node length changed across a child split");
    }

    // The first child whose end is at least p, with its offset.
    std::pair<std::size_t, std::size_t> find_child(std::size_t p) const {
      std::size_t offset = 0;
      for (std::size_t i = 0; i < children.size(); ++i) {
        const std::size_t end = offset + children[i].length;
        // An insert position equal to a child's end is accepted here and appends to that child,
        // whereas get reads the same position as the separator.
        if (end >= p) return {i, offset};
        offset = end + 1;
      }
      STRATA_CHECK(false, "index not found in node");
      return {0, 0};
    }

    // Expects a node with room, because a split one level down adds an element to it. The full
    // child is split before the descent, which keeps that promise for the next level.
    void insert_in_node(std::size_t p, T x) {
      STRATA_CHECK(!is_full(), "assertion failed: !self.is_full()");
      if (is_leaf()) {
        STRATA_CHECK(p <= elements.size(), "insert position beyond a leaf");
        length += 1;
        elements.insert(elements.begin() + p, std::move(x));
        return;
      }
      auto [i, offset] = find_child(p);
      if (children[i].is_full()) {
        split_full_child(i);
        // The split may have put p in the new right half, so both the index and the offset are
        // looked up again.
        std::tie(i, offset) = find_child(p);
      }
      children[i].insert_in_node(p - offset, std::move(x));
      length += 1;
    }

    std::size_t child_offset(std::size_t i) const {
      std::size_t off = 0;
      for (std::size_t j = 0; j < i; ++j) off += children[j].length + 1;
      return off;
    }

    // Each step into a child goes through a node with at least 16 elements, so the child can lose
    // one, or give up a separator to a merge below, and still hold 15.
    T remove_at(std::size_t p) {
      if (is_leaf()) {
        STRATA_CHECK(p < elements.size(), "remove position beyond a leaf");
        length -= 1;
        T x = std::move(elements[p]);
        elements.erase(elements.begin() + p);
        return x;
      }
      std::size_t offset = 0;
      for (std::size_t i = 0; i < children.size(); ++i) {
        const std::size_t end = offset + children[i].length;
        if (end < p) {
          offset = end + 1;
          continue;
        }
        if (end == p) return remove_separator(p, i);
        // Refilling can shift elements between siblings or merge the child into its left
        // neighbour, so both the index and the offset are taken afresh. The position p stays
        // right, since the order of elements in this node's subtree is unchanged.
        const std::size_t j = refill_child(i);
        length -= 1;
        return children[j].remove_at(p - child_offset(j));
      }
      const std::string why = "index not found to remove " + std::to_string(p) + " " +
                              std::to_string(offset) + " " + std::to_string(length) + " " +
                              std::to_string(verify_length());
      STRATA_CHECK(false, why.c_str());
      __builtin_unreachable();
    }

    // A separator cannot simply be erased, as it divides two children. It is replaced by its
    // predecessor or successor, taken from whichever neighbouring child can spare an element, the
    // left one first.
    T remove_separator(std::size_t p, std::size_t i) {
      length -= 1;
      if (children[i].elements.size() >= kMinDegree) {
        T y = children[i].remove_at(p - 1 - child_offset(i));
        return std::exchange(elements[i], std::move(y));
      }
      if (children[i + 1].elements.size() >= kMinDegree) {
        T y = children[i + 1].remove_at(p + 1 - child_offset(i + 1));
        return std::exchange(elements[i], std::move(y));
      }
      // Both neighbours hold 15 elements, so they merge around the separator, which is then
      // removed from inside the merged node.
      T sep = std::move(elements[i]);
      elements.erase(elements.begin() + i);
      Node right = std::move(children[i + 1]);
      children.erase(children.begin() + i + 1);
      children[i].absorb(std::move(sep), std::move(right));
      return children[i].remove_at(p - child_offset(i));
    }

    // Makes sure the child about to be entered has at least 16 elements and returns its index,
    // which is one lower after a merge into the left sibling.
    std::size_t refill_child(std::size_t i) {
      if (children[i].elements.size() >= kMinDegree) return i;
      if (i > 0 && children[i - 1].elements.size() >= kMinDegree) {
        Node& left = children[i - 1];
        Node& c = children[i];
        T moved = std::move(left.elements.back());
        left.elements.pop_back();
        left.length -= 1;
        // Elements rotate through the parent to keep the order: the sibling's last one becomes the
        // separator, and the old separator becomes the child's first. For inner nodes the
        // sibling's last subtree moves along with its whole length.
        T old = std::exchange(elements[i - 1], std::move(moved));
        c.elements.insert(c.elements.begin(), std::move(old));
        c.length += 1;
        if (!left.is_leaf()) {
          Node last = std::move(left.children.back());
          left.children.pop_back();
          left.length -= last.length;
          c.length += last.length;
          c.children.insert(c.children.begin(), std::move(last));
        }
        return i;
      }
      if (i + 1 < children.size() && children[i + 1].elements.size() >= kMinDegree) {
        Node& right = children[i + 1];
        Node& c = children[i];
        STRATA_CHECK(!right.elements.empty(),
                     "assertion failed: !self.children[child_index + 1].elements.is_empty()");
        T moved = std::move(right.elements.front());
        right.elements.erase(right.elements.begin());
        right.length -= 1;
        T old = std::exchange(elements[i], std::move(moved));
        c.elements.push_back(std::move(old));
        c.length += 1;
        if (!right.is_leaf()) {
          Node first = std::move(right.children.front());
          right.children.erase(right.children.begin());
          right.length -= first.length;
          c.length += first.length;
          c.children.push_back(std::move(first));
        }
        return i;
      }
      // Neither sibling can spare an element, so the child merges with one of them, the left one
      // if it exists.
      if (i > 0) {
        T sep = std::move(elements[i - 1]);
        elements.erase(elements.begin() + (i - 1));
        Node c = std::move(children[i]);
        children.erase(children.begin() + i);
        children[i - 1].absorb(std::move(sep), std::move(c));
        return i - 1;
      }
      T sep = std::move(elements[0]);
      elements.erase(elements.begin());
      Node right = std::move(children[1]);
      children.erase(children.begin() + 1);
      children[0].absorb(std::move(sep), std::move(right));
      return 0;
    }

    // Appends the separator and then everything from the right-hand node, so the caller must pass
    // them in that order. The result has to be exactly full, since both nodes held 15 elements.
    void absorb(T sep, Node r) {
      elements.push_back(std::move(sep));
      for (auto& e : r.elements) elements.push_back(std::move(e));
      for (auto& c : r.children) children.push_back(std::move(c));
      length += r.length + 1;
      STRATA_CHECK(is_full(), "assertion failed: self.is_full()");
    }

    std::size_t verify_length() const {
      std::size_t n = elements.size();
      for (const auto& c : children) n += c.verify_length();
      STRATA_CHECK(n == length, "node length differs from its count");
      return n;
    }

    // The root may hold fewer than 15 elements, so the minimum is tested only below it.
    void check(bool is_root, std::size_t depth, std::size_t& leaf_depth) const {
      STRATA_CHECK(elements.size() <= kMaxElements, "node over 31 elements");
      if (!is_root) STRATA_CHECK(elements.size() >= kMinDegree - 1, "node under 15 elements");
      if (is_leaf()) {
        if (leaf_depth == SIZE_MAX) leaf_depth = depth;
        STRATA_CHECK(leaf_depth == depth, "leaves at different depths");
      } else {
        STRATA_CHECK(children.size() == elements.size() + 1, "children count");
        for (const auto& c : children) c.check(false, depth + 1, leaf_depth);
      }
      verify_length();
    }
  };

  std::unique_ptr<Node> root_;
};

}  // namespace plait
