#pragma once

#include <array>
#include <optional>

#include <QColor>
#include <QFont>
#include <QTextCharFormat>

#include "app/editor/ParagraphStyle.h"
#include "app/editor/TextStorage.h"
#include "core/markdown/BlockInfo.h"
#include "platform/AttributedString.h"

namespace inkslate {

// Derives what the user sees from the block model: fonts, colours, paragraph metrics and
// decorations. The derived layer never enters the document: the block layout asks for it
// whenever it lays a paragraph out, so a restyle is a re-layout of the paragraphs concerned.
namespace BlockStyler {

// The paragraphs before and after one paragraph; none where there is no such paragraph.
struct Neighbors {
    std::optional<BlockInfo> previous;
    std::optional<BlockInfo> next;
};

struct Spacing {
    double before = 0;
    double after = 0;
    bool operator==(const Spacing&) const = default;
};

inline constexpr double bodyFontSize = 13;
// heading1 .. heading6 before rounding; heading2 is set smaller than heading3.
inline constexpr std::array<double, 6> headingSizes = {13 * 1.5, 13 * 1.1, 13 * 1.17, 13 * 1.0, 13 * 0.83, 13 * 0.67};
inline constexpr double listIndentStep = 18;
inline constexpr double quoteIndent = 17;
inline constexpr double codeIndent = 12;
inline constexpr double codeTailIndent = -12;
inline constexpr double codeBlockMargin = 6;
inline constexpr double horizontalRuleLineHeight = 3;

// The gap a block asks for before and after itself, given its neighbours.
Spacing spacing(BlockType type, std::int64_t depth, const Neighbors& neighbors);
// The paragraph metrics of a block between its neighbours.
ParagraphStyle paragraphStyle(const BlockInfo& block, const Neighbors& neighbors);
// The head indent of a block: (depth + 1) × 18 for list items, 17 for quotes, 12 for code.
double indent(const BlockInfo& block);
// The font size of a block type: the rounded heading size, else the body size.
int fontSize(BlockType type);
// The font of a run with attributes in a paragraph of type.
QFont font(BlockType type, const Attributes& attributes);
// The monospaced face ("Menlo" when installed, else the system's fixed-pitch font).
QFont monospacedFont(bool bold, double size);
// The system font at a size, bold or regular.
QFont systemFont(double size, bool bold = false);
// How far glyphs of font sit below the top of a fixed line box so they are centred in it.
double baselineOffset(const QFont& font, const ParagraphStyle& style);
// The display format of one run: font, colour, highlight, underline and strikethrough.
QTextCharFormat styleRun(const Attributes& attributes, const BlockInfo& block, const ParagraphStyle& style,
                         const QColor& foreground);
// The yellow behind marked text.
QColor markColor();

// Re-derives the display of every paragraph that range touches and of one paragraph on each
// side (a neighbour's spacing depends on it), without entering the undo history. Answers the
// range restyled; an empty text is left alone and gives an empty range.
TextRange restyle(TextStorage& storage, TextRange range);

// The typing attributes for a block over base: base without its block keys, then the block's.
Attributes typingAttributes(const BlockInfo& block, const Attributes& base);

}  // namespace BlockStyler
}  // namespace inkslate
