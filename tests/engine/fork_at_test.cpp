// A fork at earlier heads is a copy with the later changes taken out. Over random histories of
// three writers (concurrent changes, text runs of wide characters, marks, map keys, counters,
// lists, nested objects, deletes, empty changes) a fork at the heads of every change, and at
// pairs of changes, must equal the fork that replays the kept changes: the same values at
// every read, heads, changes, op table and saved bytes, and the same result of the same edits
// and merges made on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/change_fixtures.h"

namespace plait {
namespace {

using transaction::ExpandMark;
const ExId kRoot;

const std::vector<std::string> kPieces{"a", "b", " ", "\n", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80",
                                       "\xCC\x81", "word ", "\xE4\xB8\xAD\xE6\x96\x87"};

class RandomWriter {
 public:
  RandomWriter(AutoCommit& doc, std::mt19937_64& rng) : doc_(doc), rng_(rng) {}

  std::uint64_t pick(std::uint64_t n) { return rng_() % n; }

  std::string piece_run() {
    std::string s;
    for (std::uint64_t n = 1 + pick(pick(6) == 0 ? 40 : 4); n > 0; --n) s += kPieces[pick(kPieces.size())];
    return s;
  }

  // The objects every writer shares: a text, a list and a map at fixed root keys.
  ExId obj(const char* key) {
    auto got = doc_.get(kRoot, key);
    EXPECT_TRUE(got && *got);
    return (*got)->second;
  }

  // A few random writes, committed as one change (or an empty change now and then).
  void change() {
    if (pick(12) == 0) {
      doc_.empty_change({});
      return;
    }
    const ExId text = obj("text"), list = obj("list"), map = obj("map");
    for (std::uint64_t n = 1 + pick(4); n > 0; --n) {
      const std::uint64_t len = doc_.length(text);
      switch (pick(9)) {
        case 0:
        case 1: {
          const std::uint64_t at = pick(len + 1);
          const auto del = static_cast<std::ptrdiff_t>(pick(3) == 0 ? pick(len - at + 1) : 0);
          ASSERT_TRUE(doc_.splice_text(text, at, del, piece_run()));
          break;
        }
        case 2:
          if (len > 0) {
            const std::uint64_t at = pick(len);
            ASSERT_TRUE(doc_.splice_text(text, at, static_cast<std::ptrdiff_t>(1 + pick(len - at)), ""));
          }
          break;
        case 3: {
          const std::uint64_t a = pick(len + 1), b = pick(len + 1);
          const ScalarValue v = pick(4) == 0 ? ScalarValue::null() : ScalarValue::int_(static_cast<std::int64_t>(pick(3)));
          ASSERT_TRUE(doc_.mark(text, marks::Mark{std::min(a, b), std::max(a, b), pick(2) ? "bold" : "link", v},
                                static_cast<ExpandMark>(pick(4))));
          break;
        }
        case 4: {
          const std::string key = "k" + std::to_string(pick(4));
          if (pick(4) == 0) {
            (void)doc_.delete_(map, key);
          } else if (pick(5) == 0) {
            const auto inner = doc_.put_object(map, key, ObjType::Map);
            ASSERT_TRUE(inner);
            ASSERT_TRUE(doc_.put(*inner, "x", ScalarValue::str(piece_run())));
          } else {
            ASSERT_TRUE(doc_.put(map, key, ScalarValue::int_(static_cast<std::int64_t>(pick(100)))));
          }
          break;
        }
        case 5: {
          auto counter = doc_.get(map, "count");
          ASSERT_TRUE(counter);
          if (*counter && (*counter)->first.is_scalar() && (*counter)->first.scalar().is(ScalarKind::Counter)) {
            ASSERT_TRUE(doc_.increment(map, "count", static_cast<std::int64_t>(pick(7)) - 3));
          } else {
            ASSERT_TRUE(doc_.put(map, "count", ScalarValue::counter(static_cast<std::int64_t>(pick(5)))));
          }
          break;
        }
        case 6: {
          const std::uint64_t items = doc_.length(list);
          if (items > 0 && pick(3) == 0) {
            ASSERT_TRUE(doc_.delete_(list, pick(items)));
          } else if (items > 0 && pick(3) == 0) {
            ASSERT_TRUE(doc_.put(list, pick(items), ScalarValue::str(piece_run())));
          } else {
            ASSERT_TRUE(doc_.insert(list, pick(items + 1), ScalarValue::int_(static_cast<std::int64_t>(pick(50)))));
          }
          break;
        }
        case 7:
          ASSERT_TRUE(doc_.update_text(text, piece_run() + *doc_.text(text) + piece_run()));
          break;
        default:
          if (len > 0) {
            const std::uint64_t a = pick(len), b = a + 1 + pick(len - a);
            ASSERT_TRUE(doc_.mark(text, marks::Mark{a, b, "bold", ScalarValue::null()}, ExpandMark::None));
          }
          break;
      }
    }
    doc_.commit();
  }

