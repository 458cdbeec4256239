/*
 * Checks where the floating format toolbar is placed, when it shows and hides, and what its
 * buttons do. The fixture wires a view in a real window to the toolbar: a selection change calls
 * update, a scroll calls hide. Time comes from a virtual scheduler and the mouse buttons from a
 * member, so a test moves both by hand and no real waiting is involved. Window activation and
 * focus matter, because the toolbar stays hidden for a view without focus.
 */
#include "app/editor/InlineToolbar.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/editor/NoteTextView.h"
#include "app/editor/ToolbarPanel.h"
#include "core/markdown/MarkdownCodec.h"
#include "platform/VirtualScheduler.h"

using namespace inkslate;

namespace {

class InlineToolbarTest : public ::testing::Test {
protected:
    // The toolbar asks for the buttons through the lambda, so a test changes the answer by
    // assigning the member.
    InlineToolbarTest() : toolbar(scheduler, [this] { return buttons; }) {
        auto* layout = new QVBoxLayout(&window);
        view = new NoteTextView(std::filesystem::temp_directory_path());
        layout->addWidget(view);
        window.resize(600, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        view->setFocus();
        std::string note = "- half **bold** item\nplain\n";
        for (int i = 0; i < 60; ++i) note += "line\n";
        view->load(std::string_view(note));
        // Connected after the load, so that loading the note starts no toolbar update.
        QObject::connect(view, &QTextEdit::selectionChanged, [this] { toolbar.update(view); });
        QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, [this] { toolbar.hide(); });
    }

    QWidget window;
    // Owned by the window, whose layout makes it a child widget.
    NoteTextView* view;
    VirtualScheduler scheduler;
    Qt::MouseButtons buttons = Qt::NoButton;
    InlineToolbar toolbar;
};

struct PlacementCase {
    const char* name;
    QRectF firstLine;
    QPointF origin;
};

}  // namespace

// The strip is centred on the line with a gap of 6 above it: x = 300 - 100 = 200, y = 200 - 32 - 6
// = 162. A line at 50 would give 12, so the strip goes below, at 50 + 18 + 6 = 74. The sides keep
// a margin of 4, as in 600 - 200 - 4 = 396.
TEST(InlineToolbarPlacement, CentresAboveTheLineAndStaysInsideTheWindow) {
    const QRectF window(0, 0, 600, 400);
    const QSizeF panel(200, 32);
    const PlacementCase cases[] = {
        {"middle", {250, 200, 100, 18}, {200, 162}},
        {"near the top: below the line", {250, 50, 100, 18}, {200, 74}},
        {"top exactly 30 down stays above", {250, 68, 100, 18}, {200, 30}},
        {"near the left edge", {0, 200, 40, 18}, {4, 162}},
        {"near the right edge", {560, 200, 40, 18}, {396, 162}},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InlineToolbar::panelOrigin(window, c.firstLine, panel), c.origin);
    }
    // A window narrower than the strip: the right edge wins.
    EXPECT_EQ(InlineToolbar::panelOrigin(QRectF(0, 0, 150, 400), QRectF(10, 200, 20, 18), panel), QPointF(-54, 162));
}

TEST_F(InlineToolbarTest, ShowsOnlyAfterTheSelectionRestedWithTheButtonUp) {
    ASSERT_TRUE(window.isActiveWindow());
    ASSERT_EQ(QApplication::focusWidget(), view);
    buttons = Qt::LeftButton;  // still dragging out the selection
    view->setSelectedRange({61, 4});  // a line in the middle of the window
    scheduler.advance(0.14);
    EXPECT_FALSE(toolbar.isShown());
    scheduler.advance(0.3);
    EXPECT_FALSE(toolbar.isShown());
    // No signal tells the toolbar of the release; it has to ask for the buttons again as time
    // advances.
    buttons = Qt::NoButton;
    scheduler.advance(0.15);
    ASSERT_TRUE(toolbar.isShown());
    EXPECT_EQ(toolbar.panel().parentWidget(), &window);
    // Above the selection's line.
    EXPECT_EQ(toolbar.panel().geometry().bottom() + 1 + 6,
              view->viewport()->mapTo(&window, view->cursorRect().topLeft()).y());

    // Collapsing to a caret hides it after the delay; a scroll hides it at once.
    view->setSelectedRange({2, 0});
    EXPECT_TRUE(toolbar.isShown());
    scheduler.advance(0.15);
    EXPECT_FALSE(toolbar.isShown());
    view->setSelectedRange({0, 4});
    scheduler.advance(0.15);
    ASSERT_TRUE(toolbar.isShown());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    EXPECT_FALSE(toolbar.isShown());
    // Hiding leaves no scheduled work behind that could show the strip again.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(InlineToolbarTest, AButtonAppliesItsFormatKeepsTheFocusAndHighlightsAtOnce) {
    view->setSelectedRange({0, 9});  // "half bold": only half of it bold
    scheduler.advance(0.15);
    ASSERT_TRUE(toolbar.isShown());
    EXPECT_FALSE(toolbar.model().activeStyles().count(InlineStyle::bold));
    EXPECT_EQ(toolbar.model().block(), BlockType::bullet);
    EXPECT_TRUE(toolbar.panel().isHighlighted(BlockType::bullet));

    // The scheduler does not advance between the click and the checks, so the model must be
    // refreshed by the click itself.
    QTest::mouseClick(toolbar.panel().button(QStringLiteral("Bold")), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_TRUE(toolbar.model().activeStyles().count(InlineStyle::bold));
    EXPECT_EQ(view->undoStack().undoText(), "Bold");

    // The item is a bullet already, so the same button turns it back into a paragraph.
    QTest::mouseClick(toolbar.panel().button(QStringLiteral("Bulleted List")), Qt::LeftButton);
    EXPECT_EQ(toolbar.model().block(), BlockType::paragraph);
    EXPECT_EQ(view->undoStack().undoText(), "Format");
    EXPECT_EQ(MarkdownCodec::markdown(view->textStorage().attributedString()).substr(0, 23), "**half bold** item\nplai");
}

TEST_F(InlineToolbarTest, HidesForAViewWithoutFocus) {
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    view->setSelectedRange({0, 4});
    scheduler.advance(0.15);
    EXPECT_FALSE(toolbar.isShown());
}
