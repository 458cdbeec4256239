#pragma once
// Replacements widened to whole words. A shortest script keeps every letter the old and the new
// word share ("red" to "green" keeps r and e), so an edit of one word becomes letter fragments
// that interleave with a peer's concurrent edit of the same word ("gblacken"). Where a deletion
// and an insertion meet inside a word, or edits lie in one word with only a few of its letters
// between them, the script deletes the word whole and inserts the new one whole; concurrent
// replacements of one word then merge as two whole words side by side. Insertions and
// deletions alone (typing) keep their size; they may only move to a better boundary.
//
// A word is a run of at most longest_word clusters that begin with a letter, a digit or a mark,
// except letters of scripts written without spaces (Han, kana, Thai and their like), each of
// which is a word of its own. A longer run (a line of letters without spaces) is no word, so an
// edit inside it is never widened.

#include <cstddef>
#include <string_view>

#include "plait/engine/text_diff/myers.h"
#include "plait/engine/text_diff/text_edges.h"

namespace plait::text_diff {

inline constexpr std::size_t longest_word = 48;

// Whether the cluster takes part in a word with its neighbours.
bool joins_words(std::string_view cluster);

// Diffs old_units against new_units, both whole, and hands the hook the script with its
// replacements widened to whole words and its other insertions and deletions moved to their
// best boundaries (see boundary_sliding.h); the hook hears the calls as myers_diff_start makes
// them.
DiffResult diff_whole_words(DiffHook& hook, const Units& old_units, const Units& new_units, TextEdges edges = {});

}  // namespace plait::text_diff
