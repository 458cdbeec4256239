#pragma once

#include <QWidget>

#include "core/search/SearchResult.h"

namespace inkslate {

// One search result: the matching paragraph (two lines at most, its matches highlighted in
// semibold on a tint of the foreground) above the note's title. A click chooses it.
class ResultRow : public QWidget {
    Q_OBJECT
public:
    ResultRow(SearchResult result, QWidget* parent = nullptr);

    const SearchResult& result() const { return result_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // The ranges of the paragraph drawn highlighted: those of the result that lie inside it.
    std::vector<TextRange> highlightedRanges() const;
    int heightForWidth(int width) const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int textLineCount(int width) const;

    SearchResult result_;
    QString text_;
    bool selected_ = false;
};

}  // namespace inkslate
