#include "bench/engine/race/generated_traces.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace plait::race {
namespace {

// A small fixed generator (splitmix64): the traces must not change with the library's.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
};

TracePatch patch(std::size_t pos, std::size_t del, std::u32string ins) {
  TracePatch p;
  p.pos = pos;
  p.del = del;
  p.ins = to_utf8(ins);
  p.ins32 = std::move(ins);
  return p;
}

// The end text, from the plain replay every trace is checked against.
void set_end(Trace& t) {
  std::u32string s = to_u32(t.start);
  for (const auto& txn : t.txns)
    for (const auto& p : txn) {
      if (p.del) s.erase(p.pos, p.del);
      if (!p.ins32.empty()) s.insert(p.pos, p.ins32);
    }
  t.end = to_utf8(s);
}

}  // namespace

Trace typed_paper(const Trace& blog) {
  constexpr std::size_t kLength = 105'000;
  constexpr std::size_t kChunk = 700;
  const std::u32string source = to_u32(blog.end);
  std::u32string target;
  while (target.size() < kLength) target += source;
  target.resize(kLength);

  Trace t;
  t.name = "typed-paper";
  Random rng{83};
  // The paper is written a passage at a time, mostly in order, but a passage is now and then
  // written before some that come ahead of it: the caret is often far from the end.
  const std::size_t chunks = (kLength + kChunk - 1) / kChunk;
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (when, which)
  for (std::size_t c = 0; c < chunks; ++c) order.emplace_back(c + (rng.chance(60) ? rng.below(chunks) : 0), c);
  std::sort(order.begin(), order.end());
  std::vector<bool> written(chunks, false);

  std::u32string doc;
  const std::u32string slips = U"asdfghjklqwertyuiopzxcvbnm ,.e";
  const auto type = [&](std::size_t pos, char32_t c) {
    t.txns.push_back({patch(pos, 0, std::u32string(1, c))});
    doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(pos), c);
  };
  const auto erase = [&](std::size_t pos) {
    t.txns.push_back({patch(pos, 1, {})});
    doc.erase(pos, 1);
  };
  for (const auto& [when, c] : order) {
    std::size_t caret = 0;
    for (std::size_t b = 0; b < c; ++b)
      if (written[b]) caret += std::min(kChunk, kLength - b * kChunk);
    const std::size_t begin = c * kChunk, end = std::min(begin + kChunk, kLength);
    for (std::size_t next = begin; next < end;) {
      const auto roll = rng.below(1000);
      if (roll < 158) {
        // Slipped keys, taken back by backspace.
        const std::size_t n = 1 + rng.below(6);
        for (std::size_t i = 0; i < n; ++i) type(caret + i, slips[rng.below(slips.size())]);
        for (std::size_t i = n; i-- > 0;) erase(caret + i);
      } else if (roll < 169 && caret > 200) {
        // A word further back deleted and typed again as it was.
        const std::size_t n = 2 + rng.below(8);
        const std::size_t at = caret - n - rng.below(std::min<std::size_t>(caret - n, 3000));
        const std::u32string word = doc.substr(at, n);
        for (std::size_t i = n; i-- > 0;) erase(at + i);
        for (std::size_t i = 0; i < n; ++i) type(at + i, word[i]);
      } else {
        type(caret++, target[next++]);
      }
    }
    written[c] = true;
  }
  set_end(t);
  return t;
}

Trace replaced_source(const Trace& component) {
  Trace t;
  t.name = "replaced-source";
  t.start = component.end;
  constexpr std::size_t kReplaceEvery = 5000;
  constexpr std::size_t kMoveEvery = 400;
  Random rng{65};
  std::u32string text = to_u32(t.start);
  const std::size_t start_length = text.size();
  std::size_t base = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& txn : component.txns) {
      auto& out = t.txns.emplace_back();
      for (const auto& p : txn) {
        out.push_back(patch(base + p.pos, p.del, p.ins32));
        text.erase(base + p.pos, p.del);
        text.insert(base + p.pos, p.ins32);
      }
      if (t.txns.size() % kReplaceEvery == 0) {
        t.txns.push_back({patch(0, text.size(), text)});
      } else if (t.txns.size() % kMoveEvery == 0) {
        // A block of the file as it was cut and pasted elsewhere in it.
        const std::size_t file = text.size() - start_length;
        const std::size_t n = 100 + rng.below(2900);
        const std::size_t from = file + rng.below(start_length - n);
        const std::u32string block = text.substr(from, n);
        t.txns.push_back({patch(from, n, {})});
        text.erase(from, n);
        const std::size_t to = file + rng.below(start_length - n + 1);
        t.txns.push_back({patch(to, 0, block)});
        text.insert(to, block);
      }
    }
    // The second time is written below the first, both above the file as it was.
    base = text.size() - start_length;
  }
  set_end(t);
  return t;
}

}  // namespace plait::race
