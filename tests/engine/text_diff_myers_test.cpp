// The diff's hook calls for small sequences, a failing hook, and random pairs whose scripts
// must rebuild the new sequence at the length of a shortest script.
#include "plait/engine/text_diff/myers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace plait::text_diff {
namespace {

// Every call as text: "=(o,n,len)", "-(o,len,n)", "+(o,n,len)".
class Recorder : public DiffHook {
 public:
  std::vector<std::string> calls;
  std::optional<std::size_t> fail_on;  // index of the call that fails

  DiffResult equal(std::size_t o, std::size_t n, std::size_t len) override { return note("=", o, n, len); }
  DiffResult remove(std::size_t o, std::size_t len, std::size_t n) override { return note("-", o, len, n); }
  DiffResult insert(std::size_t o, std::size_t n, std::size_t len) override { return note("+", o, n, len); }

 private:
  DiffResult note(const char* kind, std::size_t a, std::size_t b, std::size_t c) {
    calls.push_back(std::string(kind) + "(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
                    ")");
    if (fail_on && calls.size() - 1 == *fail_on) return strata::unexpected(PlaitError::fail());
    return {};
  }
};

Units units(const std::string& s, std::vector<std::string>& store) {
  store.clear();
  for (char c : s) store.emplace_back(1, c);
  Units out;
  for (const auto& u : store) out.push_back(u);
  return out;
}

std::vector<std::string> run(const std::string& a, const std::string& b, Recorder hook = {}) {
  std::vector<std::string> sa, sb;
  const Units ua = units(a, sa), ub = units(b, sb);
  (void)myers_diff_start(hook, ua, {0, ua.size()}, ub, {0, ub.size()});
  return hook.calls;
}

TEST(MyersDiff, HookCallsInOrder) {
  struct Case {
    std::string old_text, new_text;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"abc", "abc", {"=(0,0,3)"}},
      {"", "", {}},
      {"", "abc", {"+(0,0,3)"}},
      {"abc", "", {"-(0,3,0)"}},
      {"a", "b", {"+(0,0,1)", "-(0,1,1)"}},
      {"abc", "axc", {"=(0,0,1)", "+(1,1,1)", "-(1,1,2)", "=(2,2,1)"}},
      {"ab", "ba", {"+(0,0,1)", "=(0,1,1)", "-(1,1,2)"}},
      {"abcd", "acbd", {"=(0,0,1)", "+(1,1,1)", "=(1,2,1)", "-(2,1,3)", "=(3,3,1)"}},
      {"abcabba", "cbabac", {"-(0,2,0)", "=(2,0,1)", "-(3,1,1)", "=(4,1,1)", "+(5,2,1)", "=(5,3,2)", "+(7,5,1)"}},
      {"flaw", "lawn", {"-(0,1,0)", "=(1,0,3)", "+(4,3,1)"}},
      // Removals and insertions with nothing kept between them come as one of each.
      {"ab", "cd", {"+(0,0,2)", "-(0,2,2)"}},
      {"xaby", "xcdy", {"=(0,0,1)", "+(1,1,2)", "-(1,2,3)", "=(3,3,1)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.old_text, c.new_text), c.calls) << c.old_text << " -> " << c.new_text;
}

TEST(MyersDiff, AFailingHookStopsTheDiff) {
  Recorder failing;
  failing.fail_on = 1;  // abc -> axc: the insert after the prefix
  std::vector<std::string> sa, sb;
  const Units a = units("abc", sa), b = units("axc", sb);
  const auto result = myers_diff_start(failing, a, {0, 3}, b, {0, 3});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), PlaitError::Kind::Fail);
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"=(0,0,1)", "+(1,1,1)"}));  // no delete, no suffix
}

TEST(MyersDiff, UnitsCompareAsWholeStrings) {
  // e and e + combining acute are different units; so are units of other lengths.
  const Units a = {"a", "e", "b"};
  const Units b = {"a", "e\xCC\x81", "b"};
  Recorder hook;
  ASSERT_TRUE(myers_diff_start(hook, a, {0, 3}, b, {0, 3}));
  EXPECT_EQ(hook.calls, (std::vector<std::string>{"=(0,0,1)", "+(1,1,1)", "-(1,1,2)", "=(2,2,1)"}));
}

// Length of a shortest script: n + m - 2 * LCS.
std::size_t shortest(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
  return a.size() + b.size() - 2 * lcs[a.size()][b.size()];
}

// Applies the script left to right as the text update does, checking each call's indexes
// against the text built so far.
class Applier : public DiffHook {
 public:
  Applier(const std::string& a, const std::string& b) : old_(a), new_(b) {}
  std::string out;
  std::size_t old_pos = 0, new_pos = 0, edits = 0;
  bool ordered = true;

