#pragma once

#include <optional>
#include <string_view>

#include "platform/AttributedString.h"

namespace inkslate {

// Turns pasted HTML or RTF into formatted text of the block model: paragraphs with their
// block attributes, runs with the six inline styles and links, nothing else. Fonts, sizes,
// colours and images of the source are dropped. Check boxes and block quotes in HTML are
// recognised too. Stateless apart from patterns compiled once; callable from any thread.
namespace RichTextImporter {

// HTML as UTF-8 text. None only when the HTML cannot be read at all; HTML that holds nothing
// but line breaks gives an empty text.
std::optional<AttributedString> semanticStringFromHTML(std::string_view html);

// RTF, or RTFD (its RTF content). None when the bytes are neither.
std::optional<AttributedString> semanticStringFromRTF(std::string_view bytes);

// The steps behind the two entries, exposed for tests: marking check boxes and quotes in HTML
// with private-use characters, and turning imported text into the block model.
std::string markSentinels(std::string_view html);
AttributedString normalize(const AttributedString& imported, bool fromHTML);

}  // namespace RichTextImporter

}  // namespace inkslate
