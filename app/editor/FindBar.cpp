#include "app/editor/FindBar.h"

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
}

void FindBar::open() {
    const bool wasHidden = isHidden();
    show();
    raise();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    if (wasHidden) emit shownChanged(true);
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

bool FindBar::find(bool forward, bool fromSelectionStart) {
    const QString needle = field_->text();
    if (needle.isEmpty()) {
        matchCount_ = 0;
        editor_->setExtraSelections({});
        return false;
    }
    QTextDocument* document = editor_->document();
    const QTextCursor selection = editor_->textCursor();
    QTextCursor from(document);
    from.setPosition(forward ? (fromSelectionStart ? selection.selectionStart() : selection.selectionEnd())
                             : selection.selectionStart());
    const QTextDocument::FindFlags flags = forward ? QTextDocument::FindFlags() : QTextDocument::FindBackward;
    QTextCursor match = document->find(needle, from, flags);
    if (match.isNull()) {
        // Wrap around.
        QTextCursor edge(document);
        if (!forward) edge.movePosition(QTextCursor::End);
        match = document->find(needle, edge, flags);
    }
    if (!match.isNull()) {
        editor_->setTextCursor(match);
        editor_->ensureCursorVisible();
    }
    highlight();
    return !match.isNull();
}

void FindBar::highlight() {
    const QString needle = field_->text();
    QList<QTextEdit::ExtraSelection> marks;
    matchCount_ = 0;
    if (!needle.isEmpty()) {
        QTextCharFormat format;
        format.setBackground(BlockStyler::markColor());
        format.setForeground(Qt::black);
        QTextDocument* document = editor_->document();
        const QTextCursor selected = editor_->textCursor();
        // Bounded, so that a one-letter search in a long note stays quick as it is typed.
        for (QTextCursor at = document->find(needle, 0); !at.isNull() && matchCount_ < maximumHighlights;
             at = document->find(needle, at)) {
            ++matchCount_;
            // The selected match shows as the selection.
            if (at.selectionStart() != selected.selectionStart() || at.selectionEnd() != selected.selectionEnd())
                marks.append({at, format});
        }
    }
    editor_->setExtraSelections(marks);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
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
    return true;
}

}  // namespace inkslate
