// Replacements widened to whole words, at the level of the diff's script: random texts of words
// in several scripts, punctuation and long runs of letters, edited at random, are rebuilt left
// to right; edits that only insert or only delete reach the hook as large as the diff found them.
#include "plait/engine/text_diff/word_widening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "plait/engine/text_encoding.h"

namespace plait::text_diff {
namespace {

// Applies the script left to right, checking each call's indexes against the text built so far,
// and records the calls.
class Applier : public DiffHook {
 public:
  Applier(const Units& a, const Units& b) : old_(a), new_(b) {}
  std::string out;
  std::vector<std::string> calls;
  std::size_t old_pos = 0, new_pos = 0;
  bool ordered = true;

  DiffResult equal(std::size_t o, std::size_t n, std::size_t len) override {
    at(o, n, "=", len);
    for (std::size_t i = 0; i < len; ++i) {
      ordered = ordered && old_[o + i] == new_[n + i];
      out += old_[o + i];
    }
    old_pos += len;
    new_pos += len;
    return {};
  }
  DiffResult remove(std::size_t o, std::size_t len, std::size_t n) override {
    at(o, n, "-", len);
    old_pos += len;
    return {};
  }
  DiffResult insert(std::size_t o, std::size_t n, std::size_t len) override {
    at(o, n, "+", len);
    for (std::size_t i = 0; i < len; ++i) out += new_[n + i];
    new_pos += len;
    return {};
  }

 private:
  // Kept stretches reported in several calls are recorded as one.
  void at(std::size_t o, std::size_t n, const char* kind, std::size_t len) {
    ordered = ordered && o == old_pos && n == new_pos && len > 0;
    if (*kind == '=' && last_equal_) {
      len += last_equal_len_;
      o -= last_equal_len_;
      n -= last_equal_len_;
      calls.pop_back();
    }
    last_equal_ = *kind == '=';
    last_equal_len_ = len;
    calls.push_back(kind + std::to_string(o) + "," + std::to_string(n) + "," + std::to_string(len));
  }
  bool last_equal_ = false;
  std::size_t last_equal_len_ = 0;
  const Units& old_;
  const Units& new_;
};

const std::vector<std::string> kTokens{"the", "gate", "is", "red", "green", "fence", "caf\xC3\xA9",
                                       "\xD0\xB4\xD0\xBE\xD0\xBC", "\xE7\xBA\xA2\xE8\x89\xB2", "42",
                                       " ", " ", ", ", ". ", "\n", "\xF0\x9F\x98\x80", "e\xCC\x81t\xC3\xA9",
                                       std::string(60, 'q')};

std::vector<std::string> random_tokens(std::mt19937_64& rng, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(kTokens[rng() % kTokens.size()]);
  return out;
}

std::string joined(const std::vector<std::string>& tokens) {
  std::string s;
  for (const auto& t : tokens) s += t;
  return s;
}

// One of: a token replaced, a letter inside a token changed, a token inserted, a token removed.
std::vector<std::string> edited(std::mt19937_64& rng, std::vector<std::string> tokens, int edits, int kinds) {
  for (int e = 0; e < edits && !tokens.empty(); ++e) {
    const std::size_t at = rng() % tokens.size();
    switch (rng() % kinds) {
      case 0: tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at), kTokens[rng() % kTokens.size()]); break;
      case 1: tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(at)); break;
      case 2: tokens[at] = kTokens[rng() % kTokens.size()]; break;
      default: tokens[at][rng() % tokens[at].size()] = static_cast<char>('a' + rng() % 26);
    }
  }
  return tokens;
}

struct Diffed {
  Applier widened, plain;
};

Diffed diff(const std::string& a, const std::string& b) {
  const Units ua = grapheme_cluster_slices(a), ub = grapheme_cluster_slices(b);
  Diffed d{Applier(ua, ub), Applier(ua, ub)};
  EXPECT_TRUE(diff_whole_words(d.widened, ua, ub));
  EXPECT_TRUE(myers_diff_start(d.plain, ua, {0, ua.size()}, ub, {0, ub.size()}));
  EXPECT_TRUE(d.widened.ordered) << a << " -> " << b;
  EXPECT_EQ(d.widened.old_pos, ua.size());
  EXPECT_EQ(d.widened.out, b);
  return d;
}

TEST(WordWidening, RandomEditsAreRebuiltLeftToRight) {
  std::mt19937_64 rng(55);
  for (int round = 0; round < 2000; ++round) {
    const auto tokens = random_tokens(rng, 1 + rng() % 30);
    // A letter changed inside a token is not valid UTF-8 in every token: ASCII tokens only then.
    auto changed = edited(rng, tokens, 1 + static_cast<int>(rng() % 6), 3);
    if (rng() % 2) {
      for (auto& t : changed)
        if (!t.empty() && static_cast<unsigned char>(t[0]) < 0x80 && rng() % 4 == 0) t[rng() % t.size()] = 'z';
    }
    diff(joined(tokens), joined(changed));
  }
}

TEST(WordWidening, TypingReachesTheHookAsLargeAsTheDiffFoundIt) {
  std::mt19937_64 rng(56);
  for (int round = 0; round < 1000; ++round) {
    const auto tokens = random_tokens(rng, 1 + rng() % 30);
    const int kind = static_cast<int>(rng() % 2);  // only insertions, or only deletions
    std::string a = joined(tokens), b = a;
    for (int e = 0, n = 1 + static_cast<int>(rng() % 4); e < n; ++e) {
      if (kind == 0) {
        std::size_t at = rng() % (b.size() + 1);
        while (at < b.size() && (static_cast<unsigned char>(b[at]) & 0xC0) == 0x80) ++at;
        b.insert(at, std::string(1 + rng() % 3, static_cast<char>('a' + rng() % 26)));
      } else if (!b.empty()) {
        // Whole clusters go, so the text stays whole.
        const Units clusters = grapheme_cluster_slices(b);
        const std::size_t at = rng() % clusters.size();
        b.erase(static_cast<std::size_t>(clusters[at].data() - b.data()), clusters[at].size());
      }
    }
    const Diffed d = diff(a, b);
    const bool only_one_kind = std::all_of(d.plain.calls.begin(), d.plain.calls.end(),
                                           [&](const std::string& c) { return c[0] == '=' || c[0] == (kind == 0 ? '+' : '-'); });
    if (only_one_kind) {
      // They may move to a better boundary, or be found line by line, but stay of their kind
      // and no larger.
      const auto edited_units = [&](const std::vector<std::string>& calls) {
        std::size_t units = 0;
        for (const auto& c : calls) {
          if (c[0] == '=') continue;
          EXPECT_EQ(c[0], kind == 0 ? '+' : '-') << a << " -> " << b;
          units += std::stoul(c.substr(c.rfind(',') + 1));
        }
        return units;
      };
      EXPECT_EQ(edited_units(d.widened.calls), edited_units(d.plain.calls)) << a << " -> " << b;
    }
  }
}

}  // namespace
}  // namespace plait::text_diff
