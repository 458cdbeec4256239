#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AttributedString.h"

namespace inkslate {

// Reads the inline content of one Markdown line into styled text: the six inline styles,
// links, images (with a width from an image tag) and "<br>" line breaks. Part of the codec.
namespace InlineMarkdownReader {

// The styled text of content (one line, no line feed), or none when content does not parse as
// exactly one paragraph (it forms a heading, a list, a quote, a block, or nothing).
std::optional<AttributedString> parse(std::u16string_view content);
// The same from the line's UTF-8, appended to out, each character with base under its own
// attributes, less the first skip units: answers how many units the styled text had (the
// skipped ones included), or none when it is not one paragraph, and then leaves out as it was.
std::optional<std::size_t> append(std::string_view markdown, const Attributes& base, AttributedString& out,
                                  std::size_t skip = 0);
// The characters alone of what parse answers, appended to out; false, with out as it was,
// when the line is not one paragraph.
bool appendPlain(std::string_view markdown, std::u16string& out);

// What append and appendPlain give for content made of plain text, code spans, simple
// emphasis and links (text of one style, no nesting, markup that reads as its own characters,
// brackets that form no link; nothing that starts a block, no white space at its ends), read
// without the parser: most lines of notes and technical documents. False, with out as it was,
// for any other content.
bool appendTextAndCodeSpans(std::u16string_view content, const Attributes& base, AttributedString& out);
bool appendTextAndCodeSpansPlain(std::u16string_view content, std::u16string& out);

}  // namespace InlineMarkdownReader

}  // namespace inkslate
