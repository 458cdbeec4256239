#include "app/theme/Theme.h"

namespace inkslate {

Theme& Theme::current() {
    static Theme* theme = new Theme;  // lives for the whole process, like the application
    return *theme;
}

void Theme::apply(Palette palette) {
    Theme& theme = current();
    if (theme.palette_ == palette) return;
    theme.palette_ = palette;
    emit theme.paletteChanged(palette);
}

}  // namespace inkslate
