#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <QColor>
#include <QPalette>

class QWidget;

namespace inkslate {

// A colour with one value for the light and one for the dark appearance. It stays unresolved
// until drawing, so one object shows correctly in widgets of different appearances at once.
class DynamicColor {
public:
    DynamicColor() = default;
    DynamicColor(QColor light, QColor dark) : light_(light), dark_(dark) {}

    QColor light() const { return light_; }
    QColor dark() const { return dark_; }
    QColor resolved(bool darkAppearance) const { return darkAppearance ? dark_ : light_; }
    // The variant for the appearance that the widget's palette shows.
    QColor resolved(const QWidget* widget) const;
    QColor resolved(const QPalette& palette) const;

    bool operator==(const DynamicColor&) const = default;

private:
    QColor light_;
    QColor dark_;
};

// Whether a palette shows the dark appearance: its text is light. Decided by the text alone,
// because views paint their window colour from the theme, which must not feed back into the choice.
bool isDarkAppearance(const QPalette& palette);

// One of the seven colour palettes that the user picks in the settings.
enum class Palette { yellow, blue, green, pink, purple, orange, gray };

struct PaletteColors {
    DynamicColor background;
    DynamicColor foreground;
    DynamicColor tabInactiveBackground;
    DynamicColor tabHoverBackground;
    DynamicColor tabInactiveText;
    DynamicColor tabHoverText;
};

namespace palettes {

// Every palette, in the order of the settings window's swatches.
inline constexpr std::array<Palette, 7> allCases{Palette::yellow, Palette::blue,   Palette::green,
                                                 Palette::pink,   Palette::purple, Palette::orange,
                                                 Palette::gray};

// The palette of exactly one of the seven raw values (case-sensitive), else none.
std::optional<Palette> fromRawValue(std::string_view raw);
std::string rawValue(Palette palette);
std::string displayName(Palette palette);
// The palette's six colours; the table is built once and never changes.
const PaletteColors& colors(Palette palette);
// x × (1 − fraction) + y × fraction per sRGB component.
QColor blend(const QColor& x, double fraction, const QColor& y);

}  // namespace palettes
}  // namespace inkslate
