// An element of a text or list that concurrent writers set to different values holds several
// visible values at once; only its winner (the greatest op id) counts. Its length, reads,
// splices around and over it, deletes of it and marks over it must agree in memory, after a
// save loaded back, and across replicas that merged in either order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/hydrate_patching.h"

namespace plait {
namespace {

const ExId kRoot;
using S = ScalarValue;

enum class Race { TwoPuts, ThreePuts, PutAndDelete };

struct Case {
  ObjType type;
  TextEncoding enc;
  Race race;
};

std::string name_of(const Case& c) {
  std::string n = c.type == ObjType::Text ? "text" : "list";
  n += " enc " + std::to_string(static_cast<int>(c.enc));
  n += c.race == Race::TwoPuts ? " two puts" : c.race == Race::ThreePuts ? " three puts" : " put and delete";
  return n;
}

// What the sequence should hold: the elements' strings, in order.
struct Model {
  bool text = true;
  TextEncoding enc = TextEncoding::UnicodeCodePoint;
  std::vector<std::string> elems;

  std::uint64_t width_of(const std::string& s) const { return text ? width(enc, s) : 1; }
  std::uint64_t index_of(std::size_t elem) const {
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < elem; ++i) at += width_of(elems[i]);
    return at;
  }
  std::uint64_t length() const { return index_of(elems.size()); }
};

// Everything a caller reads of the sequence: its length, its text, and per element the value
// at the element's index and how many values it holds there.
struct Reading {
  std::uint64_t length = 0;
  std::string text;
  std::vector<std::string> values;
  std::vector<std::size_t> held;
  std::vector<marks::Mark> marks;
  friend bool operator==(const Reading&, const Reading&) = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& r) {
  out << "length " << r.length << " text \"" << r.text << "\" values";
  for (std::size_t i = 0; i < r.values.size(); ++i) out << " " << r.values[i] << "(" << r.held[i] << ")";
  for (const auto& m : r.marks) out << " mark " << m.name << " " << m.start << ".." << m.end;
  return out;
}

// Now, or at the heads given (which reads the rows rather than the index columns).
Reading read(const AutoCommit& doc, const ExId& seq, const Model& model, const Heads& heads = std::nullopt) {
  Reading r;
  r.length = doc.length(seq, heads);
  if (model.text) {
    r.text = *doc.text(seq, heads);
    r.marks = *doc.marks(seq, heads);
  }
  for (std::size_t i = 0; i < model.elems.size(); ++i) {
    const std::uint64_t at = model.index_of(i);
    auto got = doc.get(seq, static_cast<std::size_t>(at), heads);
    r.values.push_back(got && *got ? (*got)->first.scalar().as_str() : std::string("<none>"));
    auto all = doc.get_all(seq, static_cast<std::size_t>(at), heads);
    r.held.push_back(all ? all->size() : 0);
  }
  return r;
}

Reading expected(const Model& model, const std::vector<std::size_t>& held, const std::vector<marks::Mark>& marks) {
  Reading r;
  r.length = model.length();
  for (const auto& e : model.elems) {
    if (model.text) r.text += e;
    r.values.push_back(e);
  }
  r.held = held;
  if (model.text) r.marks = marks;
  return r;
}

AutoCommit loaded(AutoCommit& doc, TextEncoding enc) {
  LoadOptions options;
  options.text_encoding = enc;
  auto back = AutoCommit::load_with_options(doc.save(), options);
  EXPECT_TRUE(back) << back.error().message();
  return std::move(*back);
}

std::vector<std::uint8_t> fresh_save(AutoCommit& doc, TextEncoding enc) {
  AutoCommit fresh = AutoCommit::new_with_encoding(enc);
  EXPECT_TRUE(fresh.merge(doc));
  return fresh.save();
}

class ConflictedElement {
 public:
  explicit ConflictedElement(const Case& c) : c_(c) {
    model_.text = c.type == ObjType::Text;
    model_.enc = c.enc;
    model_.elems = {"a", "\xF0\x9F\x98\x80", "c"};  // the emoji is wide in every encoding but code points
    base_ = AutoCommit::new_with_encoding(c.enc).with_actor(test::actor_n(1));
    seq_ = *base_.put_object(kRoot, "seq", c.type);
    if (model_.text) {
      EXPECT_TRUE(base_.splice_text(seq_, 0, 0, "a\xF0\x9F\x98\x80" "c"));
    } else {
      EXPECT_TRUE(base_.splice(seq_, 0, 0, {S::str("a"), S::str("\xF0\x9F\x98\x80"), S::str("c")}));
    }
    base_.commit();
  }

