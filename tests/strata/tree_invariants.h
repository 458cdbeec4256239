#pragma once
// Checks of a span tree's structure for the strata tests: node fill, room no larger than a
// full node, exact lengths and weights, leaves at one depth.

#include <gtest/gtest.h>

#include <vector>

#include "strata/slab/tree.h"

namespace strata::test {

template <class T, class W>
void check_tree_node(const TreeNode<T, W>& node, bool is_root, int depth, int& leaf_depth,
                     std::vector<const T*>& out) {
  ASSERT_LE(node.elements.size(), kTreeMaxElements);
  ASSERT_LE(node.elements.capacity(), kTreeMaxElements) << "a node's list grew past a full node";
  ASSERT_LE(node.children.capacity(), kTreeMaxElements + 1) << "a node's children grew past a full node";
  if (!is_root) {
    ASSERT_GE(node.elements.size(), kTreeMinElements);
  }
  if (node.is_leaf()) {
    if (leaf_depth < 0) leaf_depth = depth;
    ASSERT_EQ(leaf_depth, depth) << "leaves at different depths";
  } else {
    ASSERT_EQ(node.children.size(), node.elements.size() + 1);
  }
  std::vector<const T*> mine;
  for (size_t i = 0; i < node.elements.size() || i < node.children.size(); ++i) {
    if (i < node.children.size()) {
      ASSERT_NO_FATAL_FAILURE(
          check_tree_node(node.children[i], false, depth + 1, leaf_depth, mine));
    }
    if (i < node.elements.size()) mine.push_back(&node.elements[i]);
  }
  ASSERT_EQ(node.length, mine.size());
  W w{};
  for (const T* e : mine) w.union_with(W::alloc(*e));
  ASSERT_TRUE(node.weight == w) << "node weight is not the union of its slabs";
  out.insert(out.end(), mine.begin(), mine.end());
}

// Checks the whole tree and answers its elements in order.
template <class T, class W>
std::vector<const T*> check_tree(const SpanTree<T, W>& tree) {
  std::vector<const T*> seen;
  int leaf_depth = -1;
  if (tree.root_node()) check_tree_node(*tree.root_node(), true, 0, leaf_depth, seen);
  return seen;
}

}  // namespace strata::test