  DiffResult equal(std::size_t o, std::size_t n, std::size_t len) override {
    at(o, n);
    ordered = ordered && old_.compare(o, len, new_, n, len) == 0;
    out += old_.substr(o, len);
    old_pos += len;
    new_pos += len;
    return {};
  }
  DiffResult remove(std::size_t o, std::size_t len, std::size_t n) override {
    at(o, n);
    old_pos += len;
    edits += len;
    return {};
  }
  DiffResult insert(std::size_t o, std::size_t n, std::size_t len) override {
    at(o, n);
    out += new_.substr(n, len);
    new_pos += len;
    edits += len;
    return {};
  }

 private:
  void at(std::size_t o, std::size_t n) { ordered = ordered && o == old_pos && n == new_pos; }
  std::string old_, new_;
};

TEST(MyersDiff, RandomScriptsAreShortestAndLeftToRight) {
  std::mt19937 rng(25);
  for (int round = 0; round < 3000; ++round) {
    const auto pick = [&](std::size_t max_len) {
      std::string s(rng() % (max_len + 1), 'a');
      for (auto& c : s) c = static_cast<char>('a' + rng() % (round % 3 + 2));
      return s;
    };
    const std::string a = pick(12), b = pick(12);
    std::vector<std::string> sa, sb;
    const Units ua = units(a, sa), ub = units(b, sb);
    Applier hook(a, b);
    ASSERT_TRUE(myers_diff_start(hook, ua, {0, ua.size()}, ub, {0, ub.size()}));
    ASSERT_TRUE(hook.ordered) << a << " -> " << b;
    ASSERT_EQ(hook.old_pos, a.size());
    ASSERT_EQ(hook.out, b) << a << " -> " << b;
    ASSERT_EQ(hook.edits, shortest(a, b)) << a << " -> " << b;
  }
}

}  // namespace
}  // namespace plait::text_diff

