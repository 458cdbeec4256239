#pragma once
// Text compared as the interface compares strings: by Unicode canonical equivalence, so "é" as
// one code point equals "e" followed by a combining acute accent. Bytes that are not UTF-8 are
// equal only to the same bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "plait/hasher.h"

namespace inkslate::plait {

bool canonicallyEqual(std::string_view a, std::string_view b);
// Feeds the text's canonical decomposition (or its bytes when not UTF-8): canonically equal texts
// feed the same.
void combineCanonical(Hasher& h, std::string_view text);

// For unordered containers keyed by text under canonical equivalence.
struct CanonicalTextEqual {
  bool operator()(std::string_view a, std::string_view b) const { return canonicallyEqual(a, b); }
};
struct CanonicalTextHash {
  std::size_t operator()(std::string_view text) const {
    Hasher h;
    combineCanonical(h, text);
    return h.finish();
  }
};

}  // namespace inkslate::plait
