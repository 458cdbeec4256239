/*
 * Drives the main menu against a real note window: key presses go to the focused note view, and
 * the effects are read back from the note's Markdown, the store, the settings or the menu items
 * themselves. Each test calls open first, which builds the store, settings, window and menu in
 * that order and waits until the window is active. The menu's state is refreshed on demand, so the
 * tests call validate, or pop the menu up, before they read enabled or ticked items.
 */
#include "tests/app/shell/ShellFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>

#include "app/shell/settings/AppSettings.h"
#include "app/shell/MainMenu.h"
#include "app/shell/window/NoteWindowController.h"
#include "core/markdown/MarkdownCodec.h"
#include "platform/UserDefaults.h"

namespace inkslate {
namespace {

class MainMenuTest : public test::ShellFixture {
protected:
    // The menu is built on the controller, and the controller on the store and settings, so the
    // order matters. Waiting for activation comes last because Qt delivers shortcuts only to the
    // active window.
    void open(const std::vector<std::string>& notes) {
        makeStore(notes);
        defaults = std::make_unique<UserDefaults>(root() / "defaults.json");
        settings = std::make_unique<AppSettings>(*defaults);
        controller = std::make_unique<NoteWindowController>(*store, *settings, scheduler);
        AppMenuActions actions;
        actions.toggleAlwaysOnTop = [this] { settings->setAlwaysOnTop(!settings->isAlwaysOnTop()); };
        actions.isAlwaysOnTop = [this] { return settings->isAlwaysOnTop(); };
        // The callback only counts, so a test can tell one delivery of the shortcut from two
        // without a tab being added.
        actions.newTab = [this] { ++newTabs; };
        menu = std::make_unique<MainMenu>(actions, *controller);
        controller->show(false);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&controller->panel()));
    }
    // Looks the view up anew on each call, so it follows the store's current note.
    NoteTextView* view() { return controller->editors().editor(store->currentID()).textView; }

    // Members are destroyed in reverse order: the menu goes first, then the window, and the
    // settings and defaults they use go last.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<NoteWindowController> controller;
    std::unique_ptr<MainMenu> menu;
    int newTabs = 0;
};

TEST_F(MainMenuTest, ShortcutsReachTheWindowAndTheFocusedNote) {
    open({"one", "two"});
    view()->setFocus();
    view()->selectAll();
    QTest::keyClick(view(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(MarkdownCodec::markdown(view()->textStorage().attributedString()), "**one**\n");
    // The heading applies to the paragraph and must keep the bold set just before, hence both
    // marks in the result.
    QTest::keyClick(view(), Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(MarkdownCodec::markdown(view()->textStorage().attributedString()), "# **one**\n");

    QTest::keyClick(view(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(newTabs, 1);  // once, although two items carry Ctrl-T
    QTest::keyClick(view(), Qt::Key_W, Qt::ControlModifier);
    // Two notes were opened and Ctrl-W closed one.
    EXPECT_EQ(store->notes().size(), 1u);
    QTest::keyClick(view(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(controller->searchPalette());
}

TEST_F(MainMenuTest, ValidationFollowsTheWindowAndTheSetting) {
    open({"one"});
    settings->setAlwaysOnTop(true);
    menu->validate();
    QAction* onTop = menu->action("Float on Top");
    EXPECT_TRUE(onTop->isChecked());
    EXPECT_TRUE(menu->action("Close Tab")->isEnabled());
    // Triggering goes through the toggle callback and flips the setting from true to false; the
    // tick is checked only after the next validate.
    onTop->trigger();
    EXPECT_FALSE(settings->isAlwaysOnTop());
    menu->validate();
    EXPECT_FALSE(onTop->isChecked());

    controller->hide();
    menu->validate();
    EXPECT_FALSE(menu->action("Close Tab")->isEnabled());
    EXPECT_FALSE(menu->action("Bold")->isEnabled());
    // Lifts the disabling that validate did for the hidden window, with the window still hidden.
    menu->enableAll();
    EXPECT_TRUE(menu->action("Close Tab")->isEnabled());
}

TEST_F(MainMenuTest, MenusShowTheDesktopsKeysAndPlainPasteTakesCtrlShiftV) {
    open({"one"});
    EXPECT_EQ(menu->action("Show Previous Tab")->shortcut().toString(), "Ctrl+Shift+Tab");
    EXPECT_EQ(menu->action("Show Next Tab")->shortcut().toString(), "Ctrl+Tab");
    EXPECT_EQ(menu->action("Paste and Match Style")->shortcut().toString(), "Ctrl+Shift+V");

    view()->setFocus();
    view()->moveCursor(QTextCursor::End);
    QApplication::clipboard()->setText(QStringLiteral("**plain**"));
    QTest::keyClick(view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The asterisks arrive as literal text; a paste that read Markdown would have left only a bold
    // word.
    EXPECT_EQ(view()->textStorage().string(), u"one**plain**");
}

// The Format menu, opened over the note window, ticks what the caret's paragraph and the
// selection have.
TEST_F(MainMenuTest, FormatItemsAreTickedAsTheSelectionIs) {
    open({"# **Heading**\nplain `code`"});
    view()->setFocus();
    QMenu* format = nullptr;
    for (QAction* item : menu->menu().actions()) {
        if (item->menu() && item->text() == "Format") format = item->menu();
    }
    ASSERT_TRUE(format);
    // Selects a range of the displayed text, opens the Format menu as a user would, and returns
    // the ticked titles joined by commas in menu order. Both popups are hidden again so that the
    // next call opens them afresh.
    auto ticked = [&](std::size_t from, std::size_t length) {
        view()->setSelectedRange({from, length});
        menu->menu().popup(controller->panel().mapToGlobal(QPoint(20, 20)));
        format->popup(controller->panel().mapToGlobal(QPoint(60, 20)));
        QStringList titles;
        for (QAction* item : format->actions()) {
            if (item->isCheckable() && item->isChecked()) titles << item->text();
        }
        format->hide();
        menu->menu().hide();
        return titles.join(",").toStdString();
    };
    // Offsets count the displayed text, without Markdown marks: "Heading" is 0 to 6, the line
    // break 7, "plain " 8 to 13 and "code" 14 to 17.
    EXPECT_EQ(ticked(0, 7), "Bold,Heading 1");
    EXPECT_EQ(ticked(8, 2), "Plain Text");
    EXPECT_EQ(ticked(14, 4), "Code,Plain Text");
    // A caret takes the styles of the text before it.
    EXPECT_EQ(ticked(3, 0), "Bold,Heading 1");
    // Offset 16 lies between "co" and "de", so the text before the caret is code.
    EXPECT_EQ(ticked(16, 0), "Code,Plain Text");
}

}  // namespace
}  // namespace inkslate
