/*
 * Plays synthetic mouse events into a TabBarView and checks what comes out: the current note and
 * the note order in the store, the ids handed to the close callback, and the requests to move the
 * window. A bar test first calls makeBar, which fills the store and builds the bar over it, then
 * sends events through press, drag, release and hover. Events are delivered synchronously, so an
 * expectation sees the state right after the event before it. Tabs share the bar's width equally,
 * which is how x positions map to tab indices. The last test checks TabStripState's change signal
 * without a bar.
 */
#include "tests/app/shell/ShellFixture.h"

#include "app/shell/window/TabBarView.h"

#include <QApplication>
#include <QMouseEvent>

#include "app/theme/Theme.h"


namespace inkslate {
namespace {

class TabBarViewTest : public test::ShellFixture {
protected:
    // Notes and width together set the tab width: 4 notes in 400 give tabs 100 wide, so x = 150 is
    // the middle of tab 1. A second call in the same test replaces the notes and the bar but
    // leaves closed and windowDrags as they were, so a loop that counts them has to reset them.
    TabBarView& makeBar(std::size_t notes, int width) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < notes; ++i) texts.push_back("Note " + std::to_string(i));
        makeStore(texts);
        bar = std::make_unique<TabBarView>(*store, [this](const Uuid& id) {
            closed.push_back(id);
            store->close(id);
        });
        bar->startWindowDrag = [this] { ++windowDrags; };
        bar->resize(width, TabBarView::barHeight);
        bar->show();
        return *bar;
    }

