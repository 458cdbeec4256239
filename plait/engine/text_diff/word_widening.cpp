#include "plait/engine/text_diff/word_widening.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "plait/engine/text_diff/boundary_sliding.h"
#include "plait/engine/text_diff/change.h"
#include "plait/engine/text_diff/change_collector.h"
#include "plait/engine/text_diff/line_diff.h"

namespace plait::text_diff {

namespace {

bool spaceless_script(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) return true;
  UErrorCode error = U_ZERO_ERROR;
  switch (uscript_getScript(c, &error)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_YI:
    case USCRIPT_THAI:
    case USCRIPT_LAO:
    case USCRIPT_KHMER:
    case USCRIPT_MYANMAR:
    case USCRIPT_TIBETAN:
      return true;
    default:
      return false;
  }
}

// One side of the script: its units, whether they reach the text's edges, and runs of word
// units counted in them.
class Side {
 public:
  Side(const Units& units, TextEdges edges) : units_(units), edges_(edges) {}

  std::size_t size() const { return units_.size(); }
  bool word(std::size_t i) const { return i < units_.size() && joins_words(units_[i]); }

  // Word units ending just before at, counting at most longest_word + 1; a run reaching an edge
  // of units that is no edge of the text counts as longer.
  std::size_t before(std::size_t at) const {
    std::size_t n = 0;
    while (n <= longest_word && at > n && word(at - n - 1)) ++n;
    return n <= longest_word && at == n && !edges_.begin ? longest_word + 1 : n;
  }
  // Word units from at on, alike.
  std::size_t after(std::size_t at) const {
    std::size_t n = 0;
    while (n <= longest_word && word(at + n)) ++n;
    return n <= longest_word && at + n == units_.size() && !edges_.end ? longest_word + 1 : n;
  }

  // How far the edge at `at` would move back to the start of a word of at most longest_word
  // units that holds the units on both its sides: 0 when it does not lie inside such a word.
  std::size_t into_word_before(std::size_t at) const {
    if (at == 0 || !word(at - 1) || !word(at)) return 0;
    const std::size_t back = before(at);
    return back + after(at) <= longest_word ? back : 0;
  }
  std::size_t into_word_after(std::size_t at) const {
    if (at == 0 || !word(at - 1) || !word(at)) return 0;
    const std::size_t on = after(at);
    return before(at) + on <= longest_word ? on : 0;
  }

 private:
  const Units& units_;
  TextEdges edges_;
};

// Whether the units kept between two changes lie inside one word that reaches into both of them,
// in the old text or the new one.
bool gap_inside_word(const Side& old_side, const Side& new_side, const Change& left, const Change& right) {
  const std::size_t gap = right.old_start - left.old_end();
  if (gap > longest_word || old_side.after(left.old_end()) < gap) return false;
  const auto inside = [gap](const Side& side, std::size_t from, std::size_t to) {
    const std::size_t back = side.before(from), on = side.after(to);
    return back > 0 && on > 0 && back + gap + on <= longest_word;
  };
  return inside(old_side, left.old_end(), right.old_start) || inside(new_side, left.new_end(), right.new_start);
}

// Widens the replacements of the changes, in order, to whole words.
std::vector<Change> widen(const std::vector<Change>& changes, const Side& old_side, const Side& new_side) {
  std::vector<Change> out;
  out.reserve(changes.size());
  std::size_t i = 0;
  while (i < changes.size()) {
    // The changes that lie in one word with few letters between them.
    std::size_t last = i;
    bool removes = changes[i].old_len > 0, inserts = changes[i].new_len > 0;
    while (last + 1 < changes.size() && gap_inside_word(old_side, new_side, changes[last], changes[last + 1])) {
      ++last;
      removes = removes || changes[last].old_len > 0;
      inserts = inserts || changes[last].new_len > 0;
    }
    if (!removes || !inserts) {
      out.insert(out.end(), changes.begin() + static_cast<std::ptrdiff_t>(i),
                 changes.begin() + static_cast<std::ptrdiff_t>(last + 1));
      i = last + 1;
      continue;
    }
    Change c{.old_start = changes[i].old_start,
             .old_len = changes[last].old_end() - changes[i].old_start,
             .new_start = changes[i].new_start,
             .new_len = changes[last].new_end() - changes[i].new_start};
    i = last + 1;
    // Back to the start of the word, taking in the change before it when the word reaches it.
    while (true) {
      const std::size_t back = std::max(old_side.into_word_before(c.old_start), new_side.into_word_before(c.new_start));
      if (back == 0) break;
      const std::size_t room = out.empty() ? c.old_start : c.old_start - out.back().old_end();
      if (back < room || out.empty()) {
        const std::size_t by = std::min(back, room);
        c.old_start -= by;
        c.new_start -= by;
        c.old_len += by;
        c.new_len += by;
        break;
      }
      const Change before = out.back();
      out.pop_back();
      c.old_len = c.old_end() - before.old_start;
      c.new_len = c.new_end() - before.new_start;
      c.old_start = before.old_start;
      c.new_start = before.new_start;
    }
    // On to the end of the word, taking in the changes after it that the word reaches.
    while (true) {
      const std::size_t on = std::max(old_side.into_word_after(c.old_end()), new_side.into_word_after(c.new_end()));
      if (on == 0) break;
      const std::size_t room = i < changes.size() ? changes[i].old_start - c.old_end() : old_side.size() - c.old_end();
      if (on < room || i == changes.size()) {
        const std::size_t by = std::min(on, room);
        c.old_len += by;
        c.new_len += by;
        break;
      }
      c.old_len = changes[i].old_end() - c.old_start;
      c.new_len = changes[i].new_end() - c.new_start;
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool joins_words(std::string_view cluster) {
  if (cluster.empty()) return false;
  const auto first = static_cast<unsigned char>(cluster[0]);
  if (first < 0x80) return (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || (first >= '0' && first <= '9');
  std::int32_t at = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(cluster.data()), at, static_cast<std::int32_t>(cluster.size()), c);
  if (c < 0 || spaceless_script(c)) return false;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return u_isUAlphabetic(c) || u_isdigit(c) || type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK ||
         type == U_ENCLOSING_MARK;
}

DiffResult diff_whole_words(DiffHook& hook, const Units& old_units, const Units& new_units, TextEdges edges) {
  ChangeCollector script;
  if (auto done = diff_by_lines(script, old_units, new_units); !done) return done;
  const Side old_side(old_units, edges), new_side(new_units, edges);
  std::vector<Change> changes = widen(script.changes, old_side, new_side);
  slide_to_boundaries(changes, old_units, new_units, edges);
  std::size_t o = 0, n = 0;
  if (auto done = replay(hook, changes, o, n); !done) return done;
  if (o < old_units.size()) return hook.equal(o, n, old_units.size() - o);
  return {};
}

}  // namespace plait::text_diff
