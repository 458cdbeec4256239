#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/AttributedString.h"

namespace inkslate {

// What the HTML and RTF readers hand the rich-text importer: text as a desktop's rich-text
// import yields it, with these attributes. Paragraphs end with U+000A; a list item starts with
// its marker between two tabs ("\t•\t"); a line break inside a paragraph is U+2028 and an
// image U+FFFC.
namespace ImportedText {

// Run attributes.
inline constexpr char bold[] = "import.bold";              // Boolean: the font's bold trait
inline constexpr char italic[] = "import.italic";          // Boolean: the font's italic trait
inline constexpr char fixedPitch[] = "import.fixedPitch";  // Boolean: a monospaced font
inline constexpr char underline[] = "import.underline";    // integer style, 0 = none
inline constexpr char strikethrough[] = "import.strikethrough";  // integer style, 0 = none
inline constexpr char background[] = "import.background";  // text: a colour, see Rgba
// Links use linkAttributeKey: a Url, or text that may make an address.

// Paragraph attributes, on every character of a paragraph, its line feed included.
inline constexpr char textLists[] = "import.textLists";  // text: marker formats, outermost first, "\n"-joined
inline constexpr char headerLevel[] = "import.headerLevel";  // integer 1..6

// A colour with sRGB components and alpha, each 0 to 1.
struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;

    std::string text() const;
    static std::optional<Rgba> fromText(std::string_view text);
    // A CSS colour: a few names, #rgb, #rgba, #rrggbb, #rrggbbaa, rgb() and rgba().
    static std::optional<Rgba> fromCss(std::string_view css);
};

}  // namespace ImportedText

}  // namespace inkslate
