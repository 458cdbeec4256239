/*
 * Searches the editor's document for the field's text, both folded, and shows the result through
 * the editor's own selection and extra selections. Typing, the arrow buttons and Return all lead
 * to find(), which selects one match relative to the current selection and then lets highlight()
 * mark the others. Both get their ranges from matches(), which searches a folded copy of the
 * document and maps each hit back to document positions. That copy is cached in folded_, dropped
 * when the editor reports a text change and rebuilt by the next search.
 */
#include "app/editor/FindBar.h"

#include <algorithm>
#include <limits>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include "app/editor/BlockStyler.h"

namespace inkslate {

FindBar::FindBar(QTextEdit* editor)
    : QWidget(editor), editor_(editor), field_(new QLineEdit(this)), previous_(new QToolButton(this)),
      next_(new QToolButton(this)), done_(new QToolButton(this)) {
    setObjectName(QStringLiteral("findBar"));
    setAutoFillBackground(true);
    field_->setClearButtonEnabled(true);
    field_->setPlaceholderText(tr("Find"));
    field_->setAccessibleName(tr("Find"));
    previous_->setArrowType(Qt::LeftArrow);
    previous_->setAccessibleName(tr("Previous"));
    next_->setArrowType(Qt::RightArrow);
    next_->setAccessibleName(tr("Next"));
    done_->setText(tr("Done"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->addWidget(field_, 1);
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addWidget(done_);
    hide();

    connect(field_, &QLineEdit::textEdited, this, [this] {
        // Typing more of the word keeps the match where it is, so search from its start.
        find(true, true);
    });
    field_->installEventFilter(this);
    connect(previous_, &QToolButton::clicked, this, [this] { findPrevious(); });
    connect(next_, &QToolButton::clicked, this, [this] { findNext(); });
    connect(done_, &QToolButton::clicked, this, &FindBar::close);
    // Any change of the text, and another document put in the editor's place.
    connect(editor_, &QTextEdit::textChanged, this, [this] { folded_.reset(); });
}

void FindBar::open() {
    // isHidden() tells whether the bar itself was hidden, so a bar that is open in a window not
    // yet on screen does not count as newly shown.
    const bool wasHidden = isHidden();
    show();
    raise();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    if (wasHidden) emit shownChanged(true);
    // Calls highlight(), not find(), so reopening the bar brings the marks back without moving the
    // selection.
    if (!field_->text().isEmpty()) highlight();
}

void FindBar::close() {
    if (isHidden()) return;
    hide();
    editor_->setExtraSelections({});
    editor_->setFocus(Qt::OtherFocusReason);
    emit shownChanged(false);
}

bool FindBar::findNext() { return find(true, false); }

bool FindBar::findPrevious() { return find(false, false); }

const FoldedText& FindBar::foldedText() {
    if (!folded_) {
        // The raw text has one UTF-16 unit per document position, paragraph separators included,
        // so offsets in it can be used as cursor positions.
        const QString text = editor_->document()->toRawText();
        folded_.emplace(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                            static_cast<std::size_t>(text.size())));
    }
    return *folded_;
}

std::vector<TextRange> FindBar::matches(std::size_t limit) {
    const QString needle = field_->text();
    const std::u16string folded = FoldedText::fold(
        std::u16string_view(reinterpret_cast<const char16_t*>(needle.utf16()), static_cast<std::size_t>(needle.size())));
    std::vector<TextRange> found;
    // An empty needle would be found at 0 again and again, since the search below moves on by the
    // needle's length.
    if (folded.empty()) return found;
    const FoldedText& text = foldedText();
    // Matches do not overlap, because the search resumes after the whole match: "aa" in "aaaa" is
    // found at 0 and 2, not at 1.
    for (std::size_t at = text.folded().find(folded); at != std::u16string::npos && found.size() < limit;
         at = text.folded().find(folded, at + folded.size()))
        found.push_back(text.originalRange(at, at + folded.size()));
    return found;
}

bool FindBar::find(bool forward, bool fromSelectionStart) {
    if (field_->text().isEmpty()) {
        matchCount_ = 0;
        editor_->setExtraSelections({});
        return false;
    }
    const QTextCursor selection = editor_->textCursor();
    // With a match selected from 4 to 7, Next searches from 7 and so leaves it, typing searches
    // from 4 and may keep it, and Previous takes the last match that ends at 4 or before.
    const auto from = static_cast<std::size_t>(forward && !fromSelectionStart ? selection.selectionEnd()
                                                                              : selection.selectionStart());
    // Asks for all matches, so stepping also reaches those beyond the maximumHighlights that get a
    // mark.
    const std::vector<TextRange> all = matches(std::numeric_limits<std::size_t>::max());
    std::optional<TextRange> match;
    if (forward) {
        auto next = std::find_if(all.begin(), all.end(), [&](const TextRange& m) { return m.location >= from; });
        if (next == all.end()) next = all.begin();  // wrap around
        // With no matches at all, begin() equals end() even after the wrap, and match stays empty.
        if (next != all.end()) match = *next;
    } else {
        auto previous = std::find_if(all.rbegin(), all.rend(), [&](const TextRange& m) { return m.end() <= from; });
        if (previous == all.rend()) previous = all.rbegin();
        if (previous != all.rend()) match = *previous;
    }
    if (match) {
        QTextCursor cursor(editor_->document());
        cursor.setPosition(static_cast<int>(match->location));
        cursor.setPosition(static_cast<int>(match->end()), QTextCursor::KeepAnchor);
        editor_->setTextCursor(cursor);
        editor_->ensureCursorVisible();
    }
    // Runs after the selection is set, because highlight() leaves out the selected match. When
    // nothing was found, it clears the marks of the previous search.
    highlight();
    return match.has_value();
}

void FindBar::highlight() {
    QList<QTextEdit::ExtraSelection> marks;
    const std::vector<TextRange> found = matches(maximumHighlights);
    // Counted before the loop, so the selected match is included although it gets no mark.
    matchCount_ = static_cast<int>(found.size());
    QTextCharFormat format;
    format.setBackground(BlockStyler::markColor());
    format.setForeground(Qt::black);
    const QTextCursor selected = editor_->textCursor();
    for (const TextRange& match : found) {
        // The selected match shows as the selection.
        if (static_cast<int>(match.location) == selected.selectionStart() &&
            static_cast<int>(match.end()) == selected.selectionEnd())
            continue;
        QTextCursor at(editor_->document());
        at.setPosition(static_cast<int>(match.location));
        at.setPosition(static_cast<int>(match.end()), QTextCursor::KeepAnchor);
        marks.append({at, format});
    }
    editor_->setExtraSelections(marks);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift+Return also satisfies isReturn, so the branch for the previous match has to be tested
    // before the one for the next.
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (key->key() == Qt::Key_Escape) {
        close();
    } else if (key->matches(QKeySequence::FindPrevious) || (isReturn && (key->modifiers() & Qt::ShiftModifier))) {
        findPrevious();
    } else if (key->matches(QKeySequence::FindNext) || isReturn) {
        findNext();
    } else {
        return QWidget::eventFilter(watched, event);
    }
    // The key is consumed here, so the field does not handle it as well.
    return true;
}

}  // namespace inkslate
