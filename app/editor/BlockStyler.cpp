/*
 * Turns a block's type, depth and neighbours into paragraph metrics, and a run's attributes into a
 * character format. Spacing and indent feed paragraphStyle, whose line height baselineOffset then
 * uses to centre glyphs; font picks a face from the two font caches, and styleRun adds colour and
 * decorations to it. The caches are function statics shared by all callers. Of the functions here,
 * restyle merely marks text for a new layout, and typingAttributes works on a copy of the
 * attributes it is given.
 */
#include "app/editor/BlockStyler.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

#include "core/markdown/AttributeKeys.h"
#include "core/markdown/BlockKeys.h"

namespace inkslate::BlockStyler {
namespace {

bool isBulletOrOrdered(BlockType type) { return type == BlockType::bullet || type == BlockType::ordered; }

// A null answer counts as false, so a style applies only where a true value is stored.
bool flag(const Attributes& attributes, const char* key) {
    const bool* value = attributeAs<bool>(attributes, key);
    return value && *value;
}

}  // namespace

// Gives what the block asks for on its own; paragraphStyle settles how the gaps of two adjoining
// blocks combine.
Spacing spacing(BlockType type, std::int64_t depth, const Neighbors& neighbors) {
    switch (type) {
        case BlockType::heading1:
        case BlockType::heading2:
        case BlockType::heading3:
        case BlockType::heading4:
        case BlockType::heading5:
        case BlockType::heading6: return {0, 5};
        case BlockType::quote: return {10, 10};
        case BlockType::horizontalRule: return {5, 5};
        case BlockType::code:
            return {neighbors.previous && neighbors.previous->type == BlockType::code ? 0.0 : 10.0,
                    neighbors.next && neighbors.next->type == BlockType::code ? 0.0 : 10.0};
        case BlockType::bullet:
        case BlockType::ordered: {
            // A checklist item is not counted as a continuing list here, so a bullet before one
            // gets the closing gap of 10.
            if (!neighbors.next || !isBulletOrOrdered(neighbors.next->type)) return {0, 10};
            if (neighbors.next->type == type) return {0, 0};
            // Where bullets meet numbers, the gap appears only if both sit at the top level: a
            // bullet of depth 0 followed by a number of depth 1 gets 0, so a nested list stays
            // close to its parent.
            return {0, depth <= 0 && neighbors.next->depth <= 0 ? 10.0 : 0.0};
        }
        case BlockType::paragraph:
        case BlockType::checklist: return {0, 0};
    }
    return {0, 0};
}

double indent(const BlockInfo& block) {
    if (isListItem(block.type)) return static_cast<double>(block.depth + 1) * listIndentStep;
    if (block.type == BlockType::quote) return quoteIndent;
    if (block.type == BlockType::code) return codeIndent;
    return 0;
}

int fontSize(BlockType type) {
    // Heading levels start at 1, hence the - 1. The sizes round to whole pixels: heading1 is 19.5
    // and becomes 20, heading2 is 14.3 and becomes 14, heading3 is 15.21 and becomes 15.
    if (auto level = headingLevel(type)) return static_cast<int>(std::round(headingSizes[*level - 1]));
    return static_cast<int>(bodyFontSize);
}

ParagraphStyle paragraphStyle(const BlockInfo& block, const Neighbors& neighbors) {
    ParagraphStyle style;
    style.firstLineHeadIndent = style.headIndent = indent(block);

    const bool heading = headingLevel(block.type).has_value();
    const double multiplier = heading && *headingLevel(block.type) <= 3 ? 1.1 : 1.35;
    const double lineHeight = std::round(multiplier * fontSize(block.type));
    // Equal minimum and maximum make the line box fixed, whatever fonts its runs use. Body text
    // gets round(1.35 × 13) = 18, heading1 round(1.1 × 20) = 22.
    style.minimumLineHeight = style.maximumLineHeight = lineHeight;
    if (block.type == BlockType::horizontalRule)
        style.minimumLineHeight = style.maximumLineHeight = horizontalRuleLineHeight;

    const Spacing own = spacing(block.type, block.depth, neighbors);
    double before = own.before;
    if (neighbors.previous) {
        // The previous block's own predecessor can be left out, because only its after gap is used
        // and spacing derives that from the next block alone.
        const Spacing previous =
            spacing(neighbors.previous->type, neighbors.previous->depth, Neighbors{std::nullopt, block});
        before -= previous.after;
    }
    // Adjoining gaps collapse to the larger one instead of adding up. A quote after a heading asks
    // for 10, the heading already leaves 5, so 5 is added; a plain paragraph there would come to
    // -5 and is held at 0.
    style.paragraphSpacingBefore = std::max(before, 0.0);
    style.paragraphSpacing = own.after;

    // The margin is added after the collapse, so a neighbour's gap cannot swallow it. Only the
    // outer ends of a code run get it; a code paragraph standing alone between plain ones has 10 +
    // 6 = 16 on both sides. BlockLayoutFragment::backgroundRect takes the same margin off again.
    if (block.type == BlockType::code) {
        style.tailIndent = codeTailIndent;
        if (!neighbors.previous || neighbors.previous->type != BlockType::code)
            style.paragraphSpacingBefore += codeBlockMargin;
        if (!neighbors.next || neighbors.next->type != BlockType::code) style.paragraphSpacing += codeBlockMargin;
    }
    return style;
}

// Fonts are asked for once per run on every layout: keep each size and weight once. The
// system font is taken when first asked for.
QFont systemFont(double size, bool bold) {
    static std::map<std::pair<int, bool>, QFont> cache;
    const int pixels = static_cast<int>(std::round(size));
    auto [it, added] = cache.try_emplace({pixels, bold});
    if (added) {
        QFont font = QGuiApplication::font();
        font.setPixelSize(pixels);
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        font.setItalic(false);
        it->second = font;
    }
    return it->second;
}

QFont monospacedFont(bool bold, double size) {
    static std::map<std::pair<int, bool>, QFont> cache;
    const int pixels = static_cast<int>(std::round(size));
    // The key holds the rounded size, so 14.3 and 14 share one entry.
    auto [it, added] = cache.try_emplace({pixels, bold});
    if (added) {
        const bool hasMenlo = QFontDatabase::hasFamily(QStringLiteral("Menlo"));
        QFont font = hasMenlo ? QFont(QStringLiteral("Menlo")) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(pixels);
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        it->second = font;
    }
    return it->second;
}

QFont font(BlockType type, const Attributes& attributes) {
    const bool bold = flag(attributes, ikBold);
    const bool heading = headingLevel(type).has_value();
    QFont result;
    if (type == BlockType::code) {
        result = monospacedFont(bold, bodyFontSize);
    } else {
        const int size = fontSize(type);
        // Code inside a heading is bold even without the bold attribute, to match the text around
        // it.
        result = flag(attributes, ikCode) ? monospacedFont(bold || heading, size) : systemFont(size, heading || bold);
    }
    // The font is a copy of the cached one, so making it italic does not affect later callers.
    if (flag(attributes, ikItalic) || type == BlockType::quote) result.setItalic(true);
    return result;
}

double baselineOffset(const QFont& font, const ParagraphStyle& style) {
    if (style.maximumLineHeight <= 0) return 0;
    const QFontMetricsF metrics(font);
    // Rounding down keeps the shift to whole pixels. Glyphs taller than the box give a negative
    // offset, which moves them up: 21 in a box of 18 gives floor(-1.5) = -2.
    return std::floor((style.maximumLineHeight - (metrics.ascent() + metrics.descent() + metrics.leading())) * 0.5);
}

QColor markColor() { return QColor(255, 204, 0); }

QTextCharFormat styleRun(const Attributes& attributes, const BlockInfo& block, const ParagraphStyle&,
                         const QColor& foreground) {
    QTextCharFormat format;
    // Sets every font property, underline and strikeout included, so it has to come before the
    // decorations below, which it would otherwise reset.
    format.setFont(font(block.type, attributes), QTextCharFormat::FontPropertiesAll);
    format.setForeground(foreground);
    if (block.type != BlockType::code) {
        if (flag(attributes, ikMark)) {
            format.setBackground(markColor());
            // Must follow the general foreground, which it replaces: the highlight is the same
            // yellow in a light and a dark palette, so its text is black in both.
            format.setForeground(Qt::black);
        }
        if (flag(attributes, ikUnderline)) format.setFontUnderline(true);
        if (flag(attributes, ikStrikethrough)) format.setFontStrikeOut(true);
    }
    return format;
}

TextRange restyle(TextStorage& storage, TextRange range) {
    const std::size_t length = storage.length();
    if (length == 0) return {};
    const std::size_t start = std::min(range.location, length);
    // Both ends are clamped to the text, so a range reaching past it neither overruns nor makes
    // the unsigned subtraction wrap.
    TextRange extended = storage.paragraphRange(TextRange{start, std::min(range.length, length - start)});
    if (extended.location > 0) {
        const TextRange previous = storage.paragraphRange(extended.location - 1);
        extended = {previous.location, extended.end() - previous.location};
    }
    if (extended.end() < length) {
        const TextRange next = storage.paragraphRange(extended.end());
        extended.length = next.end() - extended.location;
    }
    // Changes no text; the document reports the range to its layout, which derives the display
    // again.
    storage.document().markContentsDirty(static_cast<int>(extended.location), static_cast<int>(extended.length));
    return extended;
}

Attributes typingAttributes(const BlockInfo& block, const Attributes& base) {
    Attributes result = base;
    // Erasing comes first because a block key that the new block does not supply would otherwise
    // survive from base.
    for (const char* key : BlockKeys::all) result.erase(std::string(key));
    for (auto& [key, value] : block.attributes()) result.insert_or_assign(key, value);
    return result;
}

}  // namespace inkslate::BlockStyler
