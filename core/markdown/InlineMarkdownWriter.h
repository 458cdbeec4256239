#pragma once

#include <string>

#include "platform/AttributedString.h"

namespace inkslate {

// Writes the styled text of one paragraph as inline Markdown that the inline reader reads
// back: styles, links, images and line breaks, with every character that Markdown would take
// as syntax escaped. Part of the codec.
namespace InlineMarkdownWriter {

// The inline Markdown of the paragraph at range of text (its characters without the line feed).
std::u16string write(const AttributedString& text, TextRange paragraph);

}  // namespace InlineMarkdownWriter

}  // namespace inkslate
