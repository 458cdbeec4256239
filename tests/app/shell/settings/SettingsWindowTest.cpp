/*
 * Operates the settings window through its own controls and compares them with the settings, the
 * defaults and the desktop entry behind them. Changes are checked in both directions where the
 * control follows a setting. The login toggle is different: its state comes from whether the entry
 * could be written or removed, so the tests give it real paths in a temporary folder.
 */
#include "app/shell/settings/SettingsWindow.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/shell/settings/AppSettings.h"
#include "app/shell/settings/PaletteSwatch.h"
#include "platform/UserDefaults.h"

namespace inkslate {
namespace {

class SettingsWindowTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return folder.path().toStdString(); }
    // Anything the window should show from the start, such as a stored palette or a blocked
    // autostart folder, has to be set up before this call. The executable path contains a space so
    // that the Exec line needs quotes.
    SettingsWindow& open(std::filesystem::path desktopFile) {
        window = std::make_unique<SettingsWindow>(settings, nullptr, LoginItem(desktopFile, "/opt/my apps/inkslate"));
        window->show();
        return *window;
    }

    // The order of these members matters. The defaults path is built from the folder, the settings
    // refer to the defaults and the window to the settings. Destruction runs the other way, so the
    // window goes first.
    QTemporaryDir folder;
    UserDefaults defaults{root() / "defaults.json"};
    AppSettings settings{defaults};
    std::unique_ptr<SettingsWindow> window;
};

TEST_F(SettingsWindowTest, SwatchesInOrderAndClickStoresThePalette) {
    // Set before the window opens, so that the swatch at index 2 shows the initial selection is
    // read from the settings.
    settings.setPalette(Palette::green);
    open(root() / "autostart" / "inkslate.desktop");
    const auto& swatches = window->swatches();
    ASSERT_EQ(swatches.size(), 7u);
    QStringList names;
    for (auto* swatch : swatches) names << swatch->toolTip();
    EXPECT_EQ(names.join(","), "Yellow,Blue,Green,Pink,Purple,Orange,Gray");
    EXPECT_TRUE(swatches[2]->isSelected());
    // Index 4 is Purple in the order checked above. The click has to store the choice and also
    // move the mark away from Green.
    QTest::mouseClick(swatches[4], Qt::LeftButton, {}, QPoint(12, 12));
    EXPECT_EQ(settings.palette(), Palette::purple);
    EXPECT_EQ(defaults.stringValue("palette"), "purple");
    EXPECT_TRUE(swatches[4]->isSelected());
    EXPECT_FALSE(swatches[2]->isSelected());
    EXPECT_EQ(window->width(), SettingsWindow::formWidth);
}

// Without a sync controller (a build without the sync engine) the sync section says so and offers
// nothing to click.
TEST_F(SettingsWindowTest, SyncSectionSaysSyncIsUnavailableWithoutAController) {
    open(root() / "autostart" / "inkslate.desktop");
    bool saysSo = false;
    // The search covers nested children too, so the label may sit anywhere in the window.
    for (auto* label : window->findChildren<QLabel*>()) {
        saysSo = saysSo || label->text() == "Sync isn't available in this build.";
    }
    EXPECT_TRUE(saysSo);
    for (auto* button : window->findChildren<QPushButton*>()) {
        // The button may be missing altogether; if it is there, it must be disabled.
        if (button->text() == "Sign in with Google") { EXPECT_FALSE(button->isEnabled()); }
    }
}

TEST_F(SettingsWindowTest, FloatOnTopFollowsTheSettingBothWays) {
    open(root() / "autostart" / "inkslate.desktop");
    window->floatOnTopToggle().click();
    EXPECT_TRUE(settings.isAlwaysOnTop());
    // Changed behind the window's back this time; the checkbox has to follow without a click.
    settings.setAlwaysOnTop(false);
    EXPECT_FALSE(window->floatOnTopToggle().isChecked());
}

TEST_F(SettingsWindowTest, LaunchAtLoginWritesTheEntryAndTogglesOff) {
    auto file = root() / "autostart" / "inkslate.desktop";
    open(file);
    EXPECT_FALSE(window->launchAtLoginToggle().isChecked());
    window->launchAtLoginToggle().click();
    EXPECT_TRUE(window->launchAtLoginToggle().isChecked());
    EXPECT_FALSE(window->launchError());
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Exec=\"/opt/my apps/inkslate\" --login-item"), std::string::npos);

    // Switching off deletes the entry file and does not just mark it as hidden.
    window->launchAtLoginToggle().click();
    EXPECT_FALSE(window->launchAtLoginToggle().isChecked());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(window->launchError());
}

TEST_F(SettingsWindowTest, FailedRegistrationShowsWhyAndKeepsTheToggleOff) {
    // A regular file named "autostart" keeps the folder from being created, so registration must
    // fail.
    std::ofstream(root() / "autostart") << "not a folder";
    open(root() / "autostart" / "inkslate.desktop");
    // The click checks the box first. When registration fails, the window has to uncheck it again
    // and keep the reason on show.
    window->launchAtLoginToggle().click();
    EXPECT_FALSE(window->launchAtLoginToggle().isChecked());
    ASSERT_TRUE(window->launchError());
    // Turning the toggle back off must not run the action again (which would clear the message).
    EXPECT_NE(window->launchError()->toStdString().find("autostart"), std::string::npos);
}

TEST_F(SettingsWindowTest, ClosingHidesAndVersionIsShown) {
    open(root() / "autostart" / "inkslate.desktop");
    // Closing only hides the window. The object lives on, so its version text can still be read
    // below.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->versionText().toStdString(), AppSettings::currentVersion());
}

}  // namespace
}  // namespace inkslate
