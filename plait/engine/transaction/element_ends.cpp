/*
 * Lists the byte offset just past each element, taken from the cluster slices in a grapheme
 * document and otherwise from the bytes that begin a character.
 */
#include "plait/engine/transaction/element_ends.h"

namespace plait::transaction {

std::vector<std::uint32_t> element_ends(std::string_view text, TextEncoding enc) {
  std::vector<std::uint32_t> ends;
  if (enc == TextEncoding::GraphemeCluster) {
    // The slices point into text, so pointer differences are offsets.
    for (std::string_view g : grapheme_cluster_slices(text))
      ends.push_back(static_cast<std::uint32_t>(g.data() + g.size() - text.data()));
    return ends;
  }
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  ends.reserve(n);
  // The bytes 61 C3 A9 give 1 and 3.
  for (std::size_t i = 1; i <= text.size(); ++i)
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      ends.push_back(static_cast<std::uint32_t>(i));
  return ends;
}

}  // namespace plait::transaction
