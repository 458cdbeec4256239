#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/notes/Note.h"
#include "core/search/SearchCache.h"
#include "core/search/SearchResult.h"

namespace inkslate {

// Full-text search over notes, without an index; a caller-kept SearchCache spares re-reading
// notes that did not change.
namespace SearchEngine {

// The paragraphs of notes that contain every white-space separated word of query (letters
// compared without regard to case or diacritical marks), best first: each word's occurrences
// count one point and each occurrence of the whole query as typed (when it has two or more
// words) ten; equal scores keep the notes' order, then paragraph order. At most limit results
// (limit >= 0). A blank query finds nothing. Pure; callable from any thread.
std::vector<SearchResult> search(std::string_view query, const std::vector<Note>& notes, std::size_t limit);
// The same answer, reading only the notes whose paragraphs cache does not hold for their
// present Markdown and keeping what it reads there; the cache drops notes not given. Callable
// from any thread, one search per cache at a time.
std::vector<SearchResult> search(std::string_view query, const std::vector<Note>& notes, std::size_t limit,
                                 SearchCache& cache);

}  // namespace SearchEngine

}  // namespace inkslate
