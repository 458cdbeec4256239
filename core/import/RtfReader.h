#pragma once

#include <optional>
#include <string_view>

#include "platform/AttributedString.h"

namespace inkslate {

// A small RTF reader producing imported text (see ImportedText). It covers what pasted rich
// text relies on: bold, italic, underline, strikethrough, highlight and background colours
// through the colour table, fixed-pitch fonts through the font table, paragraphs and line
// breaks, list levels (\ls and \ilvl with the list table's level formats), \uN and \'hh
// escapes in the document's code page, and hyperlink fields. Pictures become U+FFFC; other
// destinations are skipped.
namespace RtfReader {

// None unless bytes hold an RTF document ("{\rtf" after optional white space).
std::optional<AttributedString> read(std::string_view bytes);

// The RTF document inside an RTFD flat file (its "TXT.rtf"), or none.
std::optional<std::string_view> rtfInsideRtfd(std::string_view bytes);

}  // namespace RtfReader

}  // namespace inkslate
