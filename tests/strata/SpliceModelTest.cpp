// Random splices into the slabs of every column kind, compared after every step with a naive
// model of the items (a vector of optional values).

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "strata/action.h"
#include "strata/cursor.h"
#include "strata/mark_index_value.h"
#include "strata/slab/tree.h"
#include "strata/value_meta.h"
#include "tests/strata/tree_invariants.h"

namespace strata {
namespace {

using Rng = std::mt19937_64;

// Traits that let run_model treat column kinds alike. Each specialization names the cursor C and
// the optional Item, and gives gen (a random item), load (stored bytes to slabs), decode (a slab
// back to items) and acc (the weight those items should have).
template <class C>
struct Kind;

// What the run-length kinds share: only gen and load differ from one value type to the next.
template <std::size_t B, class T>
struct RleKind {
  using C = RleCursor<B, T>;
  using Item = std::optional<T>;
  // Starts from a default cursor and writes each run out as count copies of its value, so a run of
  // three nulls becomes three empty items.
  static std::vector<Item> decode(const Slab& s) {
    std::vector<Item> out;
    C c;
    while (auto r = ColumnCursor<C>::next_run(c, s.bytes())) out.insert(out.end(), r->count, r->value);
    return out;
  }
  // Works out the weight from the items alone, to be held against what the slab and the splice
  // report. A null adds nothing.
  static Acc acc(const std::vector<Item>& items) {
    Acc a = 0;
    for (auto& i : items) a += i ? ItemAgg<T>::of(*i) : 0;
    return a;
  }
};

template <>
struct Kind<RleCursor<64, std::uint64_t>> : RleKind<64, std::uint64_t> {
  // About one item in six is null. The rest come from a short table, so equal neighbours are
  // frequent and both runs and single values occur.
  static Item gen(Rng& r) {
    static const std::uint64_t vs[] = {0, 1, 2, 3, 300, 4294967295ull};
    if (r() % 6 == 0) return std::nullopt;
    return vs[r() % 6];
  }
  static auto load(Bytes b) { return ColumnCursor<C>::load(b); }
};

template <>
struct Kind<RleCursor<64, std::int64_t>> : RleKind<64, std::int64_t> {
  static Item gen(Rng& r) {
    static const std::int64_t vs[] = {-1, 0, 1, 64, std::numeric_limits<std::int64_t>::min()};
    if (r() % 6 == 0) return std::nullopt;
    return vs[r() % 5];
  }
  static auto load(Bytes b) { return ColumnCursor<C>::load(b); }
};

template <>
struct Kind<RleCursor<128, std::string_view>> : RleKind<128, std::string_view> {
  static Item gen(Rng& r) {
    // The views point at string literals, which live as long as the program, so items can be
    // copied between model and slabs freely. The table includes the empty string, which must stay
    // distinct from null.
    static const std::string_view vs[] = {"", "a", "bc", "\xC3\xBC", "a longer piece of text"};
    if (r() % 6 == 0) return std::nullopt;
    return vs[r() % 5];
  }
  static auto load(Bytes b) { return ColumnCursor<C>::load(b); }
};

template <>
struct Kind<RleCursor<64, ActorIdx>> : RleKind<64, ActorIdx> {
  static Item gen(Rng& r) {
    if (r() % 6 == 0) return std::nullopt;
    // Draws 0 to 2, which must stay in step with the 3 that load passes below.
    return ActorIdx{static_cast<std::uint32_t>(r() % 3)};
  }
  static auto load(Bytes b) { return ColumnCursor<C>::load(b, 3); }
};

template <>
struct Kind<RleCursor<64, Action>> : RleKind<64, Action> {
  static Item gen(Rng& r) {
    if (r() % 8 == 0) return std::nullopt;
    return static_cast<Action>(r() % 3);
  }
  static auto load(Bytes b) { return ColumnCursor<C>::load(b); }
};

template <>
struct Kind<RleCursor<64, ValueMeta>> : RleKind<64, ValueMeta> {
  static Item gen(Rng& r) {
    static const std::uint64_t vs[] = {0x06, 0x85, 0x16, (std::uint64_t{0xFFFFFFFF} << 4) | 7};
    if (r() % 6 == 0) return std::nullopt;
    return ValueMeta{vs[r() % 4]};
  }
  static auto load(Bytes b) { return ColumnCursor<C>::load(b); }
};

template <>
struct Kind<RleCursor<64, MarkIndexValue>> : RleKind<64, MarkIndexValue> {
  static Item gen(Rng& r) {
    if (r() % 4 == 0) return std::nullopt;
    // The braces fix the order of the two draws, left to right, so a seed gives the same marks
    // everywhere.
    return MarkIndexValue{r() % 2 ? MarkIndexValue::Kind::Start : MarkIndexValue::Kind::End,
                          static_cast<std::uint32_t>(1 + r() % 3), 1};
  }
  // The mark index is never stored; its columns are built through an encoder.
  static auto load(Bytes b) { return ColumnCursor<RleCursor<64, std::int64_t>>::load(b); }
};

template <>
struct Kind<DeltaCursor> {
  using C = DeltaCursor;
  using Item = std::optional<std::int64_t>;
  static Item gen(Rng& r) {
    static const std::int64_t vs[] = {0, 1, 2, 3, 100, 4294967295ll};
    if (r() % 6 == 0) return std::nullopt;
    if (r() % 3 == 0) return static_cast<std::int64_t>(r() % 1000);
    return vs[r() % 6];
  }
  static auto load(Bytes b) { return ColumnCursor<C>::load(b); }
  // A delta run holds a step, not a value, so the cursor starts from the slab's own base and items
  // are taken one by one as it adds the steps up. The run is copied because take_n uses it up.
  static std::vector<Item> decode(const Slab& s) {
    std::vector<Item> out;
    C c = C::at_start(s);
    while (auto r = ColumnCursor<C>::next_run(c, s.bytes())) {
      strata::Run<std::int64_t> run = *r;
      while (auto v = c.take_n(run, 1)) out.push_back(*v);
    }
    return out;
  }
  // Delta slabs are expected to carry no weight, so the checks on acc compare with 0.
  static Acc acc(const std::vector<Item>&) { return 0; }
};

template <>
struct Kind<BooleanCursor> {
  using C = BooleanCursor;
  using Item = std::optional<bool>;
  // Never null, which acc below relies on when it dereferences each item unchecked.
  static Item gen(Rng& r) { return r() % 3 == 0; }
  static auto load(Bytes b) { return ColumnCursor<C>::load(b); }
  static std::vector<Item> decode(const Slab& s) {
    std::vector<Item> out;
    C c;
    while (auto r = ColumnCursor<C>::next_run(c, s.bytes())) out.insert(out.end(), r->count, r->value);
    return out;
  }
  static Acc acc(const std::vector<Item>& items) {
    Acc a = 0;
    for (auto& i : items) a += *i ? 1 : 0;
    return a;
  }
};

// Takes the slabs by value, fills in their bounds and hands them back, ready to go into the tree.
template <class C>
std::vector<Slab> recomputed(std::vector<Slab> slabs) {
  ColumnCursor<C>::recompute_min_max(slabs);
  return slabs;
}

// Loads 60 random items, then applies 400 random splices to the tree and to a plain vector alike,
// checking slabs, weights and items after each. Every draw comes from one generator, so a failure
// is replayed from its seed.
template <class C>
void run_model(std::uint64_t seed) {
  using K = Kind<C>;
  using Item = typename K::Item;
  Rng rng(seed);
  std::vector<Item> model;
  Encoder<C> initial(true);
  for (int i = 0; i < 60; ++i) {
    model.push_back(K::gen(rng));
    initial.append(model.back());
  }
  ByteVec stored;
  std::move(initial).save_to(stored);
  auto loaded = K::load(stored);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The slabs live in the span tree a column keeps them in.
  auto tree = SpanTree<Slab, SlabWeight>::from_slabs(loaded->slabs);

  for (int step = 0; step < 400; ++step) {
    std::uint64_t total = model.size();
    // The position may equal the length, which is an append.
    std::uint64_t pos = total == 0 ? 0 : rng() % (total + 1);
    auto found = tree.find_pos(pos);
    // Refers to a slab inside the tree, so it must not be used after the tree is spliced below.
    const Slab& slab = *found.slab;
    const std::uint64_t start = found.weight.pos;
    std::uint64_t in = pos - start;
    std::uint64_t room = slab.len() - in;
    // A splice works on one slab, so the deletion stops at its end: with room 2 it draws 0 to 2,
    // with room 10 it draws 0 to 3.
    std::uint64_t del = room == 0 ? 0 : rng() % std::min<std::uint64_t>(room + 1, 4);
    // About one step in fifty deletes the whole rest of the slab; from offset 0 with nothing
    // inserted, that leaves it no items.
    if (rng() % 50 == 0) del = room;
    std::vector<Item> values;
    for (std::uint64_t n = rng() % 6; n > 0; --n) values.push_back(K::gen(rng));
    // Now and then a stretch of one value (a deleted run of rows overwritten), or two.
    if (rng() % 4 == 0) {
      // gen runs once here and its result is repeated, which makes the stretch a single run.
      values.insert(values.end(), 1 + rng() % 20, K::gen(rng));
      if (rng() % 2) values.insert(values.end(), 1 + rng() % 5, K::gen(rng));
    }

    auto out = ColumnCursor<C>::splice(slab, in, del, values);
    ASSERT_EQ(out.deleted, del);
    ASSERT_EQ(out.added, values.size());
    // The weight before the splice point.
    std::vector<Item> before(model.begin() + start, model.begin() + pos);
    // acc_before counts from the start of this slab, not of the column, hence the model's items
    // from start to pos.
    ASSERT_EQ(out.acc_before, K::acc(before));

    model.erase(model.begin() + pos, model.begin() + pos + del);
    model.insert(model.begin() + pos, values.begin(), values.end());
    // Replaces the one slab with however many the splice returned, possibly none.
    tree.splice(found.index, found.index + 1, recomputed<C>(out.slabs));
    // find_pos needs a slab to return even when no items are left, so an empty one stands in.
    if (tree.is_empty()) tree.push(Slab());

    auto slabs = test::check_tree(tree);
    // A fatal assertion inside a helper returns only from that helper, so the failure has to be
    // looked up here to stop the run.
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "seed " << seed << " step " << step;
    ASSERT_EQ(tree.weight().pos, model.size());
    std::vector<Item> all;
    for (const Slab* s : slabs) {
      auto part = K::decode(*s);
      ASSERT_EQ(part.size(), s->len());
      ASSERT_EQ(K::acc(part), s->acc());
      // An empty slab is allowed only as the sole slab of an empty column.
      ASSERT_TRUE(s->len() > 0 || slabs.size() == 1);
      // Delta splices never cut their slab; the others keep slabs near the byte target.
      if (C::kKind != CursorKind::Delta) {
        ASSERT_LT(s->byte_len(), 2 * C::kSlabBytes + 32);
      }
      // A slab holds its items in their one canonical form, as an encoder given them one by
      // one writes them (what a save copies must not depend on how the items went in); a
      // delta slab counts from its base.
      {
        Encoder<C> canonical(false);
        // Without the base the first step would differ: with base 100, a first item 101 is written
        // as step 1, but counted from 0 as 101.
        if constexpr (C::kKind == CursorKind::Delta) canonical.state.abs = s->abs();
        for (const Item& item : part) canonical.append(item);
        const std::vector<Slab> written = std::move(canonical).into_slabs();
        // The encoder may cut the items into several slabs where the splice kept one; the bytes
        // are then not comparable and only the items are checked.
        if (written.size() == 1) {
          ASSERT_EQ(ByteVec(written[0].bytes().begin(), written[0].bytes().end()),
                    ByteVec(s->bytes().begin(), s->bytes().end()))
              << "seed " << seed << " step " << step;
        }
      }
      all.insert(all.end(), part.begin(), part.end());
    }
    // Joined in tree order, the slabs must give the whole model, which also catches a slab put
    // back in the wrong place.
    ASSERT_EQ(all, model) << "seed " << seed << " step " << step;
  }

  // What the splices left saves and loads again to the same items.
  Encoder<C> save(true);
  for (auto& v : model) save.append(v);
  ByteVec bytes;
  std::move(save).save_to(bytes);
  auto again = K::load(bytes);
  ASSERT_TRUE(again) << again.error().message();
  std::vector<Item> reloaded;
  for (auto& s : again->slabs) {
    auto part = K::decode(s);
    reloaded.insert(reloaded.end(), part.begin(), part.end());
  }
  EXPECT_EQ(reloaded, model);
}

template <class C>
class SpliceModel : public ::testing::Test {};

using Kinds = ::testing::Types<RleCursor<64, std::uint64_t>, RleCursor<64, std::int64_t>,
                               RleCursor<128, std::string_view>, RleCursor<64, ActorIdx>,
                               RleCursor<64, Action>, RleCursor<64, ValueMeta>, DeltaCursor,
                               BooleanCursor>;
// Instantiates the test once per listed type. MarkIndexValue is left out because its load yields a
// column of plain integers; it has its own test below.
TYPED_TEST_SUITE(SpliceModel, Kinds);

TYPED_TEST(SpliceModel, RandomSplicesMatchTheModel) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    run_model<TypeParam>(seed);
    // An assertion that fails in run_model ends only that call, so the remaining seeds are skipped
    // here.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Splices mark values in a single slab without a tree or a load, so positions in the model are
// also offsets in the slab.
TEST(SpliceModelMarks, RandomSplicesMatchTheModel) {
  using C = RleCursor<64, MarkIndexValue>;
  using K = Kind<C>;
  Rng rng(3);
  std::vector<K::Item> model;
  Slab slab;
  for (int step = 0; step < 300; ++step) {
    std::uint64_t pos = model.empty() ? 0 : rng() % (model.size() + 1);
    // Limited to the items behind pos: at the end of the model it is 0.
    std::uint64_t del = std::min<std::uint64_t>(model.size() - pos, rng() % 3);
    std::vector<K::Item> values;
    for (std::uint64_t n = rng() % 3; n > 0; --n) values.push_back(K::gen(rng));
    auto out = ColumnCursor<C>::splice(slab, pos, del, values);
    model.erase(model.begin() + pos, model.begin() + pos + del);
    model.insert(model.begin() + pos, values.begin(), values.end());
    // Keep one slab: join the pieces through an encoder.
    Encoder<C> e(true);
    for (auto& s : out.slabs) {
      for (auto& v : K::decode(s)) e.append(v);
    }
    auto slabs = std::move(e).into_slabs();
    // Only the first slab is kept, so the comparison below also fails if the encoder gave more
    // than one. With no items there may be no slab at all, and an empty one takes its place.
    slab = slabs.empty() ? Slab() : slabs[0];
    ASSERT_EQ(K::decode(slab), model);
  }
}

// Raw bytes: the model is the byte string; values are inserted as whole byte strings.
TEST(SpliceModelRaw, RandomSplicesMatchTheModel) {
  using CC = ColumnCursor<RawCursor>;
  Rng rng(7);
  ByteVec model(50);
  for (auto& b : model) b = rng() % 256;
  std::vector<Slab> slabs = CC::load(model).slabs;
  std::vector<ByteVec> store;  // inserted values outlive the slabs' writers
  // At most 2 values in each of 1000 steps makes 2000, so the store never reallocates.
  store.reserve(4000);
  for (int step = 0; step < 1000; ++step) {
    std::uint64_t pos = model.empty() ? 0 : rng() % (model.size() + 1);
    // Finds the slab by walking the lengths. At a boundary the later slab is chosen: with slabs of
    // 10 and 5 bytes, pos 10 is offset 0 of the second, while pos 15, the end, stays in the second
    // at offset 5.
    std::size_t si = 0;
    std::uint64_t start = 0;
    while (si + 1 < slabs.size() && start + slabs[si].len() <= pos) start += slabs[si++].len();
    std::uint64_t in = pos - start;
    std::uint64_t del = std::min<std::uint64_t>(slabs[si].len() - in, rng() % 4);
    std::vector<std::optional<Bytes>> values;
    ByteVec inserted;
    for (std::uint64_t n = rng() % 3; n > 0; --n) {
      // The length is 0 to 399, so empty values are inserted too.
      ByteVec& v = store.emplace_back(rng() % 400);
      for (auto& b : v) b = rng() % 256;
      values.push_back(Bytes(v));
      inserted.insert(inserted.end(), v.begin(), v.end());
    }
    auto out = CC::splice(slabs[si], in, del, values);
    CC::recompute_min_max(out.slabs);
    model.erase(model.begin() + pos, model.begin() + pos + del);
    model.insert(model.begin() + pos, inserted.begin(), inserted.end());
    slabs.erase(slabs.begin() + si);
    slabs.insert(slabs.begin() + si, out.slabs.begin(), out.slabs.end());
    // Keeps one slab so that the next step can index slabs[si] even when every byte is gone.
    if (slabs.empty()) slabs.emplace_back();
    ByteVec all;
    for (auto& s : slabs) all.insert(all.end(), s.bytes().begin(), s.bytes().end());
    ASSERT_EQ(all, model) << "step " << step;
  }
}

}  // namespace
}  // namespace strata