  // Each writer forks the base and writes element 1; the greatest actor's put wins. Replica 0
  // merges the writers in order, replica 1 in reverse.
  void race() {
    const std::vector<std::string> puts = {"\xC3\xA9", "\xE6\x97\xA5", "x"};  // widths differ in UTF-8
    const std::size_t writers = c_.race == Race::ThreePuts ? 3 : 2;
    std::vector<AutoCommit> w;
    for (std::size_t i = 0; i < writers; ++i) {
      w.push_back(base_.fork().with_actor(test::actor_n(static_cast<std::uint8_t>(2 + i))));
      if (c_.race == Race::PutAndDelete && i == 0) {
        ASSERT_TRUE(w[i].delete_(seq_, 1));
      } else {
        ASSERT_TRUE(w[i].put(seq_, 1, S::str(puts[i])));
      }
      w[i].commit();
    }
    model_.elems[1] = puts[writers - 1];
    held_ = {1, c_.race == Race::PutAndDelete ? 1u : writers, 1};
    for (int r = 0; r < 2; ++r) {
      replicas_.push_back(base_.fork().with_actor(test::actor_n(static_cast<std::uint8_t>(10 + r))));
      for (std::size_t k = 0; k < writers; ++k) ASSERT_TRUE(replicas_[r].merge(w[r == 0 ? k : writers - 1 - k]));
    }
  }

  // In memory (now and at its heads), loaded back, and on the other replica once it has
  // everything: all as the model. With patches checked, what the other replica reports of the
  // merge turns what it showed before into what it shows after.
  void check(const std::string& step) {
    SCOPED_TRACE(step);
    AutoCommit& doc = replicas_[0];
    const Reading want = expected(model_, held_, marks_);
    EXPECT_EQ(read(doc, seq_, model_), want);
    EXPECT_EQ(read(doc, seq_, model_, doc.get_heads()), want) << "at its heads";
    AutoCommit back = loaded(doc, c_.enc);
    EXPECT_EQ(read(back, seq_, model_), want) << "loaded back";
    AutoCommit& other = replicas_[1];
    other.update_diff_cursor();
    hydrate::Value shown = other.hydrate();
    ASSERT_TRUE(other.merge(doc));
    EXPECT_EQ(read(other, seq_, model_), want) << "other replica";
    EXPECT_EQ(fresh_save(doc, c_.enc), fresh_save(other, c_.enc));
    if (!check_patches_) return;
    for (const auto& p : other.diff_incremental()) {
      if (std::holds_alternative<patches::action::Mark>(p.action)) continue;  // marks are read directly
      auto err = test::apply_patch(shown, p, c_.enc);
      ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p);
    }
    EXPECT_EQ(test::without_conflicts(std::move(shown)), test::without_conflicts(other.hydrate())) << "patched";
  }

  // Writes on replica 0 and updates the model; f returns whether the write went in.
  template <class F>
  void write(const std::string& step, F f) {
    ASSERT_TRUE(f(replicas_[0])) << step;
    replicas_[0].commit();
    check(step);
  }