 private:
  AutoCommit& doc_;
  std::mt19937_64& rng_;
};

ActorId actor(std::uint8_t n) { return ActorId(std::vector<std::uint8_t>{n, 0x5a}); }

// Three writers taking turns, each merging in what one of the others wrote now and then; the
// first ends up with every change.
AutoCommit random_history(std::mt19937_64& rng, int steps, TextEncoding enc) {
  AutoCommit first = AutoCommit::new_with_encoding(enc).with_actor(actor(0xc1));
  (void)first.put_object(kRoot, "text", ObjType::Text);
  (void)first.put_object(kRoot, "list", ObjType::List);
  (void)first.put_object(kRoot, "map", ObjType::Map);
  first.commit();
  std::vector<AutoCommit> writers;
  writers.push_back(std::move(first));
  writers.push_back(writers[0].fork().with_actor(actor(0x3b)));
  writers.push_back(writers[0].fork().with_actor(actor(0x77)));
  for (int i = 0; i < steps; ++i) {
    AutoCommit& w = writers[rng() % writers.size()];
    RandomWriter(w, rng).change();
    AutoCommit& other = writers[rng() % writers.size()];
    if (&other != &w && rng() % 3 == 0) {
      EXPECT_TRUE(w.merge(other));
    }
  }
  for (std::size_t i = 1; i < writers.size(); ++i) EXPECT_TRUE(writers[0].merge(writers[i]));
  return std::move(writers[0]);
}

std::string op_table(AutoCommit& doc) {
  std::ostringstream out;
  doc.document().op_set().dump(out);
  return out.str();
}

std::vector<ChangeHash> change_order(AutoCommit& doc) {
  std::vector<ChangeHash> out;
  for (const auto& c : doc.get_changes({})) out.push_back(c.hash());
  return out;
}

// Every read the two documents answer alike, now and as of the given earlier heads; deep also
// compares the op tables (winner and visibility flags, widths) and the order of the changes.
void expect_same(AutoCommit& a, AutoCommit& b, const std::vector<ChangeHash>& earlier, const std::string& at,
                 bool deep = false) {
  ASSERT_EQ(a.get_heads(), b.get_heads()) << at;
  EXPECT_EQ(a.save(), b.save()) << at;
  if (deep) {
    EXPECT_EQ(op_table(a), op_table(b)) << at;
    EXPECT_EQ(change_order(a), change_order(b)) << at;
  }
  EXPECT_EQ(a.hydrate(), b.hydrate()) << at;
  // A fork before the first change holds no text.
  const auto text = a.get(kRoot, "text");
  ASSERT_TRUE(text) << at;
  if (!*text) return;
  const ExId t = (*text)->second;
  for (const Heads& heads : {Heads(), Heads(earlier)}) {
    EXPECT_EQ(*a.text(t, heads), *b.text(t, heads)) << at;
    EXPECT_EQ(*a.marks(t, heads), *b.marks(t, heads)) << at;
    EXPECT_EQ(a.length(t, heads), b.length(t, heads)) << at;
    const std::uint64_t len = a.length(t, heads);
    for (std::uint64_t i = 0; i <= len; i += 1 + len / 7) EXPECT_EQ(*a.get_marks(t, i, heads), *b.get_marks(t, i, heads)) << at;
  }
  EXPECT_EQ(a.hydrate(earlier), b.hydrate(earlier)) << at;
}

TEST(ForkAt, EqualsTheReplayingForkAtEveryHeadsOfRandomHistories) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937_64 rng(seed);
    // Each seed counts text in another encoding: widths and indexes follow it.
    AutoCommit doc = random_history(rng, 30, static_cast<TextEncoding>(seed % 4));
    const std::vector<ChangeHash> all = change_order(doc);
    std::vector<std::vector<ChangeHash>> cases;
    for (const auto& h : all) cases.push_back({h});
    for (int i = 0; i < 8; ++i) {
      std::vector<ChangeHash> pair{all[rng() % all.size()], all[rng() % all.size()]};
      std::sort(pair.begin(), pair.end());
      cases.push_back(pair);
    }
    cases.push_back({});
    cases.push_back(doc.get_heads());
    for (const auto& heads : cases) {
      const std::string at = "seed " + std::to_string(seed) + ", heads " + std::to_string(heads.size()) + " from " +
                             (heads.empty() ? std::string("none") : heads.front().to_string());
      auto cheap = doc.fork_at(heads);
      auto replayed = doc.fork_at_replaying(heads);
      ASSERT_TRUE(cheap && replayed) << at;
      // Reads as of a change early in the history the fork kept.
      std::vector<ChangeHash> earlier;
      if (!heads.empty()) {
        const auto kept = change_order(*replayed);
        earlier.push_back(kept[kept.size() / 3]);
      }
      expect_same(*cheap, *replayed, earlier, at, true);
      // The same edits on each, then the whole history merged in.
      cheap->set_actor(actor(0xe0));
      replayed->set_actor(actor(0xe0));
      std::mt19937_64 edits_a(seed * 100), edits_b(seed * 100);
      if (!heads.empty()) {
        RandomWriter(*cheap, edits_a).change();
        RandomWriter(*replayed, edits_b).change();
      }
      expect_same(*cheap, *replayed, earlier, at + ", edited");
      ASSERT_TRUE(cheap->merge(doc));
      ASSERT_TRUE(replayed->merge(doc));
      expect_same(*cheap, *replayed, earlier, at + ", merged");
    }
  }
}

