// Three replicas make random concurrent edits (map puts and deletes, counters, list and text
// inserts and deletes) and receive each other's changes in random order, with duplicates and
// delays. Every apply's patches must turn the state before into the state after, and in the
// end every replica, and a replica that took all changes in one batch, holds the same rows.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tests/engine/batch_doc.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::BatchDoc;
using test::ChangeWriter;
using test::dump;
using S = plait::ScalarValue;
namespace ev = patches::event;

const std::vector<std::string> kKeys{"a", "b", "c", "n"};

// What a reader sees of the objects under test.
struct View {
  std::map<std::string, std::string> map;
  std::vector<std::string> list;
  std::string text;
  std::int64_t counter = 0;
  friend bool operator==(const View&, const View&) = default;
};

struct Objects {
  storage::AuthoredId list, text;
};

View read(const BatchDoc& d, const Objects& o) {
  View v;
  for (const auto& k : kKeys) {
    auto found = d.os.seek_ops_by_map_key(ObjId::root(), k).ops;
    if (found.empty()) continue;
    if (k == "n") {
      v.counter = found.back().value.as_int();
    } else {
      v.map[k] = found.back().value.to_string();
    }
  }
  const ObjId list = resolve(d, o.list);
  for (std::uint64_t i = 0; i < d.os.length(list); ++i)
    v.list.push_back(d.os.seek_ops_by_index(list, i, false).ops.back().value.to_string());
  v.text = d.os.text(resolve(d, o.text));
  return v;
}

// Plays the events of one apply onto the view before it.
View replay(View v, const BatchDoc& d, const Objects& o) {
  const ObjId list = resolve(d, o.list);
  const ObjId text = resolve(d, o.text);
  for (const BatchEvent& e : d.events) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, ev::PutMap>) {
            if (x.key == "n") {
              v.counter = x.value.scalar().as_counter().current;
            } else {
              v.map[x.key] = x.value.to_string();
            }
          } else if constexpr (std::is_same_v<T, ev::DeleteMap>) {
            v.map.erase(x.key);
          } else if constexpr (std::is_same_v<T, ev::IncrementMap>) {
            v.counter += x.n;
          } else if constexpr (std::is_same_v<T, ev::Insert>) {
            ASSERT_TRUE(e.obj == list);
            v.list.insert(v.list.begin() + static_cast<std::ptrdiff_t>(x.index), x.value.to_string());
          } else if constexpr (std::is_same_v<T, ev::PutSeq>) {
            v.list.at(x.index) = x.value.to_string();
          } else if constexpr (std::is_same_v<T, ev::DeleteSeq>) {
            if (e.obj == text) {
              v.text.erase(x.index, x.num);
            } else {
              v.list.erase(v.list.begin() + static_cast<std::ptrdiff_t>(x.index),
                           v.list.begin() + static_cast<std::ptrdiff_t>(x.index + x.num));
            }
          } else if constexpr (std::is_same_v<T, ev::Splice>) {
            v.text.insert(x.index, x.text);
          }
        },
        e.event);
  }
  return v;
}

class Sim {
 public:
  // With maps_only the edits are map puts, deletes and increments alone, so that a key's
  // history grows long beside what one delivery brings.
  explicit Sim(unsigned seed, bool maps_only = false) : rng_(seed), maps_only_(maps_only) {
    const ActorId actors[] = {ActorId(std::vector<std::uint8_t>{0x11}),
                              ActorId(std::vector<std::uint8_t>{0x22}),
                              ActorId(std::vector<std::uint8_t>{0x33})};
    for (const auto& a : actors) actors_.push_back(a);
    // One replica makes the shared objects; everyone starts from that change.
    ChangeWriter w(docs_[0], actors_[0]);
    objs_.list = w.make(ObjId::root(), "list", ObjType::List);
    objs_.text = w.make(ObjId::root(), "text", ObjType::Text);
    w.put(ObjId::root(), "n", S::counter(0));
    all_.push_back(w.finish());
    for (auto& d : docs_) EXPECT_FALSE(d.apply({all_[0]}));
  }