  void splice(AutoCommit& d, std::size_t elem, std::ptrdiff_t del, const std::string& insert) {
    const auto at = static_cast<std::size_t>(model_.index_of(elem));
    if (model_.text) {
      ASSERT_TRUE(d.splice_text(seq_, at, del, insert));
    } else {
      std::vector<S> values;
      if (!insert.empty()) values.push_back(S::str(insert));
      ASSERT_TRUE(d.splice(seq_, at, del, values));
    }
    auto first = model_.elems.begin() + static_cast<std::ptrdiff_t>(elem);
    // del counts units in a text: the loop below takes whole elements until del units are gone.
    std::uint64_t gone = 0;
    auto it = first;
    while (gone < static_cast<std::uint64_t>(del) && it != model_.elems.end()) gone += model_.width_of(*it++);
    held_.erase(held_.begin() + (first - model_.elems.begin()), held_.begin() + (it - model_.elems.begin()));
    first = model_.elems.erase(first, it);
    if (!insert.empty()) {
      held_.insert(held_.begin() + (first - model_.elems.begin()), 1);
      model_.elems.insert(first, insert);
    }
  }

  const Case c_;
  bool check_patches_ = false;
  Model model_;
  std::vector<std::size_t> held_;
  std::vector<marks::Mark> marks_;
  AutoCommit base_;
  ExId seq_;
  std::vector<AutoCommit> replicas_;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (Race race : {Race::TwoPuts, Race::ThreePuts, Race::PutAndDelete}) {
    out.push_back({ObjType::List, TextEncoding::UnicodeCodePoint, race});
    for (TextEncoding enc : {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit,
                             TextEncoding::GraphemeCluster})
      out.push_back({ObjType::Text, enc, race});
  }
  return out;
}

TEST(ConflictedElement, CountsOnceAndEditsAgreeInMemoryAndLoaded) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(name_of(c));
    ConflictedElement t(c);
    t.race();
    if (testing::Test::HasFatalFailure()) return;
    t.check_patches_ = true;
    t.check("merged");
    const auto& m = t.model_;
    t.write("insert before", [&](AutoCommit& d) {
      t.splice(d, 1, 0, "p");
      return true;
    });
    t.write("insert after", [&](AutoCommit& d) {
      t.splice(d, 3, 0, "q");
      return true;
    });
    if (m.text) {
      const std::uint64_t from = m.index_of(2), to = m.index_of(3);
      t.write("mark over it", [&](AutoCommit& d) {
        t.marks_.push_back(marks::Mark{from, to, "bold", S::boolean(true)});
        return d.mark(t.seq_, t.marks_.back(), transaction::ExpandMark::None).has_value();
      });
      EXPECT_EQ(*t.replicas_[0].get_marks(t.seq_, static_cast<std::size_t>(from)),
                (patches::MarkSet{{"bold", S::boolean(true)}}));
      EXPECT_TRUE(t.replicas_[0].get_marks(t.seq_, static_cast<std::size_t>(to))->empty());
    }
    // A cursor on the element finds it where it stands.
    const std::uint64_t at = m.index_of(2);
    auto cur = t.replicas_[0].get_cursor(t.seq_, cursor::AtIndex{at});
    ASSERT_TRUE(cur);
    EXPECT_EQ(*t.replicas_[0].get_cursor_position(t.seq_, *cur), at);
    t.write("delete it", [&](AutoCommit& d) {
      t.splice(d, 2, 1, "");
      t.marks_.clear();  // the mark covered only the deleted element
      return true;
    });
  }
}