    // Here button is the one that caused the event and held the set still down after it, as Qt
    // defines them: a press has its button in both, a release in button alone, a move has no
    // button. sendEvent delivers to the bar whatever the point is, so positions outside it arrive
    // too.
    void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, bar->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(bar.get(), &event);
    }
    void press(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        send(QEvent::MouseButtonPress, at, button, button);
    }
    void drag(QPointF at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        send(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
    }
    // Differs from drag in the held buttons alone; that is what tells the bar that a press is over
    // when no release came.
    void hover(QPointF at) { send(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }

    // Reads the store rather than the bar, so a reorder shows here once it has reached the notes
    // themselves.
    std::vector<Uuid> order() const {
        std::vector<Uuid> ids;
        for (const auto& note : store->notes()) ids.push_back(note.id);
        return ids;
    }

    std::unique_ptr<TabBarView> bar;
    std::vector<Uuid> closed;
    int windowDrags = 0;
};

TEST_F(TabBarViewTest, ClickSelectsAtReleaseAndAClickOnTheCurrentTabDoesNothing) {
    makeBar(4, 400);
    press({150, 10});
    EXPECT_EQ(store->currentID(), idAt(0));  // not before release
    release({150, 10});
    EXPECT_EQ(store->currentID(), idAt(1));
    EXPECT_EQ(windowDrags, 0);

    press({150, 10});  // now the current tab
    release({150, 10});
    EXPECT_EQ(windowDrags, 0);
    EXPECT_EQ(store->currentID(), idAt(1));
}

// The window manager's move holds the pointer and the keyboard until the button comes up, so
// a move asked for after the release (a quick click, a tap) would keep the keyboard from the
// note. It starts only once the pointer has gone the drag distance with the button down.
TEST_F(TabBarViewTest, TheWindowMovesOnlyOnceThePointerMovesWithTheButtonDown) {
    const int distance = QApplication::startDragDistance();
    // One note shows the title and three show tabs; with three, x = 40 lies in the first tab,
    // which is the current one, so both cases must move the window.
    for (std::size_t notes : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(notes == 1 ? "the title" : "the current tab");
        makeBar(notes, 300);
        windowDrags = 0;
        const QPointF at(40, 10);
        press(at);
        release(at);
        EXPECT_EQ(windowDrags, 0);

        press(at);
        drag(at + QPointF(distance - 1, 0));
        EXPECT_EQ(windowDrags, 0);
        // The distance is the sum of both axes. With a drag distance of 10, (9, 0) gives 9 and is
        // too short, while (9, 1) gives 10 and starts the move, though the straight line is just
        // 9.06 long.
        drag(at + QPointF(distance - 1, 1));
        EXPECT_EQ(windowDrags, 1);
        // One press asks for one window move, however far the pointer goes on.
        drag(at + QPointF(40, 1));
        EXPECT_EQ(windowDrags, 1);
        release(at + QPointF(40, 1));

        // A release ends the press, also one the bar never saw (the button is up at the next
        // move): a later move with a button down is no drag.
        press(at);
        release(at);
        drag(at + QPointF(40, 0));
        press(at);
        // A move without buttons stands for the release that the window manager swallowed.
        hover(at);
        drag(at + QPointF(40, 0));
        EXPECT_EQ(windowDrags, 1);
        EXPECT_EQ(store->notes().size(), notes);
    }
}

// Qt keeps sending mouse events to the pressed widget until the button comes up, so the release
// arrives with a point far below the bar. The tab is the one from the press.
TEST_F(TabBarViewTest, ReleaseOutsideStillSelectsThePressedTab) {
    makeBar(3, 300);
    press({250, 10});
    release({250, 200});
    EXPECT_EQ(store->currentID(), idAt(2));
}

// The offset is the pointer's travel less the slots already moved, in tabs 100 wide. A tab changes
// places once it has gone more than half a slot: 50 to 101 is 51, so it moves to index 1 and keeps
// 51 - 100 = -49. In the last case 110 moves one slot, 260 a second, leaving 210 - 200 = 10. At
// either end the index stays put while the offset goes on growing.
TEST_F(TabBarViewTest, DragThresholdAndReorder) {
    struct Case {
        const char* name;
        std::size_t pressedTab;
        std::vector<double> dragXs;
        bool reordering;
        std::size_t finalIndex;
        double offset;
    } cases[] = {
        {"3 pt stays a click", 0, {53}, false, 0, 0},
        {"4 pt starts a drag", 1, {154}, true, 1, 4},
        {"51 moves one slot", 0, {101}, true, 1, -49},
        {"last tab never passes the end", 3, {345, 400, 500}, true, 3, 150},
        {"first tab never passes the start", 0, {-50}, true, 0, -100},
        {"two slots over two events", 0, {110, 260}, true, 2, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeBar(4, 400);
        // Dragging the current tab would move the window instead of reordering.
        store->select(std::ptrdiff_t(c.pressedTab == 0 ? 1 : 0));  // the pressed tab is inactive
        // Taken before the drag, since the index may belong to another note afterwards.
        Uuid pressed = idAt(c.pressedTab);
        double startX = 100.0 * double(c.pressedTab) + 50;
        press({startX, 10});
        for (double x : c.dragXs) drag({x, 10});
        EXPECT_EQ(bar->interaction().isReordering(), c.reordering);
        EXPECT_EQ(bar->state().draggedID().has_value(), c.reordering);
        EXPECT_DOUBLE_EQ(bar->state().dragOffset(), c.offset);
        // Checked before the release: the store is reordered while the drag is still going on.
        EXPECT_EQ(order()[c.finalIndex], pressed);
        release({c.dragXs.back(), 10});
        EXPECT_EQ(store->currentID(), pressed);
        EXPECT_FALSE(bar->state().draggedID());
        EXPECT_EQ(bar->state().dragOffset(), 0);
    }
}

TEST_F(TabBarViewTest, CurrentTabIsNeverReordered) {
    makeBar(3, 300);
    auto before = order();
    press({50, 10});
    drag({200, 10});
    release({200, 10});
    EXPECT_EQ(order(), before);
    EXPECT_EQ(windowDrags, 1);
}

TEST_F(TabBarViewTest, MiddleClickClosesTheTabUnderThePointer) {
    makeBar(3, 300);
    // Read before the click, because index 1 is another note once this one is closed.
    Uuid second = idAt(1);
    press({150, 10}, Qt::MiddleButton);
    EXPECT_TRUE(closed.empty());
    release({150, 10}, Qt::MiddleButton);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], second);
}

TEST_F(TabBarViewTest, CloseZoneIsTheButtonAndNeverMoreThanHalfATab) {
    struct Case {
        std::size_t tabs;
        double xInTab;  // from the tab's left edge
        bool closes;
    } cases[] = {
        {4, 99, true},     {4, 81, true},   {4, 79, false},  // 100-wide tabs: the last 20 points
        {14, 34, true},    {14, 17, false},                  // 35.7: half is 17.9
        {40, 12, true},    {40, 5, false},                   // 12.5: a click in the left half selects
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tabs) + " tabs at " + std::to_string(c.xInTab));
        closed.clear();
        makeBar(c.tabs, c.tabs == 4 ? 400 : 500);
        double w = bar->tabWidth();
        QPointF at(w * 2 + c.xInTab, 10);
        Uuid target = idAt(2);
        hover(at);
        press(at);
        release(at);
        if (c.closes) {
            ASSERT_EQ(closed.size(), 1u);
            EXPECT_EQ(closed[0], target);
        } else {
            EXPECT_TRUE(closed.empty());
            EXPECT_EQ(store->currentID(), target);
        }
    }
}

