// A document numbers actors in the order they arrive, so documents holding the same changes
// number them differently. Nothing anyone can see may follow that numbering: sixteen writers
// with random ids make concurrent edits (conflicting map keys, counters, list and text splices,
// marks), and documents taking the changes in different random orders and batches must save,
// hand out, read, diff and sync exactly as the document loaded from a save, whose table is in
// byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "plait/engine/autocommit.h"
#include "plait/engine/patches/patch_debug.h"
#include "plait/engine/plait.h"
#include "plait/engine/transaction/manual_transaction.h"

namespace plait {
namespace {

using S = ScalarValue;
using Bytes = std::vector<std::uint8_t>;

class Writers {
 public:
  explicit Writers(unsigned seed) : rng_(seed) {
    for (int w = 0; w < 16; ++w) {
      Bytes id(16);
      for (auto& b : id) b = static_cast<std::uint8_t>(pick(256));
      docs_.push_back(AutoCommit().with_actor(ActorId(std::move(id))));
    }
    AutoCommit& first = docs_[0];
    list_ = *first.put_object(ExId(), Prop(std::string("list")), ObjType::List);
    text_ = *first.put_object(ExId(), Prop(std::string("text")), ObjType::Text);
    EXPECT_TRUE(first.put(ExId(), Prop(std::string("n")), S::counter(0)));
    first.commit();
    for (std::size_t w = 1; w < docs_.size(); ++w) EXPECT_TRUE(docs_[w].merge(first));
  }

  std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

  void step() {
    AutoCommit& d = docs_[pick(docs_.size())];
    if (pick(4) == 0) {
      EXPECT_TRUE(d.merge(docs_[pick(docs_.size())]));
      return;
    }
    for (std::uint64_t i = 0, n = 1 + pick(3); i < n; ++i) {
      const std::uint64_t list_len = d.length(list_);
      const std::uint64_t text_len = d.length(text_);
      switch (pick(7)) {
        case 0:
          EXPECT_TRUE(d.put(ExId(), Prop(std::string(1, static_cast<char>('a' + pick(3)))),
                            S::int_(static_cast<std::int64_t>(pick(9)))));
          break;
        case 1:
          EXPECT_TRUE(d.increment(ExId(), Prop(std::string("n")), static_cast<std::int64_t>(pick(7)) - 3));
          break;
        case 2:
          EXPECT_TRUE(d.insert(list_, pick(list_len + 1), S::int_(static_cast<std::int64_t>(pick(100)))));
          break;
        case 3:
          if (list_len > 0) { EXPECT_TRUE(d.put(list_, Prop(static_cast<std::size_t>(pick(list_len))), S("s"))); }
          break;
        case 4:
          if (list_len > 0) { EXPECT_TRUE(d.delete_(list_, Prop(static_cast<std::size_t>(pick(list_len))))); }
          break;
        case 5:
          EXPECT_TRUE(d.splice_text(text_, pick(text_len + 1), static_cast<std::ptrdiff_t>(pick(std::min<std::uint64_t>(2, text_len) + 1)),
                                    pick(2) ? "xy" : "\xC3\xA9"));
          break;
        default: {
          const std::uint64_t from = pick(text_len + 1);
          const marks::Mark m{from, from + pick(text_len - from + 1), pick(2) ? "bold" : "link", S::boolean(pick(2) == 0)};
          EXPECT_TRUE(d.mark(text_, m, static_cast<transaction::ExpandMark>(pick(4))));
          break;
        }
      }
    }
    d.commit();
  }

  // Every change of every writer, ancestors first.
  std::vector<change::Change> all() {
    Plait union_of;
    for (auto& d : docs_) EXPECT_TRUE(union_of.merge(d.document()));
    return union_of.get_changes(std::vector<ChangeHash>{});
  }

  const ExId& text() const { return text_; }

