#pragma once

namespace inkslate {

// The attribute keys of the block model. Paragraph keys stand on every character of a
// paragraph, its newline included; style keys on runs (Boolean true, absent means off); image
// keys on the one U+FFFC that stands for an image. Links use the platform's linkAttributeKey.
inline constexpr char ikBlock[] = "ik.block";                // text: a BlockType raw value
inline constexpr char ikDepth[] = "ik.depth";                // integer 1..5 on nested list items
inline constexpr char ikChecked[] = "ik.checked";            // true on checked checklist items
inline constexpr char ikCodeLanguage[] = "ik.codeLanguage";  // non-empty text on code
inline constexpr char ikBold[] = "ik.bold";
inline constexpr char ikItalic[] = "ik.italic";
inline constexpr char ikUnderline[] = "ik.underline";
inline constexpr char ikStrikethrough[] = "ik.strikethrough";
inline constexpr char ikCode[] = "ik.code";
inline constexpr char ikMark[] = "ik.mark";
inline constexpr char ikImageSource[] = "ik.imageSource";  // text, may be empty
inline constexpr char ikImageAlt[] = "ik.imageAlt";        // text, may be empty
inline constexpr char ikImageWidth[] = "ik.imageWidth";    // double, only when a width is known

}  // namespace inkslate
