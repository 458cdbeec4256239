#include "tests/app/shell/ShellFixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include "app/shell/AppSettings.h"
#include "app/shell/MainMenu.h"
#include "app/shell/NoteWindowController.h"
#include "core/markdown/MarkdownCodec.h"
#include "platform/UserDefaults.h"

namespace inkslate {
namespace {

class MainMenuTest : public test::ShellFixture {
protected:
    void open(const std::vector<std::string>& notes) {
        makeStore(notes);
        defaults = std::make_unique<UserDefaults>(root() / "defaults.json");
        settings = std::make_unique<AppSettings>(*defaults);
        controller = std::make_unique<NoteWindowController>(*store, *settings, scheduler);
        AppMenuActions actions;
        actions.toggleAlwaysOnTop = [this] { settings->setAlwaysOnTop(!settings->isAlwaysOnTop()); };
        actions.isAlwaysOnTop = [this] { return settings->isAlwaysOnTop(); };
        actions.newTab = [this] { ++newTabs; };
        menu = std::make_unique<MainMenu>(actions, *controller);
        controller->show(false);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&controller->panel()));
    }
    NoteTextView* view() { return controller->editors().editor(store->currentID()).textView; }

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
    QTest::keyClick(view(), Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(MarkdownCodec::markdown(view()->textStorage().attributedString()), "# **one**\n");

    QTest::keyClick(view(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(newTabs, 1);  // once, although two items carry Ctrl-T
    QTest::keyClick(view(), Qt::Key_W, Qt::ControlModifier);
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
    onTop->trigger();
    EXPECT_FALSE(settings->isAlwaysOnTop());
    menu->validate();
    EXPECT_FALSE(onTop->isChecked());

    controller->hide();
    menu->validate();
    EXPECT_FALSE(menu->action("Close Tab")->isEnabled());
    EXPECT_FALSE(menu->action("Bold")->isEnabled());
    menu->enableAll();
    EXPECT_TRUE(menu->action("Close Tab")->isEnabled());
}

}  // namespace
}  // namespace inkslate
