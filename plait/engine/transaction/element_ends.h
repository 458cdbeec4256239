#pragma once
// Where each element of a text form's text ends: one element per character, or per grapheme
// cluster in a grapheme document. The text is UTF-8 and below 4 GiB.

#include <cstdint>
#include <string_view>
#include <vector>

#include "plait/engine/text_encoding.h"

namespace plait::transaction {

std::vector<std::uint32_t> element_ends(std::string_view text, TextEncoding enc);

}  // namespace plait::transaction
