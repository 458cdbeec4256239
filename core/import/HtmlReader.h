#pragma once

#include <string_view>

#include "platform/AttributedString.h"

namespace inkslate {

// Reads HTML (UTF-8) with an HTML5 parser into imported text (see ImportedText): paragraphs of
// block elements, list items with their list stack and marker, header levels, and per run the
// font traits, link, underline, strikethrough and background colour of tags and inline styles.
// Scripts, styles and the document head are left out; nothing is fetched.
namespace HtmlReader {

AttributedString read(std::string_view html);

}  // namespace HtmlReader

}  // namespace inkslate
