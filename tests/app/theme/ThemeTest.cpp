/*
 * Pins the palettes' names, order and colours, and the way Theme announces a new palette. The
 * Palette tests read fixed tables and stand alone. The Theme test works on the one shared
 * Theme::current(), so it depends on the palette found there and puts yellow back at the end.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/theme/Palette.h"
#include "app/theme/Theme.h"

using namespace inkslate;

TEST(Palette, RawValuesAndOrder) {
    EXPECT_EQ(palettes::fromRawValue("gray"), Palette::gray);
    // Raw values are matched by case; the capitalised form belongs to displayName.
    EXPECT_EQ(palettes::fromRawValue("Yellow"), std::nullopt);
    EXPECT_EQ(palettes::fromRawValue(""), std::nullopt);
    std::vector<std::string> order;
    for (Palette p : palettes::allCases) {
        order.push_back(palettes::rawValue(p));
        EXPECT_EQ(palettes::fromRawValue(order.back()), p);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"yellow", "blue", "green", "pink", "purple", "orange", "gray"}));
    EXPECT_EQ(palettes::displayName(Palette::purple), "Purple");
}

TEST(Palette, ColoursSwapBetweenAppearancesAndBlend) {
    const PaletteColors& yellow = palettes::colors(Palette::yellow);
    EXPECT_EQ(yellow.background.resolved(false), QColor(255, 246, 200));
    EXPECT_EQ(yellow.background.resolved(true), QColor(132, 121, 63));
    EXPECT_EQ(yellow.foreground.resolved(false), QColor(132, 121, 63));
    EXPECT_EQ(yellow.foreground.resolved(true), QColor(255, 246, 200));
    // (255, 246, 200) × 0.8 + (132, 121, 63) × 0.2
    const QColor mixed = yellow.tabInactiveBackground.resolved(false);
    // QColor keeps 16 bits a channel, so the blend holds its fraction: 204 + 26.4 = 230.4.
    // Rounding to 8 bits on the way would give 230 and fail the tolerance.
    EXPECT_NEAR(mixed.redF() * 255, 230.4, 0.01);
    EXPECT_NEAR(mixed.greenF() * 255, 221.0, 0.01);
    EXPECT_NEAR(mixed.blueF() * 255, 172.6, 0.01);
    // The expected value comes from blend itself, so this checks which colours and which fraction
    // go in, not the arithmetic.
    EXPECT_EQ(palettes::colors(Palette::gray).tabHoverText.resolved(true),
              palettes::blend(QColor(238, 238, 234), 0.10, QColor(90, 90, 85)));

    // One colour object, two appearances at once.
    QPalette light, dark;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    EXPECT_NE(yellow.background.resolved(light), yellow.background.resolved(dark));
    EXPECT_EQ(yellow.background.resolved(dark), QColor(132, 121, 63));
}

TEST(Theme, StartsYellowAndNotifiesOnlyOnChange) {
    EXPECT_EQ(Theme::current().palette(), Palette::yellow);
    EXPECT_EQ(Theme::foreground(), palettes::colors(Palette::yellow).foreground);
    QSignalSpy spy(&Theme::current(), &Theme::paletteChanged);
    Theme::apply(Palette::yellow);
    EXPECT_EQ(spy.count(), 0);
    Theme::apply(Palette::blue);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(Theme::background(), palettes::colors(Palette::blue).background);
    // Counts as a second change and also leaves the shared theme as the test found it.
    Theme::apply(Palette::yellow);
    EXPECT_EQ(spy.count(), 2);
}