 private:
  std::mt19937_64 rng_;
  std::vector<AutoCommit> docs_;
  ExId list_, text_;
};

std::vector<std::string> patch_forms(const std::vector<patches::Patch>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(patches::debug(p));
  return out;
}

std::vector<Bytes> raw(const std::vector<change::Change>& cs) {
  std::vector<Bytes> out;
  for (const auto& c : cs) out.emplace_back(c.raw_bytes().begin(), c.raw_bytes().end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ActorArrival, DocumentsAgreeWhateverOrderTheirWritersArrivedIn) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    Writers w(seed);
    for (int i = 0; i < 120; ++i) w.step();
    const auto changes = w.all();
    std::mt19937_64 rng(seed);

    std::vector<Plait> docs;
    for (int k = 0; k < 3; ++k) {
      // Shuffled, so many changes wait for their deps; batches of one to four.
      auto order = changes;
      std::shuffle(order.begin(), order.end(), rng);
      Plait d;
      for (std::size_t i = 0; i < order.size();) {
        const std::size_t n = std::min<std::size_t>(order.size() - i, 1 + rng() % 4);
        patches::PatchLog log = patches::PatchLog::active();
        ASSERT_TRUE(d.apply_changes_log_patches({order.begin() + static_cast<std::ptrdiff_t>(i),
                                                 order.begin() + static_cast<std::ptrdiff_t>(i + n)}, log));
        i += n;
      }
      ASSERT_TRUE(d.queue().empty());
      docs.push_back(std::move(d));
    }
    // Heads of some change halfway, for reads and diffs in the past.
    const std::vector<ChangeHash> mid{changes[changes.size() / 2].hash()};
    auto message = [](Plait& d) {
      sync::State state;
      const auto m = d.generate_sync_message(state);
      EXPECT_TRUE(m);
      return m ? m->encode() : Bytes{};
    };
    const Bytes first_message = message(docs[0]);
    bool reordered = false;
    for (std::size_t k = 0; k < docs.size(); ++k) {
      SCOPED_TRACE(k);
      Plait& d = docs[k];
      reordered = reordered || !d.op_set().actors_in_byte_order();
      // The same changes in the same order with the table in byte order: the same bytes.
      auto loaded = Plait::load(d.save());
      ASSERT_TRUE(loaded) << loaded.error().message();
      Plait& ref = *loaded;
      ASSERT_TRUE(ref.op_set().actors_in_byte_order());
      EXPECT_EQ(d.save(), ref.save());
      EXPECT_EQ(d.save_nocompress(), ref.save_nocompress());
      EXPECT_EQ(d.save_after(mid), ref.save_after(mid));
      // Whatever the order: the same reads, patches, changes and messages.
      for (const Plait* other : {static_cast<const Plait*>(&ref), static_cast<const Plait*>(&docs[0])}) {
        EXPECT_EQ(d.get_heads(), other->get_heads());
        EXPECT_EQ(d.hydrate(), other->hydrate());
        EXPECT_EQ(d.hydrate(mid), other->hydrate(mid));
        EXPECT_EQ(*d.marks_for(w.text()), *other->marks_for(w.text()));
        EXPECT_EQ(patch_forms(d.current_state()), patch_forms(other->current_state()));
        EXPECT_EQ(patch_forms(d.diff(mid, d.get_heads())), patch_forms(other->diff(mid, other->get_heads())));
        EXPECT_EQ(patch_forms(d.diff(d.get_heads(), mid)), patch_forms(other->diff(other->get_heads(), mid)));
      }
      EXPECT_EQ(message(d), first_message);
      EXPECT_EQ(message(ref), first_message);
      EXPECT_EQ(raw(d.get_changes(std::vector<ChangeHash>{})), raw(changes));
      for (const auto& c : changes) {
        const auto back = d.get_change_by_hash(c.hash());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->raw_bytes().size(), c.raw_bytes().size());
        EXPECT_TRUE(std::equal(back->raw_bytes().begin(), back->raw_bytes().end(), c.raw_bytes().begin()));
      }
      // Ids handed out carry the actor's place in byte order, as the loaded document's do.
      auto values = d.values_for(ExId());
      while (auto v = values.next()) EXPECT_EQ(v->second.to_bytes(), ref.id_to_exid(*ref.exid_to_opid(v->second)).to_bytes());
      // A writer of the document carries on: its change is the same wherever it is made.
      Plait a = d.fork();
      Plait b = ref.fork();
      for (Plait* x : {&a, &b}) {
        x->set_actor(ActorId(Bytes{0x00, 0x42}));  // sorts before every other writer
        auto tx = x->transaction();
        EXPECT_TRUE(tx.inner_mut().local_op(*x, tx.patch_log(), *x->exid_to_obj(ExId()), std::string("a"),
                                            types::Put{S::int_(99)}));
        EXPECT_TRUE(tx.inner_mut().splice_text(*x, tx.patch_log(), w.text(), 0, 1, "z"));
        std::move(tx).commit();
      }
      EXPECT_EQ(a.get_heads(), b.get_heads());
      EXPECT_EQ(a.save(), b.save());
    }
    EXPECT_TRUE(reordered);  // some table must be out of byte order, or nothing was shown
  }
}

}  // namespace
}  // namespace plait
