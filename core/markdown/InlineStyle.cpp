/*
 * Translates inline styles to their raw names and to the attribute keys the Markdown writer looks
 * for, and turns raw names back into styles by searching the same name table.
 */
#include "core/markdown/InlineStyle.h"

#include "core/markdown/AttributeKeys.h"

namespace inkslate {

std::string_view rawValue(InlineStyle style) {
    switch (style) {
        case InlineStyle::bold: return "bold";
        case InlineStyle::italic: return "italic";
        case InlineStyle::underline: return "underline";
        case InlineStyle::strikethrough: return "strikethrough";
        case InlineStyle::code: return "code";
        case InlineStyle::mark: return "mark";
    }
    // Reached only by a value that matches no case above; it then passes for bold, as in key().
    return "bold";
}

std::optional<InlineStyle> inlineStyleFromRawValue(std::string_view raw) {
    // Comparing against rawValue() keeps both directions in step; the match is exact, so "Bold" or
    // an empty string gives nullopt.
    for (InlineStyle style : allInlineStyles)
        if (rawValue(style) == raw) return style;
    return std::nullopt;
}

const char* key(InlineStyle style) {
    switch (style) {
        case InlineStyle::bold: return ikBold;
        case InlineStyle::italic: return ikItalic;
        case InlineStyle::underline: return ikUnderline;
        case InlineStyle::strikethrough: return ikStrikethrough;
        case InlineStyle::code: return ikCode;
        case InlineStyle::mark: return ikMark;
    }
    return ikBold;
}

}  // namespace inkslate