// A delete by index (not a splice) takes every value of the element too, a put resolves the
// conflict to one value, and a text updated by diff replaces the element as a whole.
TEST(ConflictedElement, DeleteAtIndexPutAndUpdateResolve) {
  enum class How { Delete, Put, UpdateText };
  for (const Case& c : cases()) {
    SCOPED_TRACE(name_of(c));
    for (const How how : {How::Delete, How::Put, How::UpdateText}) {
      if (how == How::UpdateText && c.type != ObjType::Text) continue;
      SCOPED_TRACE(static_cast<int>(how));
      ConflictedElement t(c);
      t.race();
      if (testing::Test::HasFatalFailure()) return;
      const auto at = static_cast<std::size_t>(t.model_.index_of(1));
      t.write("resolve", [&](AutoCommit& d) {
        switch (how) {
          case How::Delete:
            t.model_.elems.erase(t.model_.elems.begin() + 1);
            t.held_.erase(t.held_.begin() + 1);
            return d.delete_(t.seq_, at).has_value();
          case How::Put:
            t.model_.elems[1] = "z";
            t.held_[1] = 1;
            return d.put(t.seq_, at, S::str("z")).has_value();
          case How::UpdateText:
            t.model_.elems[1] = "w";
            t.held_[1] = 1;
            return d.update_text(t.seq_, "awc").has_value();
        }
        return false;
      });
    }
  }
}

// Writes made isolated at the heads before the race see the element's old value only: they
// overwrite that, and the concurrent values stay, their winner deciding again.
TEST(ConflictedElement, IsolatedWritesLeaveTheConcurrentValues) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(name_of(c));
    for (const bool put : {false, true}) {
      SCOPED_TRACE(put ? "put" : "delete");
      ConflictedElement t(c);
      const auto base_heads = t.base_.get_heads();
      t.race();
      if (testing::Test::HasFatalFailure()) return;
      const std::size_t at = 1;  // the element's index before the race as after
      t.write("isolated", [&](AutoCommit& d) {
        d.isolate(base_heads);
        const bool done = put ? d.put(t.seq_, at, S::str("z")).has_value() : d.delete_(t.seq_, at).has_value();
        d.integrate();
        if (put) {
          // The new value has the greatest id; the values it did not see stay beside it.
          t.model_.elems[1] = "z";
          t.held_[1] += 1;
        }
        return done;
      });
    }
  }
}

// Writes on a conflicted element rolled back leave the document reading and saving as before.
TEST(ConflictedElement, RollbackRestoresTheConflict) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(name_of(c));
    ConflictedElement t(c);
    t.race();
    if (testing::Test::HasFatalFailure()) return;
    AutoCommit& d = t.replicas_[0];
    const auto at = static_cast<std::size_t>(t.model_.index_of(1));
    const Reading before = read(d, t.seq_, t.model_);
    const auto saved = d.save();
    ASSERT_TRUE(d.put(t.seq_, at, S::str("z")));
    ASSERT_TRUE(d.insert(t.seq_, at, S::str("y")));
    ASSERT_TRUE(d.delete_(t.seq_, at + 1));
    d.rollback();
    EXPECT_EQ(read(d, t.seq_, t.model_), before);
    EXPECT_EQ(d.save(), saved);
    t.check("after rollback");
  }
}

