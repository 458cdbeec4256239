/*
 * Checks the note window as a user drives it: keys, the summoning hot key, hiding, closing tabs,
 * search, colours and the saved frame. The fixture builds a store, settings and a controller on
 * them, and the tests act through the controller or through events sent to its widgets. Results
 * are read back from the store, the controller's state, the widgets and, for saved notes, the file
 * on disk. A switch of tabs can change the text view in use, so the tests fetch it again from the
 * store's current note.
 */
#include "tests/app/shell/ShellFixture.h"

#include "app/shell/window/NoteWindowController.h"

#include <fstream>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "app/shell/settings/AppSettings.h"
#include "app/shell/palette/SearchModel.h"
#include "app/shell/palette/SearchPaletteView.h"
#include "app/shell/window/TabKeyCommand.h"
#include "app/theme/Theme.h"
#include "core/markdown/MarkdownCodec.h"
#include "platform/UserDefaults.h"

namespace inkslate {
namespace {

class NoteWindowControllerTest : public test::ShellFixture {
protected:
    // Each object takes references to those made before it, so the order is fixed. A test must
    // call this before it touches the controller.
    NoteWindowController& open(const std::vector<std::string>& notes) {
        makeStore(notes);
        defaults = std::make_unique<UserDefaults>(root() / "defaults.json");
        settings = std::make_unique<AppSettings>(*defaults);
        controller = std::make_unique<NoteWindowController>(*store, *settings, scheduler);
        return *controller;
    }
    // Follows the store's current note, so a pointer taken earlier may belong to another tab after
    // a switch.
    NoteTextView* currentView() { return controller->editors().editor(store->currentID()).textView; }
    // A key press as X11 delivers it, to the focused view of the note window.
    bool press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods, quint32 scanCode, quint32 keysym = 0) {
        // Built by hand to carry a scan code and a keysym, which the key commands need to tell
        // keys by position from keys by character.
        QKeyEvent event(QEvent::KeyPress, key, mods, scanCode, keysym, 0);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    }
    // Reads the file itself, past whatever the store holds in memory; a missing file gives an
    // empty string.
    std::string onDisk(const Uuid& id) {
        std::ifstream in(store->fileURL(id));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Members are destroyed in reverse, so the controller goes before the settings and the
    // defaults it depends on.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<NoteWindowController> controller;
};

TEST(TabKeyCommandTest, KeysByPositionAndDigitsByCharacter) {
    using K = TabKeyCommand::Kind;
    const auto ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
    // Scan codes 34 and 35 are the bracket keys whatever they print, so a German + at 35 still
    // means the next tab. Other modifiers must match exactly: Ctrl-1 selects a tab, Ctrl-Alt-1
    // does not. The keypad flag is the exception, since arrow keys can carry it. An expected
    // nullopt means the key is left to the focused view.
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        quint32 scan, keysym;
        std::optional<TabKeyCommand> expected;
    } cases[] = {
        {"Ctrl-Tab", Qt::Key_Tab, ctrl, 23, 0xff09, TabKeyCommand{K::nextTab}},
        {"Ctrl-Shift-Tab", Qt::Key_Backtab, ctrl | shift, 23, 0xfe20, TabKeyCommand{K::previousTab}},
        {"Ctrl-Alt-Right", Qt::Key_Right, ctrl | alt | Qt::KeypadModifier, 114, 0xff53, TabKeyCommand{K::nextTab}},
        {"Ctrl-Alt-Left", Qt::Key_Left, ctrl | alt, 113, 0xff51, TabKeyCommand{K::previousTab}},
        {"Ctrl-Shift-] (German layout: +)", Qt::Key_Plus, ctrl | shift, 35, '+', TabKeyCommand{K::nextTab}},
        {"Ctrl-Shift-[", Qt::Key_BraceLeft, ctrl | shift, 34, '{', TabKeyCommand{K::previousTab}},
        {"Ctrl-N", Qt::Key_N, ctrl, 57, 'n', TabKeyCommand{K::newNote}},
        {"Ctrl-1", Qt::Key_1, ctrl, 10, '1', TabKeyCommand{K::tabNumber, 1}},
        {"Ctrl-8", Qt::Key_8, ctrl, 17, '8', TabKeyCommand{K::tabNumber, 8}},
        {"Ctrl-9", Qt::Key_9, ctrl, 18, '9', TabKeyCommand{K::lastTab}},
        {"Ctrl-0 passes", Qt::Key_0, ctrl, 19, '0', std::nullopt},
        {"Ctrl-Alt-1 passes", Qt::Key_1, ctrl | alt, 10, '1', std::nullopt},
        {"Ctrl-Shift-N passes", Qt::Key_N, ctrl | shift, 57, 'N', std::nullopt},
        {"Tab alone passes", Qt::Key_Tab, Qt::NoModifier, 23, 0xff09, std::nullopt},
        {"Ctrl-A passes", Qt::Key_A, ctrl, 38, 'a', std::nullopt},
        {"Alt-Right passes", Qt::Key_Right, alt, 114, 0xff53, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QKeyEvent event(QEvent::KeyPress, c.key, c.mods, c.scan, c.keysym, 0);
        EXPECT_EQ(TabKeyCommand::of(event), c.expected);
    }
}

TEST_F(NoteWindowControllerTest, KeyMonitorActsOnTheNoteWindowOnly) {
    open({"one", "two", "three"});
    controller->show(false);
    NoteTextView* view = currentView();
    ASSERT_TRUE(view);

    // With three notes the index goes from 0 to 1, then to 2 with Ctrl-9 for the last tab, and the
    // next Ctrl-Tab wraps to 0.
    EXPECT_TRUE(press(view, Qt::Key_Tab, Qt::ControlModifier, 23, 0xff09));
    EXPECT_EQ(store->currentIndex(), 1u);
    view = currentView();
    EXPECT_TRUE(press(view, Qt::Key_9, Qt::ControlModifier, 18, '9'));
    EXPECT_EQ(store->currentIndex(), 2u);
    view = currentView();
    press(view, Qt::Key_Tab, Qt::ControlModifier, 23, 0xff09);  // wraps
    EXPECT_EQ(store->currentIndex(), 0u);
    view = currentView();
    press(view, Qt::Key_5, Qt::ControlModifier, 14, '5');  // swallowed, nothing selected
    EXPECT_EQ(store->currentIndex(), 0u);
    std::string before = MarkdownCodec::markdown(view->textStorage().attributedString());
    // Not a tab command, unlike the digits 1 to 9, so the selection stays where it is.
    press(view, Qt::Key_0, Qt::ControlModifier, 19, '0');
    EXPECT_EQ(store->currentIndex(), 0u);

    // Sends the key that has just switched tabs to a window that is not the note window; the
    // current tab must not move.
    QWidget other;
    other.show();
    press(&other, Qt::Key_Tab, Qt::ControlModifier, 23, 0xff09);
    EXPECT_EQ(store->currentIndex(), 0u);

    // The new note joins the three at the end, so its index is 3, and it becomes the one
    // displayed.
    press(view, Qt::Key_N, Qt::ControlModifier, 57, 'n');
    EXPECT_EQ(store->notes().size(), 4u);
    EXPECT_EQ(store->currentIndex(), 3u);
    EXPECT_EQ(controller->displayedNoteID(), store->currentID());
}

TEST_F(NoteWindowControllerTest, SummonShowAndHideFollowTheLevelTable) {
    open({"one"});
    // The steps run in order on one controller and each starts from the state the last one left,
    // so they can't be reordered. The second step shows this: show(false) keeps the window
    // summoned only because show(true) came before it.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool visible, summoned, floating;
    } steps[] = {
        {"summon", [&] { controller->show(true); }, true, true, true},
        {"menu keeps a summoned shown window summoned", [&] { controller->show(false); }, true, true, true},
        {"hide", [&] { controller->hide(); }, false, false, false},
        {"menu show", [&] { controller->show(false); }, true, false, false},
        {"float on top", [&] { settings->setAlwaysOnTop(true); controller->applyWindowLevel(); }, true, false, true},
        {"float off", [&] { settings->setAlwaysOnTop(false); controller->applyWindowLevel(); }, true, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(controller->panel().isVisible(), step.visible);
        EXPECT_EQ(controller->isSummoned(), step.summoned);
        // The window floats while it is summoned or while the setting asks for it, so hiding a
        // summoned window ends floating but the setting can bring it back.
        EXPECT_EQ(controller->isFloating(), step.floating);
    }
}

TEST_F(NoteWindowControllerTest, HotKeyHidesTheActiveWindowAndSummonsOtherwise) {
    open({"one"});
    controller->toggle();
    // Activation arrives from the window system some time after showing. The second toggle hides
    // only an active window, so without this wait it could summon again.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&controller->panel()));
    EXPECT_TRUE(controller->isSummoned());
    EXPECT_TRUE(controller->isFloating());
    controller->toggle();
    EXPECT_FALSE(controller->panel().isVisible());
    EXPECT_FALSE(controller->isSummoned());
    EXPECT_FALSE(controller->isFloating());

    controller->show(false);  // shown but another window is active: summon, not hide
    QWidget other;
    other.show();
    other.activateWindow();
    // The note window is visible but no longer active now, which is the case where the same key
    // must bring it forward instead of hiding it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    controller->toggle();
    EXPECT_TRUE(controller->panel().isVisible());
    EXPECT_TRUE(controller->isSummoned());
}

TEST_F(NoteWindowControllerTest, HidingCommitsAndWritesTyping) {
    open({"one", "two"});
    controller->show(false);
    NoteTextView* view = currentView();
    view->setFocus();
    QTest::keyClicks(view, "abc");
    Uuid id = store->currentID();
    // Typing is committed with a delay. This makes sure that it is still waiting, or the checks
    // after hide() would prove nothing.
    EXPECT_TRUE(controller->editors().hasPendingCommit(id));
    controller->hide();
    EXPECT_FALSE(controller->editors().hasPendingCommit(id));
    // The test runs neither the event loop nor the scheduler after hide(), so commit and write
    // must both have happened inside that call.
    EXPECT_NE(onDisk(id).find("abc"), std::string::npos);
}

TEST_F(NoteWindowControllerTest, CloseRequestHidesAndClosingTheLastTabHides) {
    open({"one", "two"});
    controller->show(false);
    // What the window's close button does. The controller survives it, and the next show() brings
    // the window back.
    controller->panel().close();
    EXPECT_FALSE(controller->panel().isVisible());

    controller->show(false);
    controller->closeTab();
    EXPECT_TRUE(controller->panel().isVisible());
    EXPECT_EQ(store->notes().size(), 1u);
    // Closes the last tab. The window hides and the store is left with one empty note, never with
    // none.
    controller->closeTab();
    EXPECT_FALSE(controller->panel().isVisible());
    ASSERT_EQ(store->notes().size(), 1u);
    EXPECT_EQ(store->notes()[0].markdown, "");
}

TEST_F(NoteWindowControllerTest, SearchOpensResetsChoosesAndToggles) {
    open({"alpha", "beta\ngamma beta"});
    controller->showSearch();
    ASSERT_TRUE(controller->searchPalette());
    QTest::keyClicks(&controller->searchPalette()->field(), "gamma");
    // Only the second note contains the word, so Return has a single result to choose.
    EXPECT_EQ(controller->searchModel()->results().size(), 1u);
    QTest::keyClick(&controller->searchPalette()->field(), Qt::Key_Return);
    EXPECT_FALSE(controller->searchPalette());
    EXPECT_EQ(store->currentIndex(), 1u);
    EXPECT_EQ(controller->displayedNoteID(), store->currentID());
    NoteTextView* view = currentView();
    // Four characters of "beta", one for the paragraph break and five of "gamma" make 10, so the
    // cursor stands behind the match.
    EXPECT_EQ(view->selectedRange().location, 10u);  // after "gamma" in the second paragraph

    controller->showSearch();
    // The earlier search left "gamma" behind; a newly opened palette must start without query,
    // results or text.
    EXPECT_TRUE(controller->searchModel()->query().isEmpty());
    EXPECT_TRUE(controller->searchModel()->results().empty());
    EXPECT_TRUE(controller->searchPalette()->field().text().isEmpty());
    controller->showSearch();  // again: closes
    EXPECT_FALSE(controller->searchPalette());
}

TEST_F(NoteWindowControllerTest, VisibilityIsReportedOnEveryChange) {
    open({"one"});
    std::vector<bool> reported;
    controller->onVisibilityChange = [&](bool visible) { reported.push_back(visible); };
    controller->show(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&controller->panel()));
    controller->hide();
    // One entry for each change: a second report of the same state would make the list longer.
    EXPECT_EQ(reported, (std::vector<bool>{true, false}));
}

// The desktop's palette as a light or a dark desktop theme sets it.
QPalette desktop(bool dark) {
    // Base is given a colour apart from Window, so a text view that kept the desktop's own Base
    // would not match the theme.
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(35, 35, 38) : QColor(246, 245, 244));
    palette.setColor(QPalette::WindowText, dark ? QColor(238, 238, 236) : QColor(30, 30, 30));
    palette.setColor(QPalette::Base, dark ? QColor(45, 45, 45) : Qt::white);
    palette.setColor(QPalette::Text, dark ? QColor(238, 238, 236) : Qt::black);
    return palette;
}

