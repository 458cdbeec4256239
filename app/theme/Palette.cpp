/*
 * Derives each palette's colour pairs from one light and one dark RGB value, and picks one colour
 * of a pair when a view draws. colors() swaps and blends the two base values once for all
 * palettes. Resolving goes from widget to QPalette to a bool, with isDarkAppearance() making the
 * choice.
 */
#include "app/theme/Palette.h"

#include <map>

#include <QWidget>

namespace inkslate {

QColor DynamicColor::resolved(const QWidget* widget) const {
    // Without a widget there is no appearance to read, so the light variant is the fallback.
    return widget ? resolved(widget->palette()) : light_;
}

QColor DynamicColor::resolved(const QPalette& palette) const {
    return resolved(isDarkAppearance(palette));
}

bool isDarkAppearance(const QPalette& palette) {
    return palette.color(QPalette::WindowText).lightnessF() > 0.5;
}

namespace palettes {
namespace {

struct Entry {
    Palette palette;
    const char* raw;
    const char* name;
    QRgb light;
    QRgb dark;
};

constexpr Entry entries[] = {
    {Palette::yellow, "yellow", "Yellow", 0xFFF6C8, 0x84793F},
    {Palette::blue, "blue", "Blue", 0xD9ECFF, 0x3F6184},
    {Palette::green, "green", "Green", 0xDDF5D0, 0x4A7A3C},
    {Palette::pink, "pink", "Pink", 0xFFE0EC, 0x8A4563},
    {Palette::purple, "purple", "Purple", 0xEBE0FF, 0x5E4A8A},
    {Palette::orange, "orange", "Orange", 0xFFE6CC, 0x8A5A2E},
    {Palette::gray, "gray", "Gray", 0xEEEEEA, 0x5A5A55},
};

// Indexes by the enumerator's value, so the rows of entries must stay in the order of the Palette
// enum.
const Entry& entry(Palette palette) { return entries[static_cast<int>(palette)]; }

}  // namespace

std::optional<Palette> fromRawValue(std::string_view raw) {
    for (const Entry& e : entries) {
        if (raw == e.raw) return e.palette;
    }
    return std::nullopt;
}

std::string rawValue(Palette palette) { return entry(palette).raw; }
std::string displayName(Palette palette) { return entry(palette).name; }

// Fraction 0 gives x and 1 gives y; the result is opaque whatever the inputs' alpha. Yellow's
// inactive tab mixes red 255 with 132 at 0.20: 204 + 26.4, about 230.
QColor blend(const QColor& x, double fraction, const QColor& y) {
    auto mix = [fraction](double a, double b) { return a * (1 - fraction) + b * fraction; };
    return QColor::fromRgbF(static_cast<float>(mix(x.redF(), y.redF())),
                            static_cast<float>(mix(x.greenF(), y.greenF())),
                            static_cast<float>(mix(x.blueF(), y.blueF())), 1.0f);
}

const PaletteColors& colors(Palette palette) {
    static const std::map<Palette, PaletteColors> table = [] {
        std::map<Palette, PaletteColors> built;
        const QColor black(0, 0, 0), white(255, 255, 255);
        for (Palette p : allCases) {
            const QColor light = QColor::fromRgb(entry(p).light);
            const QColor dark = QColor::fromRgb(entry(p).dark);
            // Foreground is the background pair swapped. Tab backgrounds shift towards the dark
            // colour in the light appearance but towards black in the dark one, and hovering
            // shifts them less than being inactive does.
            built.emplace(p, PaletteColors{
                                 .background = {light, dark},
                                 .foreground = {dark, light},
                                 .tabInactiveBackground = {blend(light, 0.20, dark), blend(dark, 0.13, black)},
                                 .tabHoverBackground = {blend(light, 0.10, dark), blend(dark, 0.05, black)},
                                 .tabInactiveText = {blend(dark, 0.10, light), blend(light, 0.10, white)},
                                 .tabHoverText = {blend(dark, 0.05, black), blend(light, 0.10, dark)},
                             });
        }
        return built;
    }();
    // The table is filled from allCases, so a palette missing there makes at() throw.
    return table.at(palette);
}

}  // namespace palettes
}  // namespace inkslate
