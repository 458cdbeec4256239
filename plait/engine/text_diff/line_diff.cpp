#include "plait/engine/text_diff/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "plait/engine/text_diff/change_collector.h"
#include "plait/engine/text_diff/unit_ids.h"
#include "plait/engine/text_diff/utils.h"
#include "plait/engine/text_diff/word_widening.h"

namespace plait::text_diff {

namespace {

// Where each line begins, then the end: a line ends after a line break or with the units.
std::vector<std::size_t> line_starts(const Units& units) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < units.size(); ++i)
    if (breaks_line(units[i]) || i + 1 == units.size()) starts.push_back(i + 1);
  return starts;
}

// Numbers the lines of both sides, equal lines alike. Numbers start past those the units take
// that end lines, so a diff of the numbers finds no line breaks among them.
class LineNumbering {
 public:
  LineNumbering(const Units& old_units, const Units& new_units) : sides_{&old_units, &new_units} {}

  std::vector<UnitId> number(int side, const std::vector<std::size_t>& starts) {
    std::vector<UnitId> ids;
    ids.reserve(starts.size() - 1);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) ids.push_back(id_of({side, starts[i], starts[i + 1]}));
    return ids;
  }

 private:
  struct Line {
    int side = 0;
    std::size_t start = 0, end = 0;
  };

  UnitId id_of(const Line& line) {
    std::uint64_t h = 0xcbf29ce484222325;
    for (std::size_t i = line.start; i < line.end; ++i) {
      for (const char c : (*sides_[line.side])[i]) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3;
      h = (h ^ 0xff) * 0x100000001b3;  // no byte of UTF-8: units stay apart
    }
    auto& seen = by_hash_[h];
    for (const auto& [known, id] : seen)
      if (same(known, line)) return id;
    seen.push_back({line, next_});
    return next_++;
  }

  bool same(const Line& a, const Line& b) const {
    if (a.end - a.start != b.end - b.start) return false;
    for (std::size_t i = 0; i < a.end - a.start; ++i)
      if ((*sides_[a.side])[a.start + i] != (*sides_[b.side])[b.start + i]) return false;
    return true;
  }

  const Units* sides_[2];
  std::unordered_map<std::uint64_t, std::vector<std::pair<Line, UnitId>>> by_hash_;
  UnitId next_ = 257;
};

// Steps a pair of lines gets for every unit it holds, besides what the pairs before it left.
constexpr std::size_t pair_steps_per_unit = 32;

// Diffs one old line against one new line into script when they are alike: when what they keep
// is at least half the longer of them. Lines unalike leave script as it was.
bool diff_alike_pair(std::vector<Change>& script, const Units& old_units, UnitRange old_line, const Units& new_units,
                     UnitRange new_line, std::size_t& spare) {
  ChangeCollector pair;
  std::size_t steps = spare + pair_steps_per_unit * (old_line.len() + new_line.len());
  (void)myers_diff_within(pair, old_units, old_line, new_units, new_line, steps);
  spare = steps;
  std::size_t removed = 0;
  for (const Change& c : pair.changes) removed += c.old_len;
  if (2 * (old_line.len() - removed) < std::max(old_line.len(), new_line.len())) return false;
  script.insert(script.end(), pair.changes.begin(), pair.changes.end());
  return true;
}

// How many units of an old line a new line keeps, where a word the diff of the two cuts counts
// for none of its units (`w1r3` to `w1r5` keeps no word); the diff's changes go to `changes`.
std::size_t kept_whole(const Units& old_units, UnitRange old_line, const Units& new_units, UnitRange new_line,
                       std::vector<Change>& changes) {
  ChangeCollector pair;
  std::size_t steps = pair_steps_per_unit * (old_line.len() + new_line.len());
  (void)myers_diff_within(pair, old_units, old_line, new_units, new_line, steps);
  std::vector<char> kept(old_line.len(), 1);
  for (const Change& c : pair.changes)
    std::fill_n(kept.begin() + static_cast<std::ptrdiff_t>(c.old_start - old_line.start), c.old_len, 0);
  std::size_t total = 0;
  for (std::size_t i = 0; i < kept.size();) {
    std::size_t end = i + 1;
    if (joins_words(old_units[old_line.start + i]))
      while (end < kept.size() && joins_words(old_units[old_line.start + end])) ++end;
    if (std::all_of(kept.begin() + static_cast<std::ptrdiff_t>(i), kept.begin() + static_cast<std::ptrdiff_t>(end),
                    [](char k) { return k != 0; }))
      total += end - i;
    i = end;
  }
  changes = std::move(pair.changes);
  return total;
}