  void edit(std::size_t r) {
    BatchDoc& d = docs_[r];
    ChangeWriter w(d, actors_[r]);
    const ObjId list = resolve(d, objs_.list);
    const ObjId text = resolve(d, objs_.text);
    const std::uint64_t list_len = d.os.length(list);
    const std::uint64_t text_len = d.os.length(text);
    switch (pick(maps_only_ ? 3 : 7)) {
      case 0:
        w.put(ObjId::root(), kKeys[pick(3)], S::int_(static_cast<std::int64_t>(pick(100))));
        break;
      case 1: {
        const auto& k = kKeys[pick(3)];
        if (d.os.seek_ops_by_map_key(ObjId::root(), k).ops.empty()) return;
        w.del(ObjId::root(), k);
        break;
      }
      case 2:
        w.inc(ObjId::root(), "n", static_cast<std::int64_t>(pick(10)) - 3);
        break;
      case 3:
        w.insert(list, pick(list_len + 1), {S::int_(static_cast<std::int64_t>(pick(100)))}, false);
        break;
      case 4:
        if (list_len == 0) return;
        if (pick(2)) {
          w.remove(list, pick(list_len), false);
        } else {
          w.set(list, pick(list_len), S("s" + std::to_string(pick(10))));
        }
        break;
      case 5: {
        std::vector<S> chars;
        for (std::uint64_t i = 0, n = 1 + pick(3); i < n; ++i)
          chars.push_back(S(std::string(1, static_cast<char>('a' + pick(26)))));
        w.insert(text, pick(text_len + 1), chars, true);
        break;
      }
      default:
        if (text_len == 0) return;
        w.remove(text, pick(text_len), true);
        break;
    }
    storage::Change c = w.finish();
    deliver(r, {c});
    all_.push_back(std::move(c));
  }

  // A random handful of all changes so far, shuffled, some twice, some held back.
  void receive(std::size_t r) {
    std::vector<storage::Change> batch;
    for (std::uint64_t i = 0, n = 1 + pick(6); i < n; ++i) batch.push_back(all_[pick(all_.size())]);
    deliver(r, std::move(batch));
  }

  void deliver(std::size_t r, std::vector<storage::Change> changes) {
    BatchDoc& d = docs_[r];
    const View before = read(d, objs_);
    auto err = d.apply(std::move(changes));
    ASSERT_FALSE(err) << err->message();
    const View after = read(d, objs_);
    EXPECT_EQ(replay(before, d, objs_), after);
  }

  void finish() {
    for (std::size_t r = 0; r < 3; ++r) {
      std::vector<storage::Change> rest = all_;
      std::shuffle(rest.begin(), rest.end(), rng_);
      deliver(r, rest);
      EXPECT_TRUE(docs_[r].q.empty());
    }
  }

  std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

  std::mt19937_64 rng_;
  bool maps_only_ = false;
  std::vector<ActorId> actors_;
  BatchDoc docs_[3];
  Objects objs_;
  std::vector<storage::Change> all_;
};

void run_sim(unsigned seed, bool maps_only, int steps) {
  SCOPED_TRACE(seed);
  Sim sim(seed, maps_only);
  for (int step = 0; step < steps; ++step) {
    const std::size_t r = sim.pick(3);
    if (sim.pick(3) == 0) {
      sim.receive(r);
    } else {
      sim.edit(r);
    }
    if (testing::Test::HasFatalFailure()) return;
  }
  sim.finish();
  const std::string expected = dump(sim.docs_[0].os);
  for (std::size_t r = 1; r < 3; ++r) {
    EXPECT_EQ(dump(sim.docs_[r].os), expected);
    EXPECT_EQ(sim.docs_[r].head_set, sim.docs_[0].head_set);
    EXPECT_EQ(read(sim.docs_[r], sim.objs_), read(sim.docs_[0], sim.objs_));
  }
  // A replica that takes everything at once, in reverse, through its queue.
  BatchDoc whole;
  std::vector<storage::Change> all(sim.all_.rbegin(), sim.all_.rend());
  ASSERT_FALSE(whole.apply(all));
  EXPECT_EQ(dump(whole.os), expected);
  EXPECT_EQ(read(whole, sim.objs_), read(sim.docs_[0], sim.objs_));
}

