#pragma once

#include <optional>
#include <vector>

#include <QWidget>

#include "core/search/FoldedText.h"
#include "platform/TextRange.h"

class QLineEdit;
class QTextEdit;
class QToolButton;

namespace inkslate {

// The find bar of a note's text view. The search runs as the text is typed: every match is
// highlighted (compared as the note search compares: full case folding, accents ignored) and
// the first one from the selection on is selected and scrolled into view. Return or the arrow buttons go to the next match (Shift for the previous one),
// wrapping around the text; Escape or "Done" hides the bar and gives the focus back.
class FindBar : public QWidget {
    Q_OBJECT
public:
    // At most this many matches are highlighted (and counted).
    static constexpr int maximumHighlights = 1000;

    explicit FindBar(QTextEdit* editor);

    QLineEdit* field() const { return field_; }
    // Shows the bar with its text selected and the focus in it.
    void open();
    // Hides the bar, removes the highlights and puts the focus back into the text.
    void close();
    // Selects the next (or previous) match after (or before) the selection; false when none.
    bool findNext();
    bool findPrevious();
    // The number of matches of the current text, up to maximumHighlights.
    int matchCount() const { return matchCount_; }

signals:
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool find(bool forward, bool fromSelectionStart);
    void highlight();
    // The document's text folded, kept until the text changes.
    const FoldedText& foldedText();
    // The first limit matches of the field's text, in text order.
    std::vector<TextRange> matches(std::size_t limit);

    QTextEdit* editor_;
    QLineEdit* field_;
    QToolButton* previous_;
    QToolButton* next_;
    QToolButton* done_;
    int matchCount_ = 0;
    std::optional<FoldedText> folded_;
};

}  // namespace inkslate
