/*
 * Builds the shell's windows with sample notes, switches the application palette to light or dark,
 * drives them into the state to be pictured, and saves a grab of each as a PNG. Every test runs
 * its body once per appearance, and the appearance becomes part of the file name. The theme and
 * the application palette are process-wide, so each test starts by following the desktop and ends
 * by putting both back. The few expectations cover a background pixel, the hovered close button,
 * the ticked menu items and the width of the settings form.
 */
#include "tests/app/shell/ShellFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QTest>

#include "app/editor/NoteTextView.h"
#include "app/shell/settings/AppSettings.h"
#include "app/shell/MainMenu.h"
#include "app/shell/window/NoteWindowController.h"
#include "app/shell/palette/SearchPaletteView.h"
#include "app/shell/settings/SettingsWindow.h"
#include "app/shell/window/TabBarView.h"
#include "app/shell/system/WhatsNewWindow.h"
#include "app/theme/Theme.h"
#include "core/feed/Appcast.h"
#include "platform/UserDefaults.h"

namespace inkslate {
namespace {

namespace fs = std::filesystem;

// Starts from the style's own palette and overrides just the roles listed, so the remaining roles
// stay as the style has them in both appearances.
QPalette appearance(bool dark) {
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(240, 240, 240));
    palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
    palette.setColor(QPalette::Base, dark ? QColor(28, 28, 28) : Qt::white);
    palette.setColor(QPalette::Text, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
    palette.setColor(QPalette::Button, dark ? QColor(55, 55, 55) : QColor(235, 235, 235));
    palette.setColor(QPalette::ButtonText, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
    palette.setColor(QPalette::PlaceholderText, dark ? QColor(150, 150, 150) : QColor(120, 120, 120));
    return palette;
}

// Pictures of the shell's windows in both appearances, written to tests/app/render/ in the
// build folder for people to look at; the checks only guard what the pictures must show. The
// desktop switches appearance after the windows exist, as it does when the user changes it.
class ShellRenderTest : public test::ShellFixture {
protected:
    void SetUp() override {
        fs::create_directories(out);
        Theme::followDesktop();
    }
    // Later tests in the same process would otherwise inherit the last appearance, or the blue
    // palette that the settings test picks.
    void TearDown() override {
        Theme::apply(Palette::yellow);
        QApplication::setPalette(desktop);
    }

    // The returned window lives until the next call, which replaces it along with the store and
    // settings. Callers therefore finish with one window before they ask for another.
    NoteWindowController& window(const std::vector<std::string>& notes, bool dark) {
        makeStore(notes);
        defaults = std::make_unique<UserDefaults>(root() / "defaults.json");
        settings = std::make_unique<AppSettings>(*defaults);
        controller = std::make_unique<NoteWindowController>(*store, *settings, scheduler);
        controller->show(false);
        QApplication::setPalette(appearance(dark));
        return *controller;
    }
    // Grabbing renders the widget itself, so nothing overlapping it on the screen gets into the
    // picture. The name "settings" in the dark appearance gives "shell-settings-dark.png". The
    // image is returned for checks on its pixels or size.
    QImage save(QWidget& widget, const std::string& name, bool dark) {
        QImage shot = widget.grab().toImage();
        std::string file = "shell-" + name + (dark ? "-dark" : "-light") + ".png";
        EXPECT_TRUE(shot.save(QString::fromStdString((out / file).string()))) << file;
        return shot;
    }
    // Sends the move straight to the bar and handles it before returning, so the real pointer's
    // place does not matter.
    void hover(TabBarView& bar, QPointF at) {
        QMouseEvent move(QEvent::MouseMove, at, bar.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &move);
    }

    const fs::path out = fs::path(INKSLATE_BINARY_DIR) / "tests/app/render";
    // Captured when the fixture is constructed, before any test has changed the application
    // palette.
    const QPalette desktop = QApplication::palette();
    // Read by the tab bars' hover fades, so it outlives them.
    double fadeClock = 0;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<NoteWindowController> controller;
};

TEST_F(ShellRenderTest, NoteWindowTabsAndPalette) {
    for (bool dark : {false, true}) {
        auto& one = window({"# Groceries\n- [ ] milk 🥛\n- [x] bread\n\n**Bold** and *italic*, 漢字, עברית"}, dark);
        QImage shot = save(one.panel(), "one-note", dark);
        // Samples the middle column 4 pixels above the bottom edge, below the short note's text,
        // where only the window's background should show.
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 4), Theme::background().resolved(dark));

        auto& three = window({"# Groceries\nmilk", "Meeting notes", "Ideas for the weekend trip"}, dark);
        TabBarView& bar = three.tabBar();
        // The fade reads this counter in place of real time, so the test can finish a fade without
        // waiting.
        bar.hoverFade().setClock([this] { return fadeClock; });
        // Aims at the middle of the second of three equal tabs: in a bar 300 wide the second runs
        // from 100 to 200, and 1.5 / 3 gives 150.
        hover(bar, {bar.width() * 1.5 / 3, 10});
        fadeClock += HoverFade::duration;  // the close button has faded in
        QRectF button = bar.closeButtonRect();
        // An empty rectangle would mean that no tab took the hover, and the next move would then
        // aim at nothing.
        ASSERT_FALSE(button.isEmpty());
        hover(bar, button.center());
        save(three.panel(), "three-tabs-hovered-close", dark);

        three.showSearch();
        // Typing a query and pressing Down pictures the palette with results and a moved
        // selection.
        QTest::keyClicks(&three.searchPalette()->field(), "e");
        QTest::keyClick(&three.searchPalette()->field(), Qt::Key_Down);
        save(three.panel(), "search-palette", dark);

        // Far more tabs than fit comfortably, to show how the bar copes with crowding.
        std::vector<std::string> forty;
        for (int i = 1; i <= 40; ++i) forty.push_back("Note number " + std::to_string(i));
        auto& many = window(forty, dark);
        save(many.panel(), "forty-tabs", dark);
    }
}

// The Format menu over a bold first-level heading: Bold and Heading 1 ticked.
TEST_F(ShellRenderTest, FormatMenuWithTicks) {
    for (bool dark : {false, true}) {
        auto& notes = window({"# **Groceries** for the week\nmilk"}, dark);
        // The callbacks are left empty, since this test never triggers an item.
        MainMenu menu(AppMenuActions{}, notes);
        NoteTextView& view = *notes.editors().editor(store->currentID()).textView;
        view.setFocus();
        // Covers "Groceries", the 9 bold characters at the start; the heading and bold marks are
        // not part of the displayed text.
        view.setSelectedRange({0, 9});
        QMenu* format = nullptr;
        for (QAction* item : menu.menu().actions()) {
            if (item->menu() && item->text() == "Format") format = item->menu();
        }
        ASSERT_TRUE(format);
        // The ticks are read after both menus have popped up, as opening them is what brings the
        // items up to date with the selection.
        menu.menu().popup(notes.panel().mapToGlobal(QPoint(20, 40)));
        format->popup(notes.panel().mapToGlobal(QPoint(60, 40)));
        QStringList ticked;
        for (QAction* item : format->actions()) {
            if (item->isChecked()) ticked << item->text();
        }
        EXPECT_EQ(ticked.join(",").toStdString(), "Bold,Heading 1");
        save(*format, "format-menu", dark);
        format->hide();
        menu.menu().hide();
    }
}

TEST_F(ShellRenderTest, SettingsAndWhatsNew) {
    for (bool dark : {false, true}) {
        // These locals hide the fixture's members of the same name, because this test needs no
        // note window. Both passes use the same defaults file, and the palette is set again in
        // each.
        UserDefaults defaults(root() / "defaults.json");
        AppSettings settings(defaults);
        settings.setPalette(Palette::blue);
        SettingsWindow settingsWindow(settings, nullptr, LoginItem(root() / "autostart/inkslate.desktop", "/usr/bin/inkslate"));
        settingsWindow.show();
        // Set after the window is shown, so the picture depends on an existing window following
        // the change.
        QApplication::setPalette(appearance(dark));
        QImage shot = save(settingsWindow, "settings", dark);
        EXPECT_EQ(shot.width(), SettingsWindow::formWidth);

        // No feed address is given; the releases are handed to render directly, so no network is
        // involved.
        WhatsNewWindow whatsNew(std::nullopt);
        whatsNew.show();
        // The first release has a short version, a date and notes with a list, bold text and a
        // link; the second has only a version, which pictures an entry without notes.
        whatsNew.render(Appcast::parse(
            R"(<rss><channel><item><updater:shortVersionString>1.1</updater:shortVersionString><updater:version>11</updater:version>)"
            R"(<pubDate>Tue, 03 Jun 2025 10:00:00 +0000</pubDate><description><![CDATA[<ul><li>Tabs can be dragged</li>)"
            R"(<li>Search finds <b>every</b> note</li></ul><p>See <a href="https://example.com">the site</a>.</p>]]></description></item>)"
            R"(<item><updater:version>1.0</updater:version></item></channel></rss>)"));
        save(whatsNew, "whats-new", dark);
    }
}

}  // namespace
}  // namespace inkslate
