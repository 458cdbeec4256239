#pragma once

#include <QObject>

#include "app/theme/Palette.h"

namespace inkslate {

// The one current palette from which every view takes its colours. Views that read a colour
// connect to `Theme::current().paletteChanged` to repaint when the user picks another palette.
class Theme : public QObject {
    Q_OBJECT
public:
    // The process-wide theme, created on first use with the yellow palette.
    static Theme& current();

    Palette palette() const { return palette_; }

    // Makes the palette current; setting the current one again notifies nobody.
    static void apply(Palette palette);

    // From now on, when the desktop changes the application's colours (as when it switches
    // between light and dark), every widget takes them at once, so views that resolve theme
    // colours against their palette get their PaletteChange and pick the other variant.
    // Call once the application object exists; calling again changes nothing.
    static void followDesktop();

    static DynamicColor background() { return colors().background; }
    static DynamicColor foreground() { return colors().foreground; }
    static DynamicColor tabInactiveBackground() { return colors().tabInactiveBackground; }
    static DynamicColor tabHoverBackground() { return colors().tabHoverBackground; }
    static DynamicColor tabInactiveText() { return colors().tabInactiveText; }
    static DynamicColor tabHoverText() { return colors().tabHoverText; }

signals:
    void paletteChanged(inkslate::Palette palette);

private:
    Theme() = default;
    static const PaletteColors& colors() { return palettes::colors(current().palette_); }
    Palette palette_ = Palette::yellow;
};

}  // namespace inkslate
