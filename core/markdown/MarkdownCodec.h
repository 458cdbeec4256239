#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/markdown/ParagraphChange.h"
#include "platform/AttributedString.h"

namespace inkslate {

// Converts between a note's Markdown (UTF-8) and the block model of the editor's text: one
// line per paragraph, block kinds and list depths from the line's prefix, inline styles,
// links, images and line breaks from the line's content. Pure; callable from any thread.
//
// Line ends: a Markdown text may end its lines with LF, CRLF, a lone CR or U+2029, and the
// reader takes each of them as one line end, so each ends a paragraph. The model itself ends
// paragraphs only at U+000A, so the writer never emits a raw CR or U+2029: inside a
// paragraph's text it writes them as the character references "&#13;" and "&#8233;", which
// read back as the same characters; a code line, written raw, is split there into two code
// lines. Written Markdown always uses LF.
namespace MarkdownCodec {

// The character that stands for one image (U+FFFC).
inline constexpr std::u16string_view attachmentCharacter = u"\uFFFC";
// A line break inside a paragraph (U+2028).
inline constexpr std::u16string_view lineSeparator = u"\u2028";

// Reads Markdown into the block model: every line becomes one paragraph (each line of a
// fenced code block a code paragraph). Never fails: what does not parse stays as plain text.
AttributedString attributedString(std::string_view markdown);
// The same handed to body piece by piece in order, each piece with the attributes that stand
// over all of it, without the whole text being built: memory in proportion to the longest line.
void forEachPiece(std::string_view markdown,
                  const std::function<void(std::u16string_view text, const Attributes& attributes)>& body);

// The paragraphs in which the readings of two Markdown texts differ, found from the bytes that
// differ and read only around them: the lines holding the change, widened to lines that read
// the same on their own as within the whole text (outside a fenced block). The cost grows with
// the size of the change, besides one scan of the lines of `before`.
ParagraphChange paragraphChange(std::string_view before, std::string_view after);

// Writes the block model as Markdown: one line per paragraph, a fenced block per run of code
// paragraphs, always ending with a line feed. Never fails.
std::string markdown(const AttributedString& text);

// The plain text of every paragraph of the Markdown, empty paragraphs included: images are
// dropped and line breaks inside a paragraph become one space.
std::vector<std::u16string> plainParagraphs(std::string_view markdown);
// The same one paragraph at a time, in order, without holding the note's formatted text or
// all its paragraphs at once: memory in proportion to the longest line. Reading stops once
// body answers false.
void forEachPlainParagraph(std::string_view markdown,
                           const std::function<bool(std::size_t index, std::u16string_view text)>& body);
// The same for formatted text, without reading Markdown.
std::vector<std::u16string> plainParagraphs(const AttributedString& text);

}  // namespace MarkdownCodec

}  // namespace inkslate