TEST_F(NoteWindowControllerTest, FollowsTheDesktopBetweenLightAndDark) {
    const QPalette before = QApplication::palette();
    Theme::followDesktop();
    Theme::apply(Palette::gray);
    auto& window = open({"# Plans", "Second"});
    window.show(false);
    // Opened before the loop, so the palette's field has to change colours while it is showing.
    window.showSearch();
    // Dark comes twice to cover the switch in both directions.
    for (bool dark : {true, false, true}) {
        QApplication::setPalette(desktop(dark));
        const QColor background = Theme::background().resolved(dark);
        const QColor foreground = Theme::foreground().resolved(dark);
        EXPECT_EQ(window.panel().palette().color(QPalette::Window), background) << dark;
        // A text view paints its background with the Base role and the panel with Window; both
        // must come out as the theme's background.
        EXPECT_EQ(currentView()->palette().color(QPalette::Base), background) << dark;
        EXPECT_EQ(currentView()->palette().color(QPalette::Text), foreground) << dark;
        EXPECT_EQ(window.searchPalette()->field().palette().color(QPalette::Text), foreground) << dark;
    }
    QApplication::setPalette(before);
    Theme::apply(Palette::yellow);
}

TEST_F(NoteWindowControllerTest, FrameIsSavedAndRestored) {
    open({"one"});
    controller->show(false);
    controller->panel().setGeometry(40, 50, 420, 380);
    controller->hide();
    // Destroyed before its successor is built, so the geometry can only come from what was saved.
    controller.reset();
    controller = std::make_unique<NoteWindowController>(*store, *settings, scheduler);
    EXPECT_EQ(controller->panel().geometry(), QRect(40, 50, 420, 380));

    (void)defaults->set(NoteWindowController::frameKey, "junk");
    // The new controller is built before the assignment destroys the old one, so it reads the junk
    // before the old one could save over it.
    controller = std::make_unique<NoteWindowController>(*store, *settings, scheduler);
    // An unreadable frame falls back to the default size. The position is left unchecked.
    EXPECT_EQ(controller->panel().size(), QSize(500, 550));
}

}  // namespace
}  // namespace inkslate