// Large runs: a pasted text of several kilobytes of wide characters, typed over, marked and
// partly deleted by two writers at once; forks at each change keep the text as it was then.
TEST(ForkAt, TakesOutLongPastesAndTheDeletesOverThem) {
  AutoCommit a = AutoCommit().with_actor(actor(0x01));
  const ExId text = *a.put_object(kRoot, "text", ObjType::Text);
  std::string paste;
  for (int i = 0; i < 1500; ++i) paste += i % 3 == 0 ? "\xE4\xB8\xAD" : (i % 3 == 1 ? "\xC3\xA9" : "x");
  ASSERT_TRUE(a.splice_text(text, 0, 0, paste));
  a.commit();
  AutoCommit b = a.fork().with_actor(actor(0x02));
  std::vector<std::pair<std::vector<ChangeHash>, std::string>> states{{a.get_heads(), *a.text(text)}};
  ASSERT_TRUE(a.splice_text(text, 100, 900, std::string(3000, 'y')));
  ASSERT_TRUE(a.mark(text, marks::Mark{50, 2000, "bold", ScalarValue::boolean(true)}, ExpandMark::After));
  a.commit();
  states.emplace_back(a.get_heads(), *a.text(text));
  ASSERT_TRUE(b.splice_text(text, 500, 600, paste));
  b.commit();
  ASSERT_TRUE(a.merge(b));
  states.emplace_back(a.get_heads(), *a.text(text));
  ASSERT_TRUE(a.splice_text(text, 0, static_cast<std::ptrdiff_t>(a.length(text) / 2), ""));
  a.commit();
  for (const auto& [heads, expected] : states) {
    auto cheap = a.fork_at(heads);
    auto replayed = a.fork_at_replaying(heads);
    ASSERT_TRUE(cheap && replayed);
    EXPECT_EQ(*cheap->text(text), expected);
    expect_same(*cheap, *replayed, heads, "long paste", true);
  }
}

// A history a peer may send that a fork cannot cut by counters: a writer's second change that
// does not follow its first. A fork whose heads keep the second without the first replays.
TEST(ForkAt, ReplaysWhereAWritersChangesDoNotFollowEachOther) {
  const ActorId a = test::actor_n(1), b = test::actor_n(2);
  const change::Change first = test::make_change(a, 1, 5, {});
  const change::Change theirs = test::make_change(b, 1, 6, {first.hash()});
  const change::Change second = test::make_change(a, 2, 7, {}, 2);
  std::vector<std::uint8_t> bytes;
  for (const auto* change : {&first, &theirs, &second}) {
    const auto raw = change->raw_bytes();
    bytes.insert(bytes.end(), raw.begin(), raw.end());
  }
  auto doc = AutoCommit::load(bytes);
  ASSERT_TRUE(doc);
  for (const auto& heads : std::vector<std::vector<ChangeHash>>{
           {first.hash()}, {theirs.hash()}, {second.hash()}, {theirs.hash(), second.hash()}}) {
    auto cheap = doc->fork_at(heads);
    auto replayed = doc->fork_at_replaying(heads);
    ASSERT_TRUE(cheap && replayed);
    EXPECT_EQ(cheap->get_heads(), replayed->get_heads());
    EXPECT_EQ(cheap->save(), replayed->save());
    EXPECT_EQ(cheap->hydrate(), replayed->hydrate());
  }
}

}  // namespace
}  // namespace plait
