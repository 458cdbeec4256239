#pragma once

#include <span>
#include <string>

#include "core/markdown/InlineRuns.h"
#include "platform/AttributedString.h"

namespace inkslate {

// Writes the styled text of one paragraph as inline Markdown that the inline reader reads
// back: styles, links, images and line breaks, with every character that Markdown would take
// as syntax escaped. Part of the codec.
namespace InlineMarkdownWriter {

// The inline Markdown of the paragraph at range of text (its characters without the line
// feed); overlapping: the text's attribute runs that overlap it, in order.
std::u16string write(const AttributedString& text, TextRange paragraph,
                     std::span<const InlineRuns::AttributeRun> overlapping);

}  // namespace InlineMarkdownWriter

}  // namespace inkslate