// The words of units [from, to) but numbers.
std::set<std::string> words_of(const Units& units, std::size_t from, std::size_t to) {
  std::set<std::string> words;
  for (std::size_t i = from; i < to; ++i) {
    std::string word;
    bool number = true;
    for (; i < to && joins_words(units[i]); ++i) {
      word += units[i];
      number = number && units[i].size() == 1 && units[i][0] >= '0' && units[i][0] <= '9';
    }
    if (!word.empty() && !number) words.insert(std::move(word));
  }
  return words;
}

// Runs of changed lines this small are read line by line first (see paired_run).
constexpr std::size_t most_paired_lines = 16;
constexpr std::size_t most_paired_units = 4096;

// A small run of changed lines with more new lines than old (lines put in beside lines edited)
// in which each old line has an alike new line, in order: each old line is diffed against its
// own (the pairing that keeps the most whole words), the other new lines are put in whole. A
// diff of the run's units finds a shorter script that hands an old line's start to a line put
// in above it ("new\n- [x] " put in after the "- [ ] " of "- [ ] old"), so that a peer's
// concurrent edit of that start lands in the new line. Nothing where some old line has no
// alike new line, or a line put in holds a word of the old ones (numbers aside), or a word found
// within what a pair takes out of its old line: a line split or rewrapped, whose words the
// units' diff keeps where they were.
std::optional<std::vector<Change>> paired_run(const Units& old_units, const std::vector<std::size_t>& old_lines,
                                              const Units& new_units, const std::vector<std::size_t>& new_lines,
                                              const Change& run) {
  const std::size_t k = run.old_len, m = run.new_len;
  const auto old_line = [&](std::size_t i) {
    return UnitRange{old_lines[run.old_start + i], old_lines[run.old_start + i + 1]};
  };
  const auto new_line = [&](std::size_t j) {
    return UnitRange{new_lines[run.new_start + j], new_lines[run.new_start + j + 1]};
  };
  if (k == 0 || k >= m || m > most_paired_lines ||
      old_lines[run.old_end()] - old_lines[run.old_start] + new_lines[run.new_end()] - new_lines[run.new_start] >
          most_paired_units)
    return std::nullopt;
  // The most units kept whole by the first i old lines paired within the first j new lines (-1: none).
  std::vector<std::vector<std::ptrdiff_t>> best(k + 1, std::vector<std::ptrdiff_t>(m + 1, -1));
  std::vector<std::vector<std::vector<Change>>> pairs(k, std::vector<std::vector<Change>>(m));
  std::fill(best[0].begin(), best[0].end(), 0);
  // Row i stops where the old lines after it could no longer each have a new line of their own.
  for (std::size_t i = 1; i <= k; ++i) {
    for (std::size_t j = i; j <= m - (k - i); ++j) {
      best[i][j] = best[i][j - 1];
      if (best[i - 1][j - 1] < 0) continue;
      const auto kept = static_cast<std::ptrdiff_t>(
          kept_whole(old_units, old_line(i - 1), new_units, new_line(j - 1), pairs[i - 1][j - 1]));
      const auto longer = static_cast<std::ptrdiff_t>(std::max(old_line(i - 1).len(), new_line(j - 1).len()));
      if (2 * kept >= longer) best[i][j] = std::max(best[i][j], best[i - 1][j - 1] + kept);
    }
  }
  if (best[k][m] < 0) return std::nullopt;
  std::vector<char> paired(m, 0);
  std::vector<std::size_t> partner(k);
  for (std::size_t i = k, j = m; i > 0; --j) {
    if (best[i][j] != best[i][j - 1]) paired[partner[--i] = j - 1] = 1;
  }
  const std::set<std::string> old_words = words_of(old_units, old_lines[run.old_start], old_lines[run.old_end()]);
  // What the pairs take out of the old lines: lines typed on one line without a break between
  // them ("- zD4zE10") and parted later show as a piece of one word moved to a line put in.
  std::vector<std::string> taken_out;
  for (std::size_t i = 0; i < k; ++i) {
    for (const Change& c : pairs[i][partner[i]]) {
      std::string& piece = taken_out.emplace_back();
      for (std::size_t u = c.old_start; u < c.old_end(); ++u) piece += old_units[u];
    }
  }
  for (std::size_t j = 0; j < m; ++j) {
    if (paired[j]) continue;
    for (const std::string& word : words_of(new_units, new_line(j).start, new_line(j).end)) {
      if (old_words.contains(word)) return std::nullopt;
      const auto holds = [&](const std::string& piece) { return piece.find(word) != std::string::npos; };
      if (std::ranges::any_of(taken_out, holds)) return std::nullopt;
    }
  }
  ChangeCollector script;
  std::size_t next = 0;  // the first new line of the run not yet written
  const auto put_in = [&](std::size_t old_at, std::size_t upto) {
    if (upto > next) (void)script.insert(old_at, new_line(next).start, new_line(upto - 1).end - new_line(next).start);
  };
  for (std::size_t i = 0; i < k; ++i) {
    put_in(old_line(i).start, partner[i]);
    std::size_t o = 0, n = 0;
    (void)replay(script, pairs[i][partner[i]], o, n);
    next = partner[i] + 1;
  }
  put_in(old_lines[run.old_end()], m);
  return std::move(script.changes);
}

