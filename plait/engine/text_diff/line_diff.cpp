#include "plait/engine/text_diff/line_diff.h"

#include <cstdint>
#include <unordered_map>

#include "plait/engine/text_diff/change_collector.h"
#include "plait/engine/text_diff/unit_ids.h"
#include "plait/engine/text_diff/utils.h"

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

}  // namespace

DiffResult diff_by_lines(DiffHook& hook, const Units& old_units, const Units& new_units) {
  std::size_t steps = step_budget(old_units.size(), new_units.size());
  const std::vector<std::size_t> old_lines = line_starts(old_units), new_lines = line_starts(new_units);
  // With one line on a side, the lines tell nothing.
  if (old_lines.size() <= 2 || new_lines.size() <= 2)
    return myers_diff_within(hook, old_units, {0, old_units.size()}, new_units, {0, new_units.size()}, steps);
  LineNumbering numbering(old_units, new_units);
  UnitIds ids;
  ids.old_ids = numbering.number(0, old_lines);
  ids.new_ids = numbering.number(1, new_lines);
  // The lines get at most half the steps; the rest go to the units.
  std::size_t line_steps = steps / 2;
  steps -= line_steps;
  ChangeCollector by_line;
  bool guessed = false;
  if (auto done = myers_diff_lines(by_line, std::move(ids), line_steps, guessed); !done) return done;
  steps += line_steps;
  // Lines that could only be paired by a guess (edits dense among many equal lines) are left to
  // the diff by units, which pairs them by their units (at the cost of one search of lines).
  if (guessed)
    return myers_diff_within(hook, old_units, {0, old_units.size()}, new_units, {0, new_units.size()}, steps);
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
