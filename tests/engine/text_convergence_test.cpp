// Three replicas write through their transactions (text splices and updates, marks of every
// expand mode with unmarks, counters) and merge one another in random order, again and again.
// After every step the patches a replica reports (its log since the last look, and a diff
// from the start computed afresh) turn what it showed before into what it holds now, marks
// included; in the end all agree on text, marks, counter and saved bytes.
#include <gtest/gtest.h>

#include <random>

#include "plait/engine/autocommit.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/hydrate_patching.h"
#include "tests/engine/shown_text.h"

namespace plait {
namespace {

using test::CharMarks;
using test::marks_of;
using test::Shown;

const ExId kRoot;

// "ab[bold=1 link=0]c": each character's marks after it when they change.
std::string show(const std::string& text, const CharMarks& m) {
  std::string out;
  const patches::MarkSet none;
  for (std::size_t i = 0; i < m.size(); ++i) {
    out += i < text.size() ? text[i] : '?';
    if (m[i] != (i + 1 < m.size() ? m[i + 1] : none) || i + 1 == m.size()) {
      out += "[";
      for (const auto& [k, v] : m[i]) out += k + "=" + (v.kind() == ScalarKind::Int ? std::to_string(v.as_int()) : std::string("?")) + " ";
      out += "]";
    }
  }
  return out;
}

std::vector<std::uint8_t> fresh_save(AutoCommit& doc) {
  AutoCommit fresh;
  EXPECT_TRUE(fresh.merge(doc));
  return fresh.save();
}

class Sim {
 public:
  explicit Sim(unsigned seed) : rng_(seed) {
    AutoCommit first = AutoCommit().with_actor(test::actor_n(1));
    text_ = *first.put_object(kRoot, "text", ObjType::Text);
    EXPECT_TRUE(first.splice_text(text_, 0, 0, "hello world"));
    EXPECT_TRUE(first.put(kRoot, "n", ScalarValue::counter(0)));
    first.commit();
    start_ = first.get_heads();
    for (std::uint8_t r = 0; r < 3; ++r) {
      docs_.push_back(r == 0 ? std::move(first) : docs_[0].fork().with_actor(test::actor_n(r + 1)));
      docs_.back().update_diff_cursor();
      shown_.push_back({docs_.back().hydrate(), marks_of(docs_.back(), text_)});
    }
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  std::string word() {
    std::string s;
    for (std::size_t n = pick(4); n > 0; --n) s += static_cast<char>('a' + pick(5));
    return s;
  }

  void edit(std::size_t r) {
    AutoCommit& d = docs_[r];
    const std::size_t len = d.length(text_);
    switch (pick(5)) {
      case 0: {
        const std::size_t at = pick(len + 1), del = pick(3);
        const std::string w = word();
        steps_ += "splice " + std::to_string(at) + " -" + std::to_string(del) + " +" + w + "; ";
        ASSERT_TRUE(d.splice_text(text_, at, static_cast<std::ptrdiff_t>(del), w));
        break;
      }
      case 99:
        break;
      case 1: {
        std::string t = *d.text(text_);
        const std::size_t at = pick(t.size() + 1);
        t = t.substr(0, at) + word() + t.substr(std::min(t.size(), at + pick(3)));
        steps_ += "update to " + t + "; ";
        ASSERT_TRUE(d.update_text(text_, t));
        break;
      }
      case 2:
      case 3: {
        // Marks over empty ranges are left out: the splice events do not yet carry the marks
        // such a mark expands onto the text typed at it.
        if (len == 0) break;
        std::size_t a = pick(len), b = pick(len + 1);
        if (b == a) ++b;
        const ScalarValue v = pick(3) == 0 ? ScalarValue::null() : ScalarValue::int_(static_cast<std::int64_t>(pick(3)));
        const marks::Mark m{std::min(a, b), std::max(a, b), pick(2) ? "bold" : "link", v};
        const auto expand = static_cast<transaction::ExpandMark>(pick(4));
        steps_ += "mark " + m.name + " " + std::to_string(m.start) + ".." + std::to_string(m.end) + " expand " +
                  std::to_string(static_cast<int>(expand)) + (m.value.kind() == ScalarKind::Null ? " null; " : "; ");
        ASSERT_TRUE(d.mark(text_, m, expand));
        break;
      }
      case 4:
        ASSERT_TRUE(d.increment(kRoot, "n", static_cast<std::int64_t>(pick(7)) - 3));
        break;
    }
  }

  // The log since the last look, and a fresh diff from the start, both replay what happened.
  void check(std::size_t r) {
    AutoCommit& d = docs_[r];
    shown_[r].apply(d.diff_incremental());
    const auto now = test::without_conflicts(d.hydrate());
    EXPECT_EQ(shown_[r].value, now) << "replica " << r;
    const std::string t = *d.text(text_);
    EXPECT_EQ(show(t, shown_[r].marks), show(t, marks_of(d, text_))) << "replica " << r << " after " << steps_;
    steps_.clear();

    auto at_start = d.fork_at(start_);
    ASSERT_TRUE(at_start);
    Shown fresh{test::without_conflicts(at_start->hydrate()), marks_of(*at_start, text_)};
    fresh.apply(d.diff(start_, d.get_heads()));
    EXPECT_EQ(fresh.value, now) << "replica " << r << " diff from the start";
    EXPECT_EQ(show(t, fresh.marks), show(t, marks_of(d, text_))) << "replica " << r << " diff from the start";
  }

  void step() {
    const std::size_t r = pick(3);
    if (pick(3) == 0) {
      const std::size_t s = (r + 1 + pick(2)) % 3;
      steps_ += "merge " + std::to_string(s) + "; ";
      ASSERT_TRUE(docs_[r].merge(docs_[s]));
    } else {
      for (std::size_t n = pick(3) + 1; n > 0; --n) edit(r);
      docs_[r].commit();
    }
    check(r);
  }

  void finish() {
    for (std::size_t round = 0; round < 2; ++round)
      for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t s = 0; s < 3; ++s)
          if (r != s) { ASSERT_TRUE(docs_[r].merge(docs_[s])); }
    for (std::size_t r = 0; r < 3; ++r) check(r);
    for (std::size_t r = 1; r < 3; ++r) {
      EXPECT_EQ(*docs_[r].text(text_), *docs_[0].text(text_));
      EXPECT_EQ(*docs_[r].marks(text_), *docs_[0].marks(text_));
      EXPECT_EQ(docs_[r].get(kRoot, "n")->value().first, docs_[0].get(kRoot, "n")->value().first);
      // Saved bytes depend on the saving actor; a fresh document merging each is the same.
      EXPECT_EQ(fresh_save(docs_[r]), fresh_save(docs_[0]));
    }
  }

 private:
  std::mt19937 rng_;
  ExId text_;
  std::vector<ChangeHash> start_;
  std::vector<AutoCommit> docs_;
  std::vector<Shown> shown_;
  std::string steps_;
};

TEST(TextConvergence, ReplicasAgreeAndTheirPatchesReplayEveryStep) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Sim sim(seed);
    for (int i = 0; i < 40 && !testing::Test::HasFatalFailure(); ++i) sim.step();
    if (testing::Test::HasFailure()) return;
    sim.finish();
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace plait
