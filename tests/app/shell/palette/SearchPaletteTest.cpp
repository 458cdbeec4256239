/*
 * Drives the search palette with synthetic key presses and mouse clicks against a store filled by
 * each test. Typed text goes through the palette's field into the model, and the tests then read
 * the result either from the model's selection or from the row widgets. The two callbacks handed
 * to the view only append to a list or bump a counter, so a test can tell a choice from a
 * dismissal. Each palette test must call open first, because the palette pointer is null until
 * then.
 */
#include "tests/app/shell/ShellFixture.h"

#include "app/shell/palette/SearchPaletteView.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/shell/palette/ResultRow.h"
#include "app/shell/palette/SearchModel.h"

namespace inkslate {
namespace {

class SearchPaletteTest : public test::ShellFixture {
protected:
    // The store has to exist before the model, which takes a reference to it, and the model before
    // the view. The fixed window size gives the clicks by position and the scrolling checks a
    // known geometry.
    void open(const std::vector<std::string>& notes) {
        makeStore(notes);
        model = std::make_unique<SearchModel>(*store);
        window.resize(500, 550);
        palette = new SearchPaletteView(
            *model, [this](const SearchResult& r) { chosen.push_back(r); }, [this] { ++dismissed; }, &window);
        window.show();
        palette->show();
    }
    void type(const QString& text) { QTest::keyClicks(&palette->field(), text); }
    void key(Qt::Key key) { QTest::keyClick(&palette->field(), key); }
    void clickAt(QWidget* widget, QPoint at) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
    }

    QWidget window;
    std::unique_ptr<SearchModel> model;
    SearchPaletteView* palette = nullptr;
    std::vector<SearchResult> chosen;
    int dismissed = 0;
};

TEST_F(SearchPaletteTest, BodyFollowsTheQuery) {
    open({"apple pie\nbanana", "apple tart"});
    EXPECT_FALSE(palette->showsList());
    EXPECT_FALSE(palette->showsNoMatches());
    type("apple");
    EXPECT_EQ(palette->rows().size(), 2u);
    EXPECT_TRUE(palette->showsList());
    // Typing appends, so the query is now "applex" and neither note matches.
    type("x");
    EXPECT_TRUE(palette->rows().empty());
    EXPECT_TRUE(palette->showsNoMatches());
    palette->field().clear();
    // Set on the model directly. A query of nothing but whitespace counts as no query, so it shows
    // neither the list nor the no-matches message.
    model->setQuery(" \t ");
    EXPECT_FALSE(palette->showsList());
    EXPECT_FALSE(palette->showsNoMatches());
}

TEST_F(SearchPaletteTest, ArrowsStopAtTheEndsAndTypingResetsTheSelection) {
    open({"kiwi one", "kiwi two", "kiwi three"});
    type("kiwi");
    key(Qt::Key_Up);
    EXPECT_EQ(model->selectedIndex(), 0);
    // With three rows the selection goes 1, 2, 2, 2: it stops at the last row and does not wrap
    // round to 0.
    for (int i = 0; i < 4; ++i) key(Qt::Key_Down);
    EXPECT_EQ(model->selectedIndex(), 2);
    EXPECT_TRUE(palette->rows()[2]->isSelected());
    EXPECT_FALSE(palette->rows()[0]->isSelected());
    // "kiwi " still matches, so the drop from index 2 to 0 comes from the new search and not from
    // lost rows.
    type(" ");
    EXPECT_EQ(model->selectedIndex(), 0);
    // Moves off row 0 first, or the reset below could not be seen.
    key(Qt::Key_Down);
    model->setQuery(model->query());  // the same text searches again
    EXPECT_EQ(model->selectedIndex(), 0);
}

TEST_F(SearchPaletteTest, ReturnChoosesTheSelectedResultAndDoesNothingWithoutOne) {
    open({"kiwi one", "kiwi two"});
    // Nothing has been typed yet, so there is no selected result for Return to choose.
    key(Qt::Key_Return);
    EXPECT_TRUE(chosen.empty());
    type("kiwi");
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].noteID, idAt(1));
    // Choosing does not also call the dismiss callback; only Escape raises the count here.
    EXPECT_EQ(dismissed, 0);
    key(Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(SearchPaletteTest, ClicksOnRowsCardAndBackdrop) {
    open({"kiwi one", "kiwi two"});
    type("kiwi");
    ResultRow* second = palette->rows()[1];
    clickAt(second, second->rect().center());
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].noteID, idAt(1));
    // Three pixels in from the card's top right corner is still on the card, so it must not
    // dismiss. The later click near the palette's bottom left corner lands on the backdrop and
    // does.
    clickAt(&palette->card(), {palette->card().width() - 3, 3});
    EXPECT_EQ(dismissed, 0);
    clickAt(palette, {5, palette->height() - 5});
    EXPECT_EQ(dismissed, 1);
}

TEST_F(SearchPaletteTest, FiftyRowsBestFirstAndSelectionScrollsIntoView) {
    std::vector<std::string> notes;
    std::string text;
    // Sixty one-word paragraphs plus the second note give 61 matching paragraphs, more than the 50
    // rows expected below. The note with three matches is stored last yet must come first.
    for (int i = 0; i < 60; ++i) text += "lime\n";
    notes.push_back(text);
    notes.push_back("lime lime lime");
    open(notes);
    type("lime");
    ASSERT_EQ(palette->rows().size(), 50u);
    EXPECT_EQ(palette->rows()[0]->result().noteID, idAt(1));
    EXPECT_LE(palette->list().height(), 320);
    for (int i = 0; i < 49; ++i) key(Qt::Key_Down);
    QWidget* last = palette->rows().back();
    // In viewport coordinates, a top of at least 0 and a bottom within the viewport height mean
    // that the whole row is visible, not just part of it.
    QPoint top = last->mapTo(palette->list().viewport(), QPoint(0, 0));
    EXPECT_GE(top.y(), 0);
    EXPECT_LE(top.y() + last->height(), palette->list().viewport()->height());
}

TEST_F(SearchPaletteTest, ResultsIgnoreStoreChangesUntilTheNextQuery) {
    open({"plum"});
    type("plum");
    store->appendNote("plum too");
    EXPECT_EQ(palette->rows().size(), 1u);
    // The extra space changes the query text, which searches the store again and picks up the
    // appended note.
    type(" ");
    EXPECT_EQ(palette->rows().size(), 2u);
}

TEST(ResultRowTest, RangesOutsideTheParagraphAreNotHighlighted) {
    SearchResult result;
    result.text = u"pear and pear";
    // The text is 13 characters long. {9, 4} ends exactly at 13 and is kept, while {12, 5} would
    // end at 17 and is dropped whole, not clipped.
    result.matches = {{0, 4}, {9, 4}, {12, 5}};
    ResultRow row(result);
    EXPECT_EQ(row.highlightedRanges(), (std::vector<TextRange>{{0, 4}, {9, 4}}));
}

}  // namespace
}  // namespace inkslate
