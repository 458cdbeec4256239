#include "plait/engine/text_diff/myers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "plait/engine/text_diff/line_anchors.h"
#include "plait/engine/text_diff/snake_search.h"
#include "plait/engine/text_diff/stretch_anchors.h"
#include "plait/engine/text_diff/unit_ids.h"

namespace plait::text_diff {

namespace {

#define PLAIT_TRY(expr)                   \
  do {                                    \
    if (auto r_ = (expr); !r_) return r_; \
  } while (false)

// Rounds of one search at most: searches that would go further are cut where their fronts
// got, so a search costs at most about this squared.
constexpr std::size_t most_rounds = 1024;

// Rounds a search of size units (both sides) with these steps may make. A search that stops
// early spends at most a quarter of the steps. Cutting a part where r rounds got costs about r
// steps per unit it moves past (a search of r squared for at least 2r units, and the exact
// searches of the two ends cut off), so past the search the rounds follow the steps per unit:
// edits dense across a whole long text are cut in short searches and stay within the budget,
// while a part with steps to spare is searched up to the most rounds.
std::size_t rounds_for(std::size_t steps, std::size_t size) {
  constexpr std::size_t fewest = 64;
  const auto root = static_cast<std::size_t>(std::sqrt(static_cast<double>(steps / 4)));
  const std::size_t per_unit = 2 * (steps / std::max<std::size_t>(size, 1));
  return std::min({most_rounds, root, std::max(fewest, per_unit)});
}

// Which anchors were looked for in a part and gave none, so that its own parts need not look
// again.
enum class Tried : std::uint8_t { nothing, lines, stretches };

// A part of the texts still to diff, or units both share, to report as they are.
struct Piece {
  UnitRange old_range;
  UnitRange new_range;
  bool equal = false;
  Tried tried = Tried::nothing;
  std::size_t steps = 0;  // its share of the budget
};

// Works through the texts left to right on a stack of pieces, so the script reaches the hook
// in order and deep cuts need no deep recursion. A part is first searched exactly; one too
// long to search whole is cut at lines both sides hold once, else at stretches both sides hold
// once, else where the search's fronts got, and only a part whose steps ran out before any cut
// is replaced whole.
// Pieces count their units from the start of the part the shared start and end left, in the
// numbered units; the hook hears indexes in the texts' units.
class Differ {
 public:
  Differ(DiffHook& hook, std::size_t old_base, std::size_t new_base, UnitIds ids, std::size_t steps,
         bool units_are_lines = false)
      : hook_(hook),
        units_are_lines_(units_are_lines),
        old_base_(old_base),
        new_base_(new_base),
        ids_(std::move(ids)),
        o_(ids_.old_ids),
        n_(ids_.new_ids),
        // No search of a part needs more rounds than one of the whole: a short part of a long
        // text (a run of changed lines) keeps its fronts as short.
        rounds_(std::min({most_rounds, rounds_for(steps, 1), max_d(o_.size(), n_.size())})),
        fwd_(2 * rounds_ + 2, static_cast<std::ptrdiff_t>(rounds_ + 1)),
        bwd_(2 * rounds_ + 2, static_cast<std::ptrdiff_t>(rounds_ + 1)) {}

  // Steps the diff left unspent, once it has run.
  std::size_t spare() const { return spare_; }
  // Whether a part would have been cut where its search got, or replaced whole, rather than
  // where a search or the texts' own lines and stretches showed units that stayed.
  bool guessed() const { return guessed_; }

  DiffResult run(std::size_t steps) {
    stack_.push_back({.old_range = {0, o_.size()}, .new_range = {0, n_.size()}, .steps = steps});
    while (!stack_.empty()) {
      const Piece piece = stack_.back();
      stack_.pop_back();
      if (piece.equal) {
        PLAIT_TRY(equal(piece.old_range.start, piece.new_range.start, piece.old_range.len()));
      } else {
        PLAIT_TRY(diff(piece));
      }
    }
    return flush();
  }

