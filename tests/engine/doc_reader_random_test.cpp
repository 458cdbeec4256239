// Random edits of an op set by three actors, remembered step by step: readers at each step's
// clock give that step's document, readers at the full clock give the present one, diffs and
// whole-state patches turn one step's hydrated document into another's, and readers at
// arbitrary clocks agree with the naive model.
#include <gtest/gtest.h>

#include <random>

#include "plait/engine/doc_reader.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/hydrate_patching.h"
#include "tests/engine/op_set_driver.h"

namespace plait {
namespace {

using op_set2::Op;
using test::Driver;
using S = plait::ScalarValue;

// The clock and the document are taken at the same moment. The document is read then without a
// clock, so a later read of history at that clock is checked against a value that did not come
// from history.
struct Step {
  Clock clock;
  hydrate::Value doc;
};

class RandomDoc {
 public:
  // The actors are added in ascending order and take the indices 0 to 2 that edit() draws. The
  // list, text and map exist before the first remember(), so steps[0] already holds all three.
  RandomDoc(std::uint32_t seed, TextEncoding enc) : d(enc), rng(seed) {
    for (std::uint8_t a : {0x10, 0x20, 0x30})
      d.add_actor(ActorId(std::vector<std::uint8_t>{a}));
    // One slot for each actor must exist before remember() writes to last[d.actor]. Zero means
    // that nothing by that actor is covered yet.
    last.assign(3, 0);
    list = ObjId{d.put(ObjId::root(), "list", {}, ObjType::List)};
    text = ObjId{d.put(ObjId::root(), "text", {}, ObjType::Text)};
    d.put(ObjId::root(), "m", {}, ObjType::Map);
    remember();
  }

  Driver d;
  std::mt19937 rng;
  ObjId list, text;
  std::vector<std::uint32_t> last;  // per actor, the counter after its last edit
  std::vector<Step> steps;

  // Both ends of the distribution are inclusive, hence n - 1. n must be at least 1: for 0 the
  // subtraction wraps to the largest 32-bit value, so callers test for empty sequences or add one
  // first.
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); }

  Clock clock_now() const { return Clock::from_entries(last); }

  // Only the acting actor's slot moves, to the counter all actors share. If actor 0 stopped at 5
  // and actor 2 then makes op 6, the clock is {5, 0, 6}. An edit that made no op still adds a
  // step, with an unchanged document.
  void remember() {
    last[d.actor] = d.counter;
    steps.push_back({clock_now(), DocReader(d.os).hydrate(nullptr)});
  }

  // The last op found is taken as the winner. The result is empty while "m" is deleted, and the
  // edits inside the map are then skipped.
  std::optional<ObjId> current_map() {
    auto found = d.os.seek_ops_by_map_key(ObjId::root(), "m");
    if (found.ops.empty() || found.ops.back().action != op_set2::Action::MakeMap) return std::nullopt;
    return ObjId{found.ops.back().id};
  }

