#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "core/search/SearchResult.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace inkslate {

class ResultRow;
class SearchModel;

// The search palette laid over the whole note window: a dimmed backdrop and, near the top, a
// card with the search field and the matching paragraphs. Up and Down move the selection,
// Return opens the selected result, Escape or a click on the backdrop closes. The view never
// removes itself: choose and dismiss do.
class SearchPaletteView : public QWidget {
    Q_OBJECT
public:
    SearchPaletteView(SearchModel& model, std::function<void(const SearchResult&)> choose,
                      std::function<void()> dismiss, QWidget* parent = nullptr);

    QLineEdit& field() const { return *field_; }
    QWidget& card() const { return *card_; }
    const std::vector<ResultRow*>& rows() const { return rows_; }
    bool showsNoMatches() const;
    bool showsList() const;
    QScrollArea& list() const { return *scroll_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();
    void updateSelection(bool scroll);
    void updateBody();
    void placeCard();

    SearchModel& model_;
    std::function<void(const SearchResult&)> choose_;
    std::function<void()> dismiss_;
    QWidget* card_;
    QLineEdit* field_;
    QWidget* divider_;
    QScrollArea* scroll_;
    QWidget* rowsHost_;
    QVBoxLayout* rowsLayout_;
    QLabel* noMatches_;
    std::vector<ResultRow*> rows_;
};

}  // namespace inkslate
