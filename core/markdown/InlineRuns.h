#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/AttributedString.h"

namespace inkslate {

// The inline writer's view of a paragraph: stretches of text that carry the same Markdown
// markers, and images. Part of the codec.
namespace InlineRuns {

// Declaration order follows the markers' kinds; rank() is the nesting rank.
enum class Kind { link, autolink, italic, code, bold, strikethrough, underline, mark };

// One piece of inline markup.
struct Marker {
    Kind kind;
    std::u16string text;    // link destination, autolink address or italic delimiter
    std::size_t count = 0;  // backticks of a code span

    bool operator==(const Marker&) const = default;
    int rank() const {
        switch (kind) {
            case Kind::link: return 0;
            case Kind::bold: return 1;
            case Kind::italic: return 2;
            case Kind::strikethrough: return 3;
            case Kind::underline: return 4;
            case Kind::mark: return 5;
            case Kind::code: return 6;
            case Kind::autolink: return 7;
        }
        return 0;
    }
    bool literal() const { return kind == Kind::code || kind == Kind::autolink; }
};

struct Image {
    std::u16string source;
    std::u16string alt;
    std::optional<double> width;
};

// A stretch of a paragraph under one set of markers, or one image.
struct Run {
    std::u16string text;
    std::vector<Marker> markers;
    std::optional<Image> image;
    int italicSpan = -1;  // which italic stretch the run belongs to, if any

    const Marker* find(Kind kind) const {
        for (const Marker& m : markers)
            if (m.kind == kind) return &m;
        return nullptr;
    }
    Marker* find(Kind kind) { return const_cast<Marker*>(std::as_const(*this).find(kind)); }
};

// cmark reads no code span whose backtick string is longer than this.
inline constexpr std::size_t longestCodeFence = 80;

// Whether key is one of the paragraph keys.
bool isParagraphKey(std::string_view key);
// Whether any key besides the paragraph keys could matter to the inline writer (a cheap,
// conservative test: unknown keys count too).
bool hasInlineAttributes(const Attributes& attributes);

// One stretch of a text under one set of attributes, as the text's own runs give it.
struct AttributeRun {
    TextRange range;
    const Attributes* attributes;
};

// The runs of the paragraph at range of text, with autolinks found, italic delimiters chosen,
// code-span fences counted and each run's markers in rising nesting rank. overlapping: the
// text's attribute runs that overlap the paragraph, in order.
std::vector<Run> makeRuns(const AttributedString& text, TextRange paragraph, std::span<const AttributeRun> overlapping);

}  // namespace InlineRuns

}  // namespace inkslate
