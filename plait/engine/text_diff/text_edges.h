#pragma once
// What lies just outside the units a diff sees, when they are a part of the texts (a shared start
// and end left out): enough to tell words and lines at the units' edges.

namespace plait::text_diff {

struct TextEdges {
  // Whether no word runs across the units' start (end): they begin (end) the text, or the
  // character just outside joins no word. A run of letters reaching an edge where one may is
  // taken to go on past it.
  bool begin = true;
  bool end = true;
  // Whether a line begins where the units begin (they begin the text or follow a line break)
  // and where they end (they end the text; a line break they end with shows in the units).
  bool line_begin = true;
  bool line_end = true;
};

}  // namespace plait::text_diff