namespace plait::text_diff {
namespace {

// A short text replaced by a long one that shares scattered letters with it: a shortest script
// costs the square of the new length to find (hours for a megabyte). Past the search the part
// is cut where the fronts got, within the budget, and the script still rebuilds the new text
// from left to right.
TEST(MyersDiff, AShortTextReplacedByALongOneEndsWithinTheBudget) {
  const std::string a = "# Meeting\nagenda";
  std::string b;
  while (b.size() < 400'000) b += "The garden needs water, the agenda a date. ";
  std::vector<std::string> sa, sb;
  const Units ua = units(a, sa), ub = units(b, sb);
  Applier hook(a, b);
  ASSERT_TRUE(myers_diff_start(hook, ua, {0, ua.size()}, ub, {0, ub.size()}));
  EXPECT_TRUE(hook.ordered);
  EXPECT_EQ(hook.old_pos, a.size());
  EXPECT_EQ(hook.out, b);
}

}  // namespace
}  // namespace plait::text_diff

namespace plait::text_diff {
namespace {

std::string random_letters(std::mt19937_64& rng, std::size_t n, char first = 'a', int range = 26) {
  std::string s(n, first);
  for (auto& c : s) c = static_cast<char>(first + static_cast<int>(rng() % static_cast<unsigned>(range)));
  return s;
}

// k letters replaced by other letters at scattered places.
std::string substitute(std::mt19937_64& rng, std::string s, std::size_t k) {
  std::vector<bool> done(s.size());
  while (k > 0) {
    const std::size_t at = rng() % s.size();
    if (done[at] || s[at] < 'a' || s[at] > 'z') continue;
    done[at] = true;
    s[at] = static_cast<char>('a' + (s[at] - 'a' + 1 + static_cast<int>(rng() % 25)) % 26);
    --k;
  }
  return s;
}

struct Applied {
  bool ordered;
  std::size_t old_pos, edits;
  std::string out;
};

Applied apply_script(const std::string& a, const std::string& b) {
  std::vector<std::string> sa, sb;
  const Units ua = units(a, sa), ub = units(b, sb);
  Applier hook(a, b);
  EXPECT_TRUE(myers_diff_start(hook, ua, {0, ua.size()}, ub, {0, ub.size()}));
  return {hook.ordered, hook.old_pos, hook.edits, hook.out};
}

// Letters replaced at scattered places cost two edits each while the exact search reaches, and
// stay in proportion to them past it, where a part that was not resolved used to be replaced
// whole (the whole text, for 4,000 replacements in 100,000 letters).
TEST(MyersDiff, ScatteredSubstitutionsStayInProportionPastTheSearch) {
  std::mt19937_64 rng(47);
  const std::string text = random_letters(rng, 100'000);
  struct Case {
    std::size_t substitutions;
    double most_per_substitution;
  };
  for (const Case c : {Case{1000, 2.0}, Case{3000, 2.2}, Case{5000, 2.2}, Case{20'000, 2.5}}) {
    const std::string changed = substitute(rng, text, c.substitutions);
    const Applied done = apply_script(text, changed);
    ASSERT_TRUE(done.ordered);
    ASSERT_EQ(done.old_pos, text.size());
    ASSERT_EQ(done.out, changed);
    EXPECT_LE(static_cast<double>(done.edits), c.most_per_substitution * static_cast<double>(c.substitutions))
        << c.substitutions << " substitutions";
  }
}

// Many lines rewritten whole among lines that stay: every line that stays is kept, so the edits
// are at most the rewritten lines' letters.
TEST(MyersDiff, LinesThatStayAreKeptWhenManyAreRewritten) {
  std::mt19937_64 rng(5);
  std::string a, b;
  std::size_t rewritten = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string line = "item " + std::to_string(i) + " " + random_letters(rng, 20 + rng() % 40) + "\n";
    a += line;
    if (rng() % 3 == 0) {
      const std::string other = random_letters(rng, 10 + rng() % 40) + "\n";
      b += other;
      rewritten += line.size() + other.size();
    } else {
      b += line;
    }
  }
  const Applied done = apply_script(a, b);
  ASSERT_TRUE(done.ordered);
  ASSERT_EQ(done.out, b);
  EXPECT_LE(done.edits, rewritten);
}

// Texts past the exact search of every shape that makes it cut: repeated lines, a period that
// gives every few diagonals a long snake, texts sharing nothing, a short text against a long
// one, blocks moved, dense and sparse changes. Each script rebuilds the new text left to right.
TEST(MyersDiff, LongTextsOfEveryShapeAreRebuiltExactly) {
  std::mt19937_64 rng(9);
  const auto periodic = [&](std::size_t n, const std::string& unit) {
    std::string s;
    while (s.size() < n) s += unit;
    return s;
  };
  const auto repeated_lines = [&](std::size_t n) {
    std::string s;
    while (s.size() < n) s += "- [ ] water bed " + std::to_string(rng() % 4) + "\n";
    return s;
  };
  const auto edit = [&](std::string s, std::size_t edits) {
    for (std::size_t i = 0; i < edits && !s.empty(); ++i) {
      const std::size_t at = rng() % s.size(), len = std::min<std::size_t>(rng() % 30, s.size() - at);
      switch (rng() % 4) {
        case 0: s.erase(at, len); break;
        case 1: s.insert(at, random_letters(rng, len, 'a', 4)); break;
        case 2: s.replace(at, len, random_letters(rng, len)); break;
        default: {  // a block moved
          const std::string block = s.substr(at, len * 20);
          s.erase(at, block.size());
          s.insert(rng() % (s.size() + 1), block);
        }
      }
    }
    return s;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::string letters = random_letters(rng, 60'000);
  pairs.emplace_back(letters, edit(letters, 3000));
  pairs.emplace_back(letters, edit(letters, 40));
  const std::string abab = periodic(60'000, "ab");
  pairs.emplace_back(abab, edit(abab, 3000));
  pairs.emplace_back(abab, periodic(50'000, "ba") + "x");
  const std::string lines = repeated_lines(60'000);
  pairs.emplace_back(lines, edit(lines, 3000));
  pairs.emplace_back(lines, repeated_lines(60'000));
  pairs.emplace_back(random_letters(rng, 50'000, 'a', 13), random_letters(rng, 50'000, 'n', 13));
  pairs.emplace_back("# Notes\nagenda", edit(letters, 100));
  pairs.emplace_back(edit(letters, 100), "# Notes\nagenda");
  pairs.emplace_back(random_letters(rng, 40'000, 'a', 3), random_letters(rng, 40'000, 'a', 3));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (const bool back : {false, true}) {
      const std::string& a = back ? pairs[i].second : pairs[i].first;
      const std::string& b = back ? pairs[i].first : pairs[i].second;
      const Applied done = apply_script(a, b);
      ASSERT_TRUE(done.ordered) << "pair " << i;
      ASSERT_EQ(done.old_pos, a.size()) << "pair " << i;
      ASSERT_TRUE(done.out == b) << "pair " << i;
      EXPECT_LE(done.edits, a.size() + b.size()) << "pair " << i;
    }
  }
}

}  // namespace
}  // namespace plait::text_diff
