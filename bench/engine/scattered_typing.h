#pragma once
// Keystrokes at places spread over a text, as a user types with the caret moved between them.

#include <cstdlib>
#include <random>
#include <string>

#include "plait/engine/autocommit.h"

namespace plait {

// n keystrokes, each a change of its own, at random places of the text.
inline void type_scattered(AutoCommit& doc, const ExId& text, std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::size_t len = doc.length(text);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = rng() % (len + 1);
    if (!doc.splice_text(text, at, 0, std::string(1, static_cast<char>('a' + rng() % 26)))) std::abort();
    doc.commit();
    ++len;
  }
}

}  // namespace plait