TEST_F(TabBarViewTest, HoverFollowsThePointerAndClearsOnLeave) {
    makeBar(3, 300);
    hover({120, 10});
    EXPECT_EQ(bar->state().hoveredID(), idAt(1));
    EXPECT_FALSE(bar->closeButtonRect().isEmpty());
    hover({20, 10});
    EXPECT_EQ(bar->state().hoveredID(), idAt(0));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar.get(), &leave);
    EXPECT_FALSE(bar->state().hoveredID());
    EXPECT_TRUE(bar->closeButtonRect().isEmpty());
}

TEST_F(TabBarViewTest, HoverFadesInAndOutOverAFifthOfASecond) {
    makeBar(3, 300);
    double now = 100;
    // The fade takes its time from now, in seconds, so the test steps through it by hand instead
    // of waiting.
    bar->hoverFade().setClock([&] { return now; });
    auto fillOfTab = [&](int index) { return bar->grab().toImage().pixelColor(index * 100 + 10, 3).rgb(); };
    const QRgb plain = fillOfTab(1);
    const QRgb hoverFill = Theme::tabHoverBackground().resolved(bar.get()).rgb();
    // If the two fills were equal, the colour checks below would prove nothing.
    ASSERT_NE(plain, hoverFill);

    hover({120, 10});
    EXPECT_EQ(bar->hoverFade().level(idAt(1)), 0);
    EXPECT_EQ(fillOfTab(1), plain);
    now += 0.1;  // halfway: the symmetric ease is at one half
    EXPECT_NEAR(bar->hoverFade().level(idAt(1)), 0.5, 1e-3);
    QRgb halfway = fillOfTab(1);
    EXPECT_NE(halfway, plain);
    EXPECT_NE(halfway, hoverFill);
    now += 0.1;
    EXPECT_EQ(bar->hoverFade().level(idAt(1)), 1);
    EXPECT_EQ(fillOfTab(1), hoverFill);
    EXPECT_FALSE(bar->hoverFade().isAnimating());

    // Moving to the next tab fades the first out while the second fades in.
    hover({20, 10});
    EXPECT_TRUE(bar->hoverFade().isAnimating());
    now += 0.1;
    EXPECT_NEAR(bar->hoverFade().level(idAt(1)), 0.5, 1e-3);
    EXPECT_NEAR(bar->hoverFade().level(idAt(0)), 0.5, 1e-3);
    // Back again midway: the fade turns round from where it is, without a jump.
    hover({120, 10});
    EXPECT_NEAR(bar->hoverFade().level(idAt(1)), 0.5, 1e-3);
    // A full fade time is enough for both tabs, which each had half the way left to go.
    now += 0.2;
    EXPECT_EQ(bar->hoverFade().level(idAt(1)), 1);
    EXPECT_EQ(bar->hoverFade().level(idAt(0)), 0);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar.get(), &leave);
    now += 0.2;
    EXPECT_EQ(bar->hoverFade().level(idAt(1)), 0);
    EXPECT_EQ(fillOfTab(1), plain);
}

TEST_F(TabBarViewTest, SingleNoteShowsTitleAndDragsWindow) {
    makeBar(1, 300);
    press({10, 10});
    drag({30, 10});
    release({30, 10});
    EXPECT_EQ(windowDrags, 1);
    // 280 is 20 short of the right edge, where the close zone of a tab would start; the title has
    // none.
    press({280, 10});  // where a close button would be
    release({280, 10});
    EXPECT_TRUE(closed.empty());
}

TEST(TabStripStateTest, SettersNotifyOnlyOnChange) {
    TabStripState state;
    int changes = 0;
    QObject::connect(&state, &TabStripState::changed, [&] { ++changes; });
    Uuid id = Uuid::random();
    state.setHoveredID(id);
    state.setHoveredID(id);
    state.setDragOffset(3);
    state.setDragOffset(3);
    state.setDragOffset(std::nan(""));
    state.setDragOffset(std::nan(""));
    // One change for the id, one for 3, and two for NaN: it is unequal to itself, so setting it
    // again counts as a change.
    EXPECT_EQ(changes, 4);
}

}  // namespace
}  // namespace inkslate