// Plays a run's changes to the hook, with the units it keeps up to its end.
DiffResult replay_run(DiffHook& hook, const std::vector<Change>& changes, UnitRange old_range, std::size_t new_start) {
  std::size_t o = old_range.start, n = new_start;
  if (auto done = replay(hook, changes, o, n); !done) return done;
  if (o < old_range.end) return hook.equal(o, n, old_range.end - o);
  return {};
}

// Lines the line diff could pair only by a guess: every line changed, or nearly, as where a
// whole text comes back with each line reworded or escaped. Lines the texts share at their
// start and end stay; then old and new lines are paired in order from the start, and from the
// end, for as long as the lines of each pair are alike, and each pair is diffed by its units.
// What lies between the pairs, if anything, is diffed by its units whole, as are texts where no
// line pairs: that search is far dearer than one of each pair.
DiffResult diff_paired_lines(DiffHook& hook, const Units& old_units, const std::vector<std::size_t>& old_lines,
                             const Ids& old_ids, const Units& new_units, const std::vector<std::size_t>& new_lines,
                             const Ids& new_ids, std::size_t steps) {
  std::size_t os = 0, oe = old_ids.size(), ns = 0, ne = new_ids.size();
  while (os < oe && ns < ne && old_ids[os] == new_ids[ns]) ++os, ++ns;
  while (os < oe && ns < ne && old_ids[oe - 1] == new_ids[ne - 1]) --oe, --ne;
  const auto old_line = [&](std::size_t i) { return UnitRange{old_lines[i], old_lines[i + 1]}; };
  const auto new_line = [&](std::size_t i) { return UnitRange{new_lines[i], new_lines[i + 1]}; };
  std::size_t spare = 0;
  std::vector<Change> front;
  std::size_t of = os, nf = ns;
  for (; of < oe && nf < ne; ++of, ++nf)
    if (!diff_alike_pair(front, old_units, old_line(of), new_units, new_line(nf), spare)) break;
  // From the end, pair by pair; the pairs come out reversed.
  std::vector<std::vector<Change>> back;
  std::size_t ob = oe, nb = ne;
  for (; ob > of && nb > nf; --ob, --nb) {
    std::vector<Change> pair;
    if (!diff_alike_pair(pair, old_units, old_line(ob - 1), new_units, new_line(nb - 1), spare)) break;
    back.push_back(std::move(pair));
  }
  if (of == os && ob == oe)
    return myers_diff_within(hook, old_units, {0, old_units.size()}, new_units, {0, new_units.size()}, steps);
  std::size_t o = 0, n = 0;
  if (auto done = replay(hook, front, o, n); !done) return done;
  const UnitRange old_middle{old_lines[of], old_lines[ob]}, new_middle{new_lines[nf], new_lines[nb]};
  if (old_middle.start > o) {
    if (auto done = hook.equal(o, n, old_middle.start - o); !done) return done;
  }
  o = old_middle.start;
  n = new_middle.start;
  if (old_middle.len() > 0 || new_middle.len() > 0) {
    if (auto done = myers_diff_within(hook, old_units, old_middle, new_units, new_middle, steps); !done) return done;
    o = old_middle.end;
    n = new_middle.end;
  }
  for (auto pair = back.rbegin(); pair != back.rend(); ++pair)
    if (auto done = replay(hook, *pair, o, n); !done) return done;
  if (o < old_units.size()) return hook.equal(o, n, old_units.size() - o);
  return {};
}

}  // namespace