TEST(BatchConvergence, ReplicasAgreeWhateverTheDeliveryOrder) {
  for (unsigned seed = 1; seed <= 12; ++seed) run_sim(seed, false, 120);
}

// Keys with hundreds of rows each, receiving a few ops at a time: the merge reads only their
// visible and named rows, and must still agree with the one-batch replica row for row.
TEST(BatchConvergence, LongKeyHistoriesAgreeWhateverTheDeliveryOrder) {
  for (unsigned seed = 1; seed <= 4; ++seed) run_sim(seed, true, 1200);
}

// A key with a long overwritten history takes concurrent writes: one that names an old,
// hidden row and lands in the middle of the history, one that lands after it, and a delete
// of both. Each must see the winner it does not name, and leave the rows as one batch of
// everything does.
TEST(BatchConvergence, LongKeyHistoryTakesConcurrentWrites) {
  const ActorId a(std::vector<std::uint8_t>{0x11});
  const ActorId b(std::vector<std::uint8_t>{0x22});
  BatchDoc at_a, at_b, doc;
  std::vector<storage::Change> all;
  auto deliver = [&](const storage::Change& c) {
    all.push_back(c);
    ASSERT_FALSE(doc.apply({c}));
    BatchDoc whole;
    ASSERT_FALSE(whole.apply(all));
    EXPECT_EQ(dump(doc.os), dump(whole.os));
  };
  auto events_of = [&]() {
    std::vector<std::string> out;
    for (const BatchEvent& e : doc.events) {
      std::visit([&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ev::PutMap>) out.push_back("put " + x.value.to_string() + (x.conflict ? " conflict" : ""));
        if constexpr (std::is_same_v<T, ev::FlagConflictMap>) out.push_back("conflict");
        if constexpr (std::is_same_v<T, ev::DeleteMap>) out.push_back("delete");
      }, e.event);
    }
    return out;
  };
  std::vector<storage::Change> from_a;
  for (int i = 0; i < 200; ++i) {
    ChangeWriter w(at_a, a);
    w.put(ObjId::root(), "k", S::int_(i));
    from_a.push_back(w.finish());
    ASSERT_FALSE(at_a.apply({from_a.back()}));
    if (i < 50) {
      ASSERT_FALSE(at_b.apply({from_a.back()}));
    }
    deliver(from_a.back());
  }
  // b saw a's first 50 puts: its put names the 50th, now hidden, and sorts among a's rows.
  ChangeWriter early(at_b, b);
  early.put(ObjId::root(), "k", S::int_(1000));
  const storage::Change c1 = early.finish();
  ASSERT_FALSE(at_b.apply({c1}));
  deliver(c1);
  EXPECT_EQ(events_of(), std::vector<std::string>{"conflict"});
  // More of b's puts elsewhere, then one on k with a counter past all of a's.
  for (int i = 0; i < 200; ++i) {
    ChangeWriter w(at_b, b);
    w.put(ObjId::root(), "j", S::int_(i));
    const storage::Change c = w.finish();
    ASSERT_FALSE(at_b.apply({c}));
    deliver(c);
  }
  ChangeWriter late(at_b, b);
  late.put(ObjId::root(), "k", S::int_(2000));
  const storage::Change c2 = late.finish();
  ASSERT_FALSE(at_b.apply({c2}));
  deliver(c2);
  EXPECT_EQ(events_of(), std::vector<std::string>{"put 2000 conflict"});
  // b learns a's puts and deletes k, naming both of the values it now shows.
  for (std::size_t i = 50; i < from_a.size(); ++i) ASSERT_FALSE(at_b.apply({from_a[i]}));
  ChangeWriter gone(at_b, b);
  gone.del(ObjId::root(), "k");
  const storage::Change c3 = gone.finish();
  deliver(c3);
  EXPECT_EQ(events_of(), std::vector<std::string>{"delete"});
}

}  // namespace
}  // namespace plait
