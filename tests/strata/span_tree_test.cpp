/*
 * Checks the balanced tree of slabs against a plain vector that receives the same edits. After
 * each random step the whole tree is walked for fill, depth, order and cached weights, and its
 * lookups are compared with a linear scan. Smaller tests then pin exact shapes after splits and
 * merges, the treatment of empty slabs and zero bounds, and the walks that filter by bounds. A
 * second weight type, whose join is a concatenation, shows that weights are combined in item
 * order. The last test covers calls that must stop the process.
 */
#include "strata/slab/tree.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "strata/slab.h"
#include "tests/strata/tree_invariants.h"

namespace strata {
namespace {

// Slabs with made-up numbers: the tree reads only len, acc, min and max, never the bytes, so the
// delta base (abs, which the tree never reads) serves as an id to follow each slab around.
struct Piece {
  uint64_t len = 0;
  uint64_t acc = 0;
  uint32_t min = 0;
  uint32_t max = 0;
  int id = -1;

  // The conversion is implicit, so a piece can be handed straight to the tree while the model
  // keeps the same piece.
  operator Slab() const {
    Slab s(Bytes(), len, acc, id);
    s.set_min_max(min, max);
    return s;
  }
};

int id_of(const Slab& s) { return static_cast<int>(s.abs()); }

using Tree = SpanTree<Slab, SlabWeight>;
using Node = Tree::Node;

// Joins the weights from left to right, starting at the default weight, so an empty list gives
// that default. It serves for the whole model and for the part before a position.
SlabWeight weight_of(const std::vector<Piece>& pieces) {
  SlabWeight w;
  for (const Piece& p : pieces) w.union_with(SlabWeight::alloc(Slab(p)));
  return w;
}

// Checks fill, room no larger than a full node, exact lengths and weights and equal leaf
// depth; appends the elements in order.
void check_node(const Node& node, bool is_root, int depth, int& leaf_depth,
                std::vector<Slab>& out) {
  ASSERT_LE(node.elements.size(), kTreeMaxElements);
  ASSERT_LE(node.elements.capacity(), kTreeMaxElements);
  ASSERT_LE(node.children.capacity(), kTreeMaxElements + 1);
  // The root is exempt from the minimum: right after a split it may hold a single element.
  if (!is_root) {
    ASSERT_GE(node.elements.size(), kTreeMinElements);
  }
  if (!node.is_leaf()) {
    ASSERT_EQ(node.children.size(), node.elements.size() + 1);
  }
  if (node.is_leaf()) {
    // The first leaf reached sets the expected depth, marked as unknown by -1, and later leaves
    // must match it.
    if (leaf_depth < 0) leaf_depth = depth;
    ASSERT_EQ(leaf_depth, depth) << "leaves at different depths";
  }
  std::vector<Slab> mine;
  // In-order walk: child i comes before element i. The loop runs until both lists are used up,
  // because an inner node has one more child than elements, and a leaf has no children.
  for (size_t i = 0; i < node.elements.size() || i < node.children.size(); ++i) {
    if (i < node.children.size()) check_node(node.children[i], false, depth + 1, leaf_depth, mine);
    if (i < node.elements.size()) mine.push_back(node.elements[i]);
  }
  // The node's length counts slabs, while the pos of its weight counts items, so empty slabs add
  // to the first only.
  ASSERT_EQ(node.length, mine.size());
  // The expected weight is rebuilt from the slabs below and not from the children's cached
  // weights.
  SlabWeight w;
  for (const Slab& e : mine) w.union_with(SlabWeight::alloc(e));
  ASSERT_EQ(node.weight, w);
  out.insert(out.end(), mine.begin(), mine.end());
}

// The deepest leaf level seen over all steps and seeds, with the root at level 0.
int g_deepest = 0;

void check_tree(const Tree& tree, const std::vector<Piece>& model) {
  std::vector<Slab> seen;
  int leaf_depth = -1;
  if (tree.root_node()) check_node(*tree.root_node(), true, 0, leaf_depth, seen);
  // A tree without a root leaves the depth at -1, which does not change the maximum.
  g_deepest = std::max(g_deepest, leaf_depth);
  ASSERT_EQ(seen.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(id_of(seen[i]), model[i].id) << "at " << i;
  ASSERT_EQ(tree.len(), model.size());
  ASSERT_EQ(tree.weight(), weight_of(model));
}

// The naive lookup: the first piece whose span holds n, else the last piece.
size_t naive_find(const std::vector<Piece>& model, uint64_t n, bool by_acc) {
  uint64_t before = 0;
  for (size_t i = 0; i < model.size(); ++i) {
    uint64_t own = by_acc ? model[i].acc : model[i].len;
    // The strict comparison passes over spans of zero: with lengths 3, 0 and 2, position 3 lands
    // in the third piece.
    if (n < before + own) return i;
    before += own;
  }
  // Needs a model with at least one piece, since size() - 1 would wrap around. check_lookups
  // returns before calling it on an empty one.
  return model.size() - 1;
}

void check_lookups(const Tree& tree, const std::vector<Piece>& model, std::mt19937_64& rng) {
  if (model.empty()) return;
  SlabWeight total = weight_of(model);
  for (int k = 0; k < 8; ++k) {
    for (bool by_acc : {false, true}) {
      // Two extra values let n reach the total and one past it, where the last slab is the answer.
      // They also keep the modulus above zero when the total is zero.
      uint64_t limit = (by_acc ? total.acc : total.pos) + 2;
      uint64_t n = rng() % limit;
      size_t want = naive_find(model, n, by_acc);
      auto found = by_acc ? tree.find_acc(n) : tree.find_pos(n);
      ASSERT_EQ(id_of(*found.slab), model[want].id) << "n=" << n << " by_acc=" << by_acc;
      ASSERT_EQ(found.index, want);
      // A lookup keeps the count and the accumulated weight before its slab, not their bounds.
      const SlabWeight before = weight_of({model.begin(), model.begin() + want});
      ASSERT_EQ(found.weight.pos, before.pos);
      ASSERT_EQ(found.weight.acc, before.acc);
    }
    // The draw includes the size itself, so the miss just past the end is tested as well.
    uint64_t m = rng() % (model.size() + 1);
    auto got = tree.get_with_weight(m);
    if (m == model.size()) {
      ASSERT_FALSE(got.has_value());
      ASSERT_EQ(tree.get(m), nullptr);
    } else {
      ASSERT_TRUE(got.has_value());
      ASSERT_EQ(id_of(*got->slab), model[m].id);
      // Unlike the searches above, this lookup must also return the exact bounds of the slabs
      // before it.
      ASSERT_EQ(got->weight, weight_of({model.begin(), model.begin() + m}));
      ASSERT_EQ(id_of(*tree.get(m)), model[m].id);
    }
  }
}

Piece random_piece(std::mt19937_64& rng, int id) {
  Piece p;
  p.len = rng() % 4;  // empty slabs too
  p.acc = rng() % 3 == 0 ? 0 : rng() % 50;
  // About a third of the pieces keep min and max at 0, which stands for no bounds. The rest have a
  // min from 1 to 100 and a max up to 99 higher, so 0 is never a real bound here.
  if (rng() % 3 != 0) {
    p.min = static_cast<uint32_t>(1 + rng() % 100);
    p.max = p.min + static_cast<uint32_t>(rng() % 100);
  }
  p.id = id;
  return p;
}

TEST(SpanTree, RandomEditsAgreeWithAVectorAndKeepTheTreeBalanced) {
  // Fixed seeds make a failure repeatable from the seed and step in its message.
  for (uint64_t seed : {1u, 2u}) {
    std::mt19937_64 rng(seed);
    Tree tree;
    std::vector<Piece> model;
    int next_id = 0;
    for (int step = 0; step < 6000; ++step) {
      // Grow for a while, then shrink, so that both splits and merges happen at every level.
      const bool growing = (step / 3000) % 2 == 0;
      const uint64_t op = rng() % 10;
      const uint64_t size = model.size();
      // While growing, insertions take six draws in ten and removals one; while shrinking,
      // insertions take two and removals five. Replacements keep one draw and splices two in both
      // phases. An empty model forces an insertion, as the other branches need a valid index.
      if (size == 0 || (growing ? op < 6 : op < 2)) {
        uint64_t at = rng() % (size + 1);
        Piece p = random_piece(rng, next_id++);
        tree.insert(at, p);
        model.insert(model.begin() + static_cast<ptrdiff_t>(at), p);
      } else if (growing ? op < 7 : op < 7) {
        uint64_t at = rng() % size;
        Slab removed = tree.remove(at);
        ASSERT_EQ(id_of(removed), model[at].id);
        model.erase(model.begin() + static_cast<ptrdiff_t>(at));
      } else if (op < 8) {
        uint64_t at = rng() % size;
        Piece p = random_piece(rng, next_id++);
        Slab old = tree.replace(at, p);
        ASSERT_EQ(id_of(old), model[at].id);
        model[at] = p;
      } else {
        uint64_t start = rng() % (size + 1);
        uint64_t end = start + rng() % 4;  // may reach past the end
        std::vector<Piece> fresh;
        for (uint64_t k = rng() % (growing ? 5 : 2); k > 0; --k)
          fresh.push_back(random_piece(rng, next_id++));
        tree.splice(start, end, std::vector<Slab>(fresh.begin(), fresh.end()));
        // The tree clamps the end itself, but erasing past the end of a vector is undefined. With
        // 10 slabs, a splice from 9 to 12 removes only the last one.
        uint64_t clamped = std::min<uint64_t>(end, size);
        model.erase(model.begin() + static_cast<ptrdiff_t>(start),
                    model.begin() + static_cast<ptrdiff_t>(clamped));
        model.insert(model.begin() + static_cast<ptrdiff_t>(start), fresh.begin(), fresh.end());
      }
      // A failed ASSERT in a helper only leaves that helper, so this wrapper is needed to stop the
      // test at the first broken step.
      ASSERT_NO_FATAL_FAILURE(check_tree(tree, model)) << "seed " << seed << " step " << step;
      ASSERT_NO_FATAL_FAILURE(check_lookups(tree, model, rng));
    }
  }
  EXPECT_GE(g_deepest, 2) << "the walk should reach three levels";
}

std::vector<Piece> pieces_with_lengths(std::initializer_list<uint64_t> lens) {
  std::vector<Piece> out;
  int id = 0;
  for (uint64_t len : lens) out.push_back(Piece{len, 0, 0, 0, id++});
  return out;
}

TEST(SpanTree, FromAnEmptyVectorHoldsOneEmptySlab) {
  Tree tree = Tree::from_slabs({});
  // A tree built from no slabs still gets one, unlike a default tree, so position lookups have a
  // slab to answer with.
  EXPECT_EQ(tree.len(), 1u);
  EXPECT_EQ(tree.weight(), SlabWeight{});
  auto found = tree.find_pos(0);
  EXPECT_EQ(found.index, 0u);
  EXPECT_EQ(found.weight, SlabWeight{});
  tree.splice(0, 5, {});  // the end is clamped; the only slab goes
  EXPECT_EQ(tree.len(), 0u);
  EXPECT_FALSE(tree.root_node().has_value());
  // Splicing into a tree without a root must create one. The three slabs hold no items but still
  // count as slabs.
  tree.splice(0, 0, std::vector<Slab>(3));
  EXPECT_EQ(tree.len(), 3u);
}

TEST(SpanTree, The32ndAppendSplitsTheRootIntoTwoLeaves) {
  Tree tree;
  // A root of 31 slabs is full. The next append splits it around slab 15: 0 to 14 go left, 16 to
  // 30 go right, and the new slab 31 makes the right leaf 16.
  for (int i = 0; i < 31; ++i) tree.push(Piece{1, 0, 0, 0, i});
  ASSERT_TRUE(tree.root_node()->is_leaf());
  EXPECT_EQ(tree.root_node()->elements.size(), 31u);
  tree.push(Piece{1, 0, 0, 0, 31});
  const Node& root = *tree.root_node();
  ASSERT_EQ(root.elements.size(), 1u);
  EXPECT_EQ(id_of(root.elements[0]), 15);
  EXPECT_EQ(root.children[0].elements.size(), 15u);
  EXPECT_EQ(root.children[1].elements.size(), 16u);
}

// Appending, as a load builds a column, leaves every node but the right edge at 15 slabs: their
// lists hold room for exactly those.
TEST(SpanTree, AppendedNodesLeftBehindHoldNoSpareRoom) {
  Tree tree;
  for (int i = 0; i < 2000; ++i) tree.push(Piece{1, 0, 0, 0, i});
  std::vector<const Node*> nodes{&*tree.root_node()};
  std::size_t half_full = 0;
  while (!nodes.empty()) {
    const Node* node = nodes.back();
    nodes.pop_back();
    // A node at exactly the minimum is taken as one left behind by a split; fuller nodes may have
    // spare room.
    if (node->elements.size() == kTreeMinElements) {
      ++half_full;
      EXPECT_EQ(node->elements.capacity(), kTreeMinElements);
      if (!node->is_leaf()) {
        EXPECT_EQ(node->children.capacity(), kTreeMinElements + 1);
      }
    }
    for (const Node& child : node->children) nodes.push_back(&child);
  }
  // Guards against a loop that checked nothing. Each finished leaf and its separator use 16 slabs,
  // so 2000 appends leave (2000 - 16) / 16 = 124 such leaves.
  EXPECT_GT(half_full, 100u);
}

TEST(SpanTree, AnInsertionAtTheEndOfAChildGoesIntoThatChild) {
  Tree tree;
  for (int i = 0; i < 32; ++i) tree.push(Piece{1, 0, 0, 0, i});  // leaves of 15 and 16
  // Position 15 lies between the last slab of the left leaf and the root's element. The new slab
  // must join the leaf and leave the root's element alone.
  tree.insert(15, Piece{1, 0, 0, 0, 100});
  const Node& root = *tree.root_node();
  ASSERT_EQ(root.children[0].elements.size(), 16u);
  EXPECT_EQ(id_of(root.children[0].elements.back()), 100);
  EXPECT_EQ(id_of(root.elements[0]), 15);
}

TEST(SpanTree, RemovingTheRootsOnlyElementMergesAndShrinksTheHeight) {
  Tree tree;
  for (int i = 0; i < 31; ++i) tree.push(Piece{1, 0, 0, 0, i});
  tree.insert(0, Piece{1, 0, 0, 0, 100});  // the split leaves children of 15 and 16
  tree.remove(0);                          // back to 15 and 15 around the root's one element
  ASSERT_EQ(tree.root_node()->children[0].elements.size(), 15u);
  ASSERT_EQ(tree.root_node()->children[1].elements.size(), 15u);
  // Index 15 is the root's own element. Both children are at the minimum and cannot lend a slab,
  // so they merge into one node of 30, which becomes the root.
  tree.remove(15);
  const Node& root = *tree.root_node();
  EXPECT_TRUE(root.is_leaf());
  EXPECT_EQ(root.elements.size(), 30u);
}

TEST(SpanTree, FindPosPassesOverEmptySlabsAndAnswersTheLastSlabAtTheEnd) {
  Tree tree = Tree::from_iter(pieces_with_lengths({3, 0, 2}));
  struct Case { uint64_t n; uint64_t index; uint64_t pos_before; };
  // Items 0 to 2 are in the first slab and 3 to 4 in the third. Positions 5 and 100 are past the
  // end and get the last slab, with the 3 items before it.
  for (Case c : {Case{0, 0, 0}, Case{2, 0, 0}, Case{3, 2, 3}, Case{5, 2, 3}, Case{100, 2, 3}}) {
    auto found = tree.find_pos(c.n);
    EXPECT_EQ(found.index, c.index) << c.n;
    EXPECT_EQ(found.weight.pos, c.pos_before) << c.n;
  }
}

TEST(SpanTree, FindAccSkipsSlabsWithoutWeight) {
  std::vector<Piece> pieces{{1, 0, 0, 0, 0}, {1, 4, 0, 0, 1}, {1, 4, 0, 0, 2}};
  Tree tree = Tree::from_iter(pieces);
  struct Case { uint64_t n; uint64_t index; uint64_t acc_before; };
  // The first slab has no weight, so even 0 belongs to the second. Weight 4 starts the third slab,
  // and 8, the total, stays on the last.
  for (Case c : {Case{0, 1, 0}, Case{4, 2, 4}, Case{8, 2, 4}}) {
    auto found = tree.find_acc(c.n);
    EXPECT_EQ(found.index, c.index) << c.n;
    EXPECT_EQ(found.weight.acc, c.acc_before) << c.n;
  }
}

TEST(SpanTree, IteratorYieldsEverySlabThenNothing) {
  std::vector<Piece> pieces;
  for (int i = 0; i < 200; ++i) pieces.push_back(Piece{static_cast<uint64_t>(i % 3), 1, 0, 0, i});
  Tree tree = Tree::from_iter(pieces);
  auto it = tree.iter();
  for (int i = 0; i < 200; ++i) {
    const Slab* p = it.next();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(id_of(*p), i);
  }
  EXPECT_EQ(it.next(), nullptr);
  // The call that returned null has not moved the index past the number of slabs.
  EXPECT_EQ(it.index, 200u);
  EXPECT_EQ(it.weight, tree.weight());

  auto after = Tree::Iter::advance(tree.find_pos(10), tree);  // slab 10 starts at item 10
  // The iterator resumes after the slab that was found: item 10 lies in slab 11, so the next one
  // is slab 12.
  EXPECT_EQ(id_of(*after.next()), id_of(*tree.find_pos(10).slab) + 1);
}

TEST(SpanTree, WeightBoundsIgnoreZeroAndSurviveRemovalOfTheirCarrier) {
  std::vector<Piece> pieces{{1, 5, 0, 0, 0}, {1, 0, 5, 5, 1}, {1, 0, 0, 7, 2}};
  Tree tree = Tree::from_iter(pieces);
  // Zeros are left out of the minimum, so only the middle slab supplies one, while the last
  // supplies the maximum.
  EXPECT_EQ(tree.weight().min, 5u);
  EXPECT_EQ(tree.weight().max, 7u);
  tree.remove(1);  // carried the minimum: recomputed
  EXPECT_EQ(tree.weight().min, 0u);
  EXPECT_EQ(tree.weight().max, 7u);
  tree.remove(0);  // carried no bound: pos and acc drop in place
  EXPECT_EQ(tree.weight(), (SlabWeight{1, 0, 0, 7}));
}

TEST(SpanTree, SubtractingWeightSaturatesTheAccumulator) {
  SlabWeight w{5, 3, 0, 0};
  // Taking 10 from an accumulator of 3 stops at 0 instead of wrapping, while the item count drops
  // exactly from 5 to 4. True means the weight was updated in place.
  ASSERT_TRUE(w.subtract(SlabWeight{1, 10, 0, 0}));
  EXPECT_EQ(w, (SlabWeight{4, 0, 0, 0}));
}

TEST(SpanTree, FilteredWalksVisitOnlySlabsWhoseBoundsAllowAHit) {
  std::vector<Piece> pieces{{2, 0, 1, 5, 0}, {3, 0, 7, 9, 1}, {4, 0, 2, 3, 2}, {1, 0, 0, 0, 3}};
  Tree tree = Tree::from_iter(pieces);
  // The range 4 to 8 meets the bounds 1 to 5 and 7 to 9 but not 2 to 3. The weights count from the
  // start of the tree.
  auto walker = tree.walk_overlapping(4, 8);
  auto a = walker.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(id_of(*a->slab), 0);
  EXPECT_EQ(a->weight.pos, 0u);
  auto b = walker.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(id_of(*b->slab), 1);
  EXPECT_EQ(b->weight.pos, 2u);
  EXPECT_FALSE(walker.next());

  // Zero is no real value here, so not even the slab without bounds matches.
  auto zero = tree.walk_containing(0);
  EXPECT_FALSE(zero.next());

  auto from_zero = tree.walk_overlapping(0, 1);  // a slab without bounds has min 0 <= hi
  std::vector<int> ids;
  while (auto f = from_zero.next()) ids.push_back(id_of(*f->slab));
  EXPECT_EQ(ids, (std::vector<int>{0, 3}));
}

TEST(SpanTree, FilteredWalksOverManySlabsMatchAScan) {
  std::mt19937_64 rng(7);
  std::vector<Piece> pieces;
  for (int i = 0; i < 2000; ++i) pieces.push_back(random_piece(rng, i));
  Tree tree = Tree::from_iter(pieces);
  // The values cover the lowest possible min, the crowded middle, and 150, which only a max can
  // reach because a min stops at 100.
  for (uint32_t v : {1u, 50u, 99u, 150u}) {
    std::vector<int> want;
    for (const Piece& p : pieces)
      if (p.min != 0 && p.min <= v && v <= p.max) want.push_back(p.id);
    std::vector<int> got;
    auto walker = tree.walk_containing(v);
    while (auto f = walker.next()) {
      got.push_back(id_of(*f->slab));
      // The weight must include the slabs the walk skipped, not just those it returned. Ids equal
      // positions here, so the id gives the length of the prefix.
      ASSERT_EQ(f->weight, weight_of({pieces.begin(), pieces.begin() + id_of(*f->slab)}));
    }
    EXPECT_EQ(got, want) << v;
  }
}

// A weight whose join depends on its sides' order: the slabs' ids in item order.
struct IdOrderWeight {
  static constexpr bool kOrdered = true;
  uint64_t pos = 0;
  std::vector<int> ids;

  static IdOrderWeight alloc(const Slab& s) { return {s.len(), {id_of(s)}}; }
  // Appends the later ids, so sides joined in the wrong order give a different list.
  void union_with(const IdOrderWeight& later) {
    pos += later.pos;
    ids.insert(ids.end(), later.ids.begin(), later.ids.end());
  }
  IdOrderWeight and_(const IdOrderWeight& later) const {
    IdOrderWeight w = *this;
    w.union_with(later);
    return w;
  }
  // Refuses every subtraction, so the tree has to rebuild the weight from what remains.
  bool subtract(const IdOrderWeight&) { return false; }
  friend bool operator==(const IdOrderWeight&, const IdOrderWeight&) = default;
};

// Every node, every lookup and the end of the tree join an ordered weight in item order,
// through splits, merges, borrows and replacements at every level.
TEST(SpanTree, AnOrderedWeightIsJoinedInItemOrder) {
  using Ordered = SpanTree<Slab, IdOrderWeight>;
  std::mt19937_64 rng(3);
  Ordered tree;
  std::vector<int> model;
  int next_id = 0;
  for (int step = 0; step < 4000; ++step) {
    const bool growing = (step / 1000) % 2 == 0;
    const uint64_t op = rng() % 10;
    if (model.empty() || (growing ? op < 6 : op < 2)) {
      const uint64_t at = rng() % (model.size() + 1);
      tree.insert(at, Piece{1, 0, 0, 0, next_id});
      // The id is advanced only here, after the tree has received it, so both sides store the same
      // one.
      model.insert(model.begin() + static_cast<ptrdiff_t>(at), next_id++);
    } else if (op < 7) {
      const uint64_t at = rng() % model.size();
      tree.remove(at);
      model.erase(model.begin() + static_cast<ptrdiff_t>(at));
    } else {
      const uint64_t at = rng() % model.size();
      tree.replace(at, Piece{1, 0, 0, 0, next_id});
      model[at] = next_id++;
    }
    ASSERT_NO_FATAL_FAILURE(test::check_tree(tree)) << "step " << step;
    ASSERT_EQ(tree.weight().ids, model) << "step " << step;
    if (model.empty()) continue;
    const uint64_t n = rng() % (model.size() + 1);
    const auto found = tree.find_pos(n);
    // Each slab holds one item, so the number of slabs before item n is n itself. At the end the
    // last slab answers: with 5 slabs, n = 5 gives 4.
    const size_t before = std::min<size_t>(n, model.size() - 1);
    ASSERT_EQ(found.weight.ids, std::vector<int>(model.begin(), model.begin() + static_cast<ptrdiff_t>(before)))
        << "step " << step << " n " << n;
  }
}

TEST(SpanTreeDeath, BrokenCallsStopTheProcess) {
  Tree empty;
  // EXPECT_DEATH runs the call in a child process and matches the message as a pattern, so the
  // trees in this process stay as they were.
  EXPECT_DEATH(empty.find_pos(0), "!self.is_empty");
  EXPECT_DEATH(empty.remove(0), "remove from empty tree");
  Tree tree = Tree::from_iter(pieces_with_lengths({1, 1}));
  // With two slabs, the valid insertion points are 0 to 2.
  EXPECT_DEATH(tree.insert(5, Slab{}), "index not found");
}

}  // namespace
}  // namespace strata