 private:
  DiffResult diff(const Piece& piece) {
    std::size_t os = piece.old_range.start, oe = std::max(os, piece.old_range.end);
    std::size_t ns = piece.new_range.start, ne = std::max(ns, piece.new_range.end);
    const std::size_t p = common_start(o_, {os, oe}, n_, {ns, ne});
    if (p > 0) PLAIT_TRY(equal(os, ns, p));
    os += p;
    ns += p;
    const std::size_t s = common_end(o_, {os, oe}, n_, {ns, ne});
    oe -= s;
    ne -= s;
    if (s > 0) stack_.push_back({.old_range = {oe, oe + s}, .new_range = {ne, ne + s}, .equal = true});
    std::size_t steps = piece.steps + spare_;
    spare_ = 0;
    if (os == oe && ns == ne) {
      spare_ = steps;
      return {};
    }
    if (ns == ne) {
      spare_ = steps;
      return remove(os, oe - os, ns);
    }
    if (os == oe) {
      spare_ = steps;
      return insert(os, ns, ne - ns);
    }
    const UnitRange old_range{os, oe}, new_range{ns, ne};
    const SnakeSearch search =
        search_middle_snake(o_, old_range, n_, new_range, fwd_, bwd_, 
                            std::min(rounds_, rounds_for(steps, old_range.len() + new_range.len())), steps);
    if (search.split) {
      cut(old_range, new_range, {&*search.split, 1}, piece.tried, steps);
      return {};
    }
    if (piece.tried < Tried::lines) {
      if (const auto anchors = unique_line_anchors(o_, old_range, n_, new_range, steps, units_are_lines_);
          !anchors.empty()) {
        keep(old_range, new_range, anchors, Tried::nothing, steps);
        return {};
      }
    }
    // A long line, or a text without line breaks: its lines were tried as they are.
    if (piece.tried < Tried::stretches) {
      if (const auto anchors = unique_stretch_anchors(o_, old_range, n_, new_range, steps); !anchors.empty()) {
        keep(old_range, new_range, anchors, Tried::lines, steps);
        return {};
      }
    }
    // Cut where the fronts got: from the start and from the end when they do not cross,
    // else at the one that got further.
    guessed_ = true;
    // Among lines, a guess can pair lines far apart: the diff stops, for its caller to diff
    // the units instead.
    if (units_are_lines_) {
      stack_.clear();
      spare_ = steps;
      return {};
    }
    const auto f = search.forward, b = search.backward;
    if (f && b && f->x <= b->x && f->y <= b->y && *f != *b) {
      const GridPoint both[] = {*f, *b};
      cut(old_range, new_range, both, Tried::stretches, steps);
    } else if (f && (!b || f->x + f->y - os - ns >= oe + ne - b->x - b->y)) {
      cut(old_range, new_range, {&*f, 1}, Tried::stretches, steps);
    } else if (b) {
      cut(old_range, new_range, {&*b, 1}, Tried::stretches, steps);
    } else {
      // Out of steps before any cut: the part is replaced whole, in the order a search reports.
      spare_ = steps;
      PLAIT_TRY(insert(os, ns, ne - ns));
      PLAIT_TRY(remove(os, oe - os, ne));
    }
    return {};
  }

  // Diffs the part as pieces between the points, in order.
  void cut(UnitRange old_range, UnitRange new_range, std::span<const GridPoint> points, Tried tried,
           std::size_t steps) {
    std::vector<Piece> pieces;
    GridPoint from{old_range.start, new_range.start};
    for (const GridPoint& to : points) {
      pieces.push_back({.old_range = {from.x, to.x}, .new_range = {from.y, to.y}, .tried = tried});
      from = to;
    }
    pieces.push_back({.old_range = {from.x, old_range.end}, .new_range = {from.y, new_range.end}, .tried = tried});
    push(pieces, steps);
  }

  // Reports the anchored stretches as they are and diffs what lies between them, having tried
  // there what between says.
  void keep(UnitRange old_range, UnitRange new_range, const std::vector<Anchor>& anchors, Tried between,
            std::size_t steps) {
    std::vector<Piece> pieces;
    std::size_t o = old_range.start, n = new_range.start;
    for (const Anchor& a : anchors) {
      pieces.push_back({.old_range = {o, a.old_start}, .new_range = {n, a.new_start}, .tried = between});
      pieces.push_back(
          {.old_range = {a.old_start, a.old_start + a.len}, .new_range = {a.new_start, a.new_start + a.len}, .equal = true});
      o = a.old_start + a.len;
      n = a.new_start + a.len;
    }
    pieces.push_back({.old_range = {o, old_range.end}, .new_range = {n, new_range.end}, .tried = between});
    push(pieces, steps);
  }

