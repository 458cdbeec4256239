#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace inkslate {

// An inline style of a run of text; each is carried under its own attribute key.
enum class InlineStyle { bold, italic, underline, strikethrough, code, mark };

// Every style in declaration order (the order in which active styles are collected).
inline constexpr std::array<InlineStyle, 6> allInlineStyles = {
    InlineStyle::bold, InlineStyle::italic, InlineStyle::underline,
    InlineStyle::strikethrough, InlineStyle::code, InlineStyle::mark,
};

// The stored name of a style ("bold", "italic", ...).
std::string_view rawValue(InlineStyle style);
// The style with that exact name, or none.
std::optional<InlineStyle> inlineStyleFromRawValue(std::string_view raw);
// The attribute key of a style (ikBold, ikItalic, ...).
const char* key(InlineStyle style);

}  // namespace inkslate
