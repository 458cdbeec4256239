#pragma once
// Traces made from the two recorded ones, for shapes the recordings lack: a long paper typed
// key by key, and a source file whose whole text is replaced again and again among small edits.
// Both are made the same way every time (a fixed pseudo-random sequence), so their figures and
// saved bytes compare across builds.

#include "bench/engine/race/trace.h"

namespace plait::race {

// About 260,000 transactions of one character each (seven in ten inserts, the rest deletions)
// that type the blog's text, repeated, to 105,000 characters, a passage at a time and not
// always in order: slips of the keys taken back at once, and now and then a word deleted and
// typed again further back.
Trace typed_paper(const Trace& blog);

// The component's file, with the component's history replayed twice above it (the second
// time below the first), the whole text replaced by itself every few thousand transactions (a
// reload from disk or a formatter) and blocks of the file moved now and then: about 37,000
// transactions of small edits among some two hundred deletions and insertions of 100
// characters up to the whole file.
Trace replaced_source(const Trace& component);

}  // namespace plait::race
