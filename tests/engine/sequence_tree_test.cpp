/*
 * Checks a tree-shaped sequence by its contents and by its node layout. The small cases fill one
 * leaf to its 31-element limit, split it, and then edit around the single separator left in the
 * root, reading back the child lengths to see which node changed. The larger cases drain a deep
 * tree from the front and run random edits beside a plain vector, with invariant checks along the
 * way.
 */
#include "plait/engine/sequence_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace plait {
namespace {

// Each value equals its index, so later edits show how far elements have shifted.
SequenceTree<int> pushed(int n) {
  SequenceTree<int> t;
  for (int i = 0; i < n; ++i) t.push(i);
  return t;
}

TEST(SequenceTree, EmptyTreeIgnoresInsertPosition) {
  SequenceTree<int> t;
  EXPECT_EQ(t.len(), 0u);
  EXPECT_EQ(t.get(0), nullptr);
  t.insert(5, 7);
  ASSERT_EQ(t.len(), 1u);
  EXPECT_EQ(*t.get(0), 7);
  EXPECT_EQ(t.remove(0), 7);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.depth(), 0u);
}

TEST(SequenceTree, ThirtySecondPushSplitsTheRootLeaf) {
  auto t = pushed(31);
  EXPECT_EQ(t.depth(), 1u);
  EXPECT_EQ(t.root_elements(), 31u);
  t.push(31);
  t.check_invariants();
  EXPECT_EQ(t.len(), 32u);
  EXPECT_EQ(t.depth(), 2u);
  EXPECT_EQ(t.root_elements(), 1u);
  EXPECT_EQ(*t.get(15), 15);  // the 16th pushed is the separator
  // 15 on the left, the separator at index 15 and 16 on the right make up the 32.
  EXPECT_EQ(t.root_child_lengths(), (std::vector<std::size_t>{15, 16}));
  EXPECT_EQ(t.get(32), nullptr);
}

TEST(SequenceTree, InsertAtSeparatorGoesBeforeIt) {
  auto t = pushed(32);
  // The new value joins the end of the left child, which grows from 15 to 16, and the separator
  // moves to index 16.
  t.insert(15, 100);
  t.check_invariants();
  EXPECT_EQ(*t.get(15), 100);
  EXPECT_EQ(*t.get(16), 15);
  EXPECT_EQ(t.root_child_lengths(), (std::vector<std::size_t>{16, 16}));
}

TEST(SequenceTree, RemovingTheRootSeparatorMergesIntoOneLeaf) {
  auto t = pushed(31);
  t.push(31);
  t.remove(31);  // children now 15 and 15 around one separator
  ASSERT_EQ(t.root_child_lengths(), (std::vector<std::size_t>{15, 15}));
  // Two children of 15 fit in one leaf of 30, so the tree loses a level.
  EXPECT_EQ(t.remove(15), 15);
  t.check_invariants();
  EXPECT_EQ(t.depth(), 1u);
  EXPECT_EQ(t.root_elements(), 30u);
  EXPECT_EQ(*t.get(15), 16);
}

TEST(SequenceTree, SeparatorRemovalBorrowsFromTheFullerChild) {
  auto left_full = pushed(32);
  left_full.insert(0, -1);  // left child 16, right 16
  // The -1 in front moved value 15 to index 16. The left child gives up its last element as the
  // new separator.
  EXPECT_EQ(left_full.remove(16), 15);
  EXPECT_EQ(*left_full.get(16), 16);
  left_full.check_invariants();
  EXPECT_EQ(left_full.root_child_lengths(), (std::vector<std::size_t>{15, 16}));

  auto right_full = pushed(32);  // left 15, right 16
  EXPECT_EQ(right_full.remove(15), 15);
  // Here the right child is the fuller one, so its first element, 16, takes the separator's place.
  EXPECT_EQ(*right_full.get(15), 16);
  EXPECT_EQ(right_full.root_child_lengths(), (std::vector<std::size_t>{15, 15}));
}

TEST(SequenceTree, FrontRemovalsOfADeepTreeKeepTheShape) {
  auto t = pushed(20000);
  ASSERT_GE(t.depth(), 3u);
  for (int i = 0; i < 19990; ++i) {
    ASSERT_EQ(t.remove(0), i);
    if (i % 997 == 0) t.check_invariants();
  }
  t.check_invariants();
  EXPECT_EQ(t.len(), 10u);
}

TEST(SequenceTree, MatchesAVectorUnderRandomEdits) {
  std::mt19937 rng(42);
  SequenceTree<std::string> t;
  std::vector<std::string> model;
  for (int step = 0; step < 6000; ++step) {
    const bool remove = !model.empty() && rng() % 100 < 45;
    if (remove) {
      const std::size_t at = rng() % model.size();
      ASSERT_EQ(t.remove(at), model[at]);
      model.erase(model.begin() + at);
    } else {
      // The extra position allows an insert at the very end.
      const std::size_t at = rng() % (model.size() + 1);
      t.insert(at, std::to_string(step));
      model.insert(model.begin() + at, std::to_string(step));
    }
    t.check_invariants();
    ASSERT_EQ(t.len(), model.size());
    if (step % 50 == 0)
      for (std::size_t i = 0; i <= model.size(); ++i) {
        if (i == model.size()) {
          ASSERT_EQ(t.get(i), nullptr);
        } else {
          ASSERT_EQ(*t.get(i), model[i]);
        }
      }
  }
  std::vector<std::string> walked(t.begin(), t.end());
  EXPECT_EQ(walked, model);
  auto copy = t;
  EXPECT_TRUE(copy == t);
  *copy.get_mut(0) = "changed";
  EXPECT_FALSE(copy == t);
}

}  // namespace
}  // namespace plait