  // Shares the steps among the pieces to diff by their size, so a piece that uses up its own
  // share leaves the others theirs, and stacks the pieces to come out in order.
  void push(std::vector<Piece>& pieces, std::size_t steps) {
    std::size_t total = 0;
    for (const Piece& p : pieces)
      if (!p.equal) total += p.old_range.len() + p.new_range.len();
    std::size_t given = 0;
    for (Piece& p : pieces) {
      if (p.equal || total == 0) continue;
      const std::size_t size = p.old_range.len() + p.new_range.len();
      p.steps = steps / total * size + steps % total * size / total;
      given += p.steps;
    }
    spare_ += steps - given;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) stack_.push_back(*it);
  }

  // Removals and insertions with nothing kept between them reach the hook as one insertion and
  // one removal: a part with little in common, cut small, would otherwise make a splice of
  // every few units.
  DiffResult equal(std::size_t o, std::size_t n, std::size_t len) {
    PLAIT_TRY(flush());
    return hook_.equal(old_base_ + o, new_base_ + n, len);
  }
  DiffResult remove(std::size_t o, std::size_t len, std::size_t n) {
    change(o, n);
    removed_ += len;
    return {};
  }
  DiffResult insert(std::size_t o, std::size_t n, std::size_t len) {
    change(o, n);
    inserted_ += len;
    return {};
  }
  void change(std::size_t o, std::size_t n) {
    if (removed_ == 0 && inserted_ == 0) {
      changed_old_ = o;
      changed_new_ = n;
    }
  }
  DiffResult flush() {
    const std::size_t o = old_base_ + changed_old_, n = new_base_ + changed_new_;
    const std::size_t removed = removed_, inserted = inserted_;
    removed_ = inserted_ = 0;
    if (inserted > 0) PLAIT_TRY(hook_.insert(o, n, inserted));
    if (removed > 0) PLAIT_TRY(hook_.remove(o, removed, n + inserted));
    return {};
  }

  DiffHook& hook_;
  bool units_are_lines_;
  std::size_t old_base_, new_base_;
  UnitIds ids_;
  Ids o_, n_;
  std::size_t rounds_;
  V fwd_, bwd_;
  std::vector<Piece> stack_;
  // Steps a finished piece left over, for the next piece to use.
  std::size_t spare_ = 0;
  bool guessed_ = false;
  // The removals and insertions not yet reported, from where they begin.
  std::size_t changed_old_ = 0, changed_new_ = 0, removed_ = 0, inserted_ = 0;
};

#undef PLAIT_TRY

}  // namespace

std::size_t max_d(std::size_t n, std::size_t m) { return (n + m) - (n + m) / 2 + 1; }

std::size_t step_budget(std::size_t n, std::size_t m) {
  constexpr std::size_t least = 20'000'000, per_unit = 32;
  return std::max(least, per_unit * (n + m));
}

DiffResult myers_diff_start(DiffHook& hook, const Units& old_units, UnitRange old_range, const Units& new_units,
                            UnitRange new_range) {
  std::size_t steps = step_budget(old_range.len(), new_range.len());
  return myers_diff_within(hook, old_units, old_range, new_units, new_range, steps);
}

DiffResult myers_diff_within(DiffHook& hook, const Units& old_units, UnitRange old_range, const Units& new_units,
                             UnitRange new_range, std::size_t& steps) {
  if (old_range.end < old_range.start) old_range.end = old_range.start;
  if (new_range.end < new_range.start) new_range.end = new_range.start;
  // What the texts share at their start and end is left out before the rest is numbered: a
  // keystroke in a long text numbers next to nothing.
  const std::size_t p = prefix_match_len(old_units, old_range.start, old_range.end, new_units, new_range.start,
                                         new_range.end);
  if (p > 0) {
    if (auto done = hook.equal(old_range.start, new_range.start, p); !done) return done;
  }
  old_range.start += p;
  new_range.start += p;
  const std::size_t s = suffix_match_len(old_units, old_range.start, old_range.end, new_units, new_range.start,
                                         new_range.end);
  old_range.end -= s;
  new_range.end -= s;
  Differ differ(hook, old_range.start, new_range.start, number_units(old_units, old_range, new_units, new_range),
                steps);
  auto done = differ.run(steps);
  steps = differ.spare();
  if (!done) return done;
  if (s > 0) return hook.equal(old_range.end, new_range.end, s);
  return {};
}

DiffResult myers_diff_lines(DiffHook& hook, UnitIds ids, std::size_t& steps, bool& guessed) {
  Differ differ(hook, 0, 0, std::move(ids), steps, true);
  auto done = differ.run(steps);
  steps = differ.spare();
  guessed = differ.guessed();
  return done;
}

}  // namespace plait::text_diff