  // One random edit on top of the present state, whichever actor makes it. Conflicts therefore
  // come only from the puts whose last argument is false, which leave the earlier values of the
  // key standing.
  void edit() {
    d.actor = pick(3);
    static const char* kKeys[] = {"a", "b", "c", "d"};
    static const char* kChars[] = {"x", "y", "\xC3\xA9", "\xF0\x9F\x98\x80"};
    const std::uint64_t list_len = d.os.length(list);
    // Text positions go between characters: the units before the k-th visible one.
    const auto chars = d.m.visible_elems(text, true, nullptr);
    // Turns a character count into an index in the document's encoding. For x, a four-byte emoji
    // and y in UTF-16 the widths are 1, 2 and 1, so k = 2 gives 3. k may equal chars.size(), which
    // gives the end of the text.
    auto units_before = [&](std::size_t k) {
      std::uint64_t n = 0;
      for (std::size_t i = 0; i < k; ++i) n += chars[i].second;
      return n;
    };
    // Inserting into the list and into the text have two cases each against one for removal, so
    // both sequences tend to grow over a run.
    switch (pick(12)) {
      // Two times in three the put replaces what the key holds; otherwise it stays beside it as a
      // conflict.
      case 0:
        d.put(ObjId::root(), kKeys[pick(4)], S::int_(pick(100)), std::nullopt, pick(3) != 0);
        break;
      case 1:
        d.del(ObjId::root(), kKeys[pick(4)]);
        break;
      // Steps run from -3 to 3; the cast to a signed type comes before the subtraction so that
      // small picks do not wrap. When there is no counter to increment, a new one starting at 0 to
      // 9 is put instead.
      case 2:
        // Now and then a value of another kind, often left beside the counter.
        if (pick(4) == 0)
          d.put(ObjId::root(), "n", S::str("s"), std::nullopt, pick(3) == 0);
        else if (!d.increment(ObjId::root(), "n", static_cast<std::int64_t>(pick(7)) - 3))
          d.put(ObjId::root(), "n", S::counter(static_cast<std::int64_t>(pick(10))), std::nullopt, pick(2) == 0);
        break;
      case 3:
        if (auto m = current_map()) d.put(*m, kKeys[pick(2)], S::str(kChars[pick(4)]), std::nullopt, pick(2) != 0);
        break;
      case 4:
        if (auto m = current_map()) d.del(*m, kKeys[pick(2)]);
        break;
      case 5:
      case 6:
        // The extra one allows an insert at the end, and makes an empty list draw from pick(1),
        // which is 0.
        d.insert_at(list, pick(static_cast<std::uint32_t>(list_len) + 1), S::int_(pick(100)), false);
        break;
      case 7:
        // An empty list has no position to delete or set, and pick(0) must not be called.
        if (list_len) {
          if (pick(2))
            d.delete_at(list, pick(static_cast<std::uint32_t>(list_len)), false);
          else
            d.set_at(list, pick(static_cast<std::uint32_t>(list_len)), S::int_(pick(100)));
        }
        break;
      case 8:
      case 9:
        d.insert_at(text, units_before(pick(static_cast<std::uint32_t>(chars.size()) + 1)),
                    S::str(kChars[pick(4)]), true);
        break;
      case 10:
        if (!chars.empty())
          d.delete_at(text, units_before(pick(static_cast<std::uint32_t>(chars.size()))), true);
        break;
      // A put makes a new map object under the same key, so earlier steps can be read correctly
      // only if the contents of the replaced map are still found at their clocks.
      case 11:
        if (pick(2))
          d.put(ObjId::root(), "m", {}, ObjType::Map);
        else
          d.del(ObjId::root(), "m");
        break;
    }
    remember();
  }
};

// Applies the patches in order, each to the document the previous ones left. The document is taken
// by value, so a remembered step is not altered. Conflict marks are stripped from the result, so
// callers must strip them from the expected value too. The check is an EXPECT because a fatal
// assertion cannot be used in a function that returns a value.
hydrate::Value patched(hydrate::Value doc, const std::vector<patches::Patch>& ps, TextEncoding enc) {
  for (const auto& p : ps) {
    auto err = test::apply_patch(doc, p, enc);
    EXPECT_FALSE(err) << err->message() << " applying " << patches::debug(p);
  }
  return test::without_conflicts(std::move(doc));
}

class DocReaderRandom : public ::testing::TestWithParam<std::tuple<std::uint32_t, TextEncoding>> {
 protected:
  std::uint32_t seed() const { return std::get<0>(GetParam()); }
  TextEncoding enc() const { return std::get<1>(GetParam()); }
};

TEST_P(DocReaderRandom, ReadsAndDiffsAgreeWithEveryEarlierState) {
  RandomDoc r(seed(), enc());
  for (int i = 0; i < 120; ++i) r.edit();
  const DocReader reader(r.d.os);
  // Covers each actor up to its last edit, and so every op made.
  const Clock full = r.clock_now();

  // At the full clock the readers read the present.
  EXPECT_EQ(reader.hydrate(&full), reader.hydrate(nullptr));
  EXPECT_EQ(reader.text_for(r.d.os.id_to_exid(r.text.id), &full).value(),
            reader.text_for(r.d.os.id_to_exid(r.text.id), nullptr).value());

  const ExId list = r.d.os.id_to_exid(r.list.id);
  auto list_now = reader.list_range_for(list, std::nullopt), list_full = reader.list_range_for(list, full);
  // Both ranges are stepped together. The presence check is fatal because b is dereferenced below
  // once a is known to hold an item.
  for (;;) {
    auto a = list_now.next(), b = list_full.next();
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) break;
    EXPECT_EQ(a->value, b->value);
    EXPECT_EQ(a->conflict, b->conflict);
    EXPECT_EQ(a->index, b->index);
  }
  auto keys_now = reader.keys_for(ExId(), std::nullopt), keys_full = reader.keys_for(ExId(), full);
  auto values_now = reader.values_for(ExId(), std::nullopt), values_full = reader.values_for(ExId(), full);
  for (;;) {
    auto a = keys_now.next(), b = keys_full.next();
    ASSERT_EQ(a, b);
    // Values are compared before the loop can end, so the call after the last key is compared as
    // well.
    auto va = values_now.next(), vb = values_full.next();
    ASSERT_EQ(va, vb);
    if (!a) break;
  }

  // 120 edits and the starting state make 121 steps; every seventh, 0 to 119, gives 18 reads of
  // history.
  for (std::size_t k = 0; k < r.steps.size(); k += 7)
    ASSERT_EQ(reader.hydrate(&r.steps[k].clock), r.steps[k].doc) << "step " << k;

  // The whole state, as patches onto an empty document, and diffs both ways between steps.
  EXPECT_EQ(patched(hydrate::Value::map(), reader.current_state(nullptr), enc()),
            test::without_conflicts(reader.hydrate(nullptr)));
  // With 121 steps this is index 60, the state after the 60th edit, since index 0 is the state
  // before any.
  const std::size_t mid = r.steps.size() / 2;
  EXPECT_EQ(patched(hydrate::Value::map(), reader.current_state(&r.steps[mid].clock), enc()),
            test::without_conflicts(r.steps[mid].doc));
  // The pairs are drawn without regard to order, so diffs run forwards, backwards and now and then
  // from a step to itself.
  for (int i = 0; i < 40; ++i) {
    const auto& a = r.steps[r.pick(static_cast<std::uint32_t>(r.steps.size()))];
    const auto& b = r.steps[r.pick(static_cast<std::uint32_t>(r.steps.size()))];
    ASSERT_EQ(patched(a.doc, reader.diff(a.clock, b.clock), enc()), test::without_conflicts(b.doc))
        << "pair " << i;
  }
}