DiffResult diff_by_lines(DiffHook& hook, const Units& old_units, const Units& new_units) {
  std::size_t steps = step_budget(old_units.size(), new_units.size());
  const std::vector<std::size_t> old_lines = line_starts(old_units), new_lines = line_starts(new_units);
  // With one line on a side, the lines tell nothing, but which new line that one stays as.
  if (old_lines.size() <= 2 || new_lines.size() <= 2) {
    const Change whole{0, old_lines.size() - 1, 0, new_lines.size() - 1};
    if (const auto paired = paired_run(old_units, old_lines, new_units, new_lines, whole))
      return replay_run(hook, *paired, {0, old_units.size()}, 0);
    return myers_diff_within(hook, old_units, {0, old_units.size()}, new_units, {0, new_units.size()}, steps);
  }
  LineNumbering numbering(old_units, new_units);
  UnitIds ids;
  ids.old_ids = numbering.number(0, old_lines);
  ids.new_ids = numbering.number(1, new_lines);
  // The lines get at most half the steps; the rest go to the units.
  std::size_t line_steps = steps / 2;
  steps -= line_steps;
  ChangeCollector by_line;
  bool guessed = false;
  if (auto done = myers_diff_lines(by_line, ids, line_steps, guessed); !done) return done;
  steps += line_steps;
  // Lines that could only be paired by a guess (edits dense among many equal lines) are paired
  // in order where they are alike, else left to the diff by units, which pairs them by their
  // units (at the cost of one search of lines).
  if (guessed)
    return diff_paired_lines(hook, old_units, old_lines, ids.old_ids, new_units, new_lines, ids.new_ids, steps);
  // Units of the runs of changed lines that are diffed again: the steps left go to them by size.
  std::size_t total = 0;
  for (const Change& c : by_line.changes)
    if (c.old_len > 0 && c.new_len > 0)
      total += old_lines[c.old_end()] - old_lines[c.old_start] + new_lines[c.new_end()] - new_lines[c.new_start];
  const std::size_t pool = steps;
  std::size_t spare = 0, o = 0, n = 0;
  for (const Change& c : by_line.changes) {
    const UnitRange old_range{old_lines[c.old_start], old_lines[c.old_end()]};
    const UnitRange new_range{new_lines[c.new_start], new_lines[c.new_end()]};
    if (old_range.start > o) {
      if (auto done = hook.equal(o, n, old_range.start - o); !done) return done;
    }
    if (old_range.len() == 0) {
      if (auto done = hook.insert(old_range.start, new_range.start, new_range.len()); !done) return done;
    } else if (new_range.len() == 0) {
      if (auto done = hook.remove(old_range.start, old_range.len(), new_range.start); !done) return done;
    } else if (const auto paired = paired_run(old_units, old_lines, new_units, new_lines, c)) {
      if (auto done = replay_run(hook, *paired, old_range, new_range.start); !done) return done;
    } else {
      const std::size_t size = old_range.len() + new_range.len();
      std::size_t share = spare + pool / total * size + pool % total * size / total;
      if (auto done = myers_diff_within(hook, old_units, old_range, new_units, new_range, share); !done) return done;
      spare = share;
    }
    o = old_range.end;
    n = new_range.end;
  }
  if (o < old_units.size()) return hook.equal(o, n, old_units.size() - o);
  return {};
}

}  // namespace plait::text_diff
