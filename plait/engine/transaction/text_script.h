#pragma once
// TextScript: a text's edits as a diff makes them, left to right: a stretch of the text kept,
// new text inserted, a stretch removed. Widths count the document's text units; an insertion
// names its text (a view of the new text, which outlives the script).

#include <cstddef>
#include <string_view>
#include <vector>

namespace plait::transaction {

struct TextScript {
  struct Step {
    enum class Kind { Keep, Insert, Remove };
    Kind kind = Kind::Keep;
    std::size_t width = 0;   // units kept or removed, or the inserted text's width
    std::string_view text;   // an insertion's text
  };

  std::size_t start = 0;  // units before the first step, kept
  std::vector<Step> steps;

  // The places a one-by-one application would seek: every insertion and removal.
  std::size_t places() const {
    std::size_t n = 0;
    for (const Step& s : steps) n += s.kind != Step::Kind::Keep;
    return n;
  }
};

}  // namespace plait::transaction