TEST_P(DocReaderRandom, ReadersAtArbitraryClocksAgreeWithTheModel) {
  RandomDoc r(seed(), enc());
  for (int i = 0; i < 80; ++i) r.edit();
  const DocReader reader(r.d.os);
  const auto& m = r.d.m;
  for (int i = 0; i < 25; ++i) {
    std::vector<std::uint32_t> e(3);
    // Each slot is drawn alone, from 0 up to and including the last counter. Such a clock may
    // cover an op but not the ones it was built on, which the clocks in steps cannot show.
    for (auto& x : e) x = r.pick(r.d.counter + 1);
    const Clock c = Clock::from_entries(e);
    const ExId text = r.d.os.id_to_exid(r.text.id), list = r.d.os.id_to_exid(r.list.id);
    EXPECT_EQ(reader.text_for(text, &c).value(), m.text(r.text, &c));
    EXPECT_EQ(reader.length_for(text, &c), m.length(r.text, &c));
    EXPECT_EQ(reader.length_for(list, &c), m.length(r.list, &c));

    // The list's values, element by element.
    std::vector<S> want, got;
    // back() takes the last op visible at the clock as the element's winner.
    for (auto& [elem, w] : m.visible_elems(r.list, false, &c))
      want.push_back(m.elem_ops(r.list, elem, &c).back()->value);
    // Calling scalar() on each item relies on edit() putting nothing but integers into the list.
    auto range = reader.list_range_for(list, c);
    while (auto item = range.next()) got.push_back(item->value.scalar());
    EXPECT_EQ(got, want);

    // The root's keys and the winner of each.
    std::set<std::string> keys;
    // Conflicting ops on one key are folded by the set, which also sorts, so the reader must give
    // each key once and in byte order.
    for (const auto& op : m.ops)
      if (op.obj.is_root() && m.visible(op, &c)) keys.insert(std::get<std::string>(op.key));
    std::vector<std::string> got_keys;
    auto it = reader.keys_for(ExId(), c);
    while (auto k = it.next()) got_keys.push_back(*k);
    EXPECT_EQ(got_keys, std::vector<std::string>(keys.begin(), keys.end()));
    for (const auto& key : keys) {
      const auto* winner = m.key_ops(ObjId::root(), key, &c).back();
      auto got_value = reader.get_for(ExId(), Prop(key), &c).value();
      ASSERT_TRUE(got_value);
      EXPECT_EQ(got_value->second, r.d.os.id_to_exid(winner->id));
      // The model keeps a counter's starting value apart from its increments, while the reader
      // gives the sum. A counter put as 4, with a +3 the clock covers and a -2 it does not, must
      // read as 7.
      if (winner->value.is(ScalarKind::Counter)) {
        std::int64_t total = winner->value.as_counter().current;
        for (const auto& s : winner->succ)
          if (s.inc && c.covers(s.id)) total += *s.inc;
        EXPECT_EQ(got_value->first.scalar().as_counter().current, total);
      } else if (winner->action == op_set2::Action::Set) {
        EXPECT_EQ(got_value->first.scalar(), winner->value);
      }
    }
  }
}

// Four seeds by three encodings run each test twelve times.
INSTANTIATE_TEST_SUITE_P(
    Seeds, DocReaderRandom,
    ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u),
                       ::testing::Values(TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                         TextEncoding::Utf16CodeUnit)));

}  // namespace
}  // namespace plait