// Three replicas put characters and list values in place at random, splice and delete around
// them, mark, roll back and merge one another. After every step the replica reads as its own
// save loaded back (the index columns kept up write by write agree with those built on load),
// now and at its heads, and its length is its text's width; in the end all agree.
TEST(ConflictedElement, RandomConcurrentPutsReadAsTheirSaves) {
  const std::vector<std::string> chars{"a", "b", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
  for (TextEncoding enc : {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit, TextEncoding::Utf16CodeUnit,
                           TextEncoding::GraphemeCluster}) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE("enc " + std::to_string(static_cast<int>(enc)) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
      AutoCommit first = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
      const ExId text = *first.put_object(kRoot, "text", ObjType::Text);
      const ExId list = *first.put_object(kRoot, "list", ObjType::List);
      ASSERT_TRUE(first.splice_text(text, 0, 0, "ab\xF0\x9F\x98\x80" "cd"));
      ASSERT_TRUE(first.splice(list, 0, 0, {S::int_(1), S::int_(2), S::int_(3)}));
      first.commit();
      std::vector<AutoCommit> docs;
      for (std::uint8_t r = 0; r < 3; ++r)
        docs.push_back(r == 0 ? std::move(first) : docs[0].fork().with_actor(test::actor_n(r + 2)));
      std::string steps;
      for (int step = 0; step < 60; ++step) {
        const std::size_t r = pick(3);
        AutoCommit& d = docs[r];
        const std::size_t len = d.length(text), list_len = d.length(list);
        const std::string c = chars[pick(chars.size())];
        switch (pick(9)) {
          case 0:
          case 1:
            if (len > 0) {
              const std::size_t at = pick(len);
              steps += "put " + std::to_string(at) + "; ";
              ASSERT_TRUE(d.put(text, at, S::str(c)));
            }
            break;
          case 2: {
            const std::size_t at = pick(len + 1), del = pick(3);
            steps += "splice " + std::to_string(at) + " -" + std::to_string(del) + "; ";
            ASSERT_TRUE(d.splice_text(text, at, static_cast<std::ptrdiff_t>(del), c));
            break;
          }
          case 3:
            if (len > 0) {
              const std::size_t at = pick(len);
              steps += "delete " + std::to_string(at) + "; ";
              ASSERT_TRUE(d.delete_(text, at));
            }
            break;
          case 4:
            if (len > 0) {
              const std::size_t a = pick(len), b = a + 1 + pick(len - a);
              steps += "mark " + std::to_string(a) + ".." + std::to_string(b) + "; ";
              ASSERT_TRUE(d.mark(text, marks::Mark{a, b, "bold", S::boolean(true)}, transaction::ExpandMark::After));
            }
            break;
          case 5:
            if (list_len > 0) { ASSERT_TRUE(d.put(list, pick(list_len), S::int_(static_cast<std::int64_t>(pick(50))))); }
            if (list_len > 0 && pick(2)) { ASSERT_TRUE(d.splice(list, pick(list_len), 1, {S::int_(7)})); }
            steps += "list; ";
            break;
          case 6:
            if (len > 0) {
              // Undone: the document reads and saves as before.
              d.commit();
              const auto saved = d.save();
              ASSERT_TRUE(d.put(text, pick(len), S::str(c)));
              ASSERT_TRUE(d.splice_text(text, pick(len), 1, ""));
              d.rollback();
              EXPECT_EQ(d.save(), saved) << "rolled back after " << steps;
              steps += "rollback; ";
            }
            break;
          default: {
            const std::size_t from = (r + 1 + pick(2)) % 3;
            steps += "merge " + std::to_string(from) + "; ";
            ASSERT_TRUE(d.merge(docs[from]));
          }
        }
        d.commit();
        const std::string now = *d.text(text);
        EXPECT_EQ(d.length(text), width(enc, now)) << steps;
        const auto heads = d.get_heads();
        EXPECT_EQ(d.length(text, heads), d.length(text)) << steps;
        EXPECT_EQ(*d.text(text, heads), now) << steps;
        AutoCommit back = loaded(d, enc);
        EXPECT_EQ(*back.text(text), now) << steps;
        EXPECT_EQ(back.length(text), d.length(text)) << steps;
        EXPECT_EQ(back.length(list), d.length(list)) << steps;
        EXPECT_EQ(*back.marks(text), *d.marks(text)) << steps;
        EXPECT_EQ(back.hydrate().debug(), d.hydrate().debug()) << steps;
        if (testing::Test::HasFailure()) return;
      }
      for (int pass = 0; pass < 2; ++pass)
        for (std::size_t r = 0; r < 3; ++r)
          for (std::size_t s = 0; s < 3; ++s)
            if (r != s) { ASSERT_TRUE(docs[r].merge(docs[s])); }
      for (std::size_t r = 1; r < 3; ++r) {
        EXPECT_EQ(*docs[r].text(text), *docs[0].text(text));
        EXPECT_EQ(docs[r].hydrate().debug(), docs[0].hydrate().debug());
        EXPECT_EQ(fresh_save(docs[r], enc), fresh_save(docs[0], enc));
      }
    }
  }
}

}  // namespace
}  // namespace plait
