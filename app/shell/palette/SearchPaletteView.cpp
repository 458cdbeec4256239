/*
 * Lays a dimmed backdrop over its parent and connects the search field, the model and the list of
 * rows. Typed text goes to the model, whose signals come back to rebuild the rows, move the
 * highlight or switch what the card shows below the field. Changes of query or results end in
 * placeCard, which sizes the card to its content. Navigation keys are caught by an event filter on
 * the field, so the field keeps the focus throughout, and choosing or closing is left to the two
 * callbacks.
 */
#include "app/shell/palette/SearchPaletteView.h"

#include <algorithm>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/shell/palette/ResultRow.h"
#include "app/shell/palette/SearchModel.h"
#include "app/theme/Theme.h"

namespace inkslate {

namespace {

constexpr int cardTop = 44;
constexpr int cardMargin = 16;
constexpr int cardMaxWidth = 480;
constexpr int listMaxHeight = 320;

// The card: a rounded panel in the palette's colours with a faint border and shadow. It takes
// clicks on its empty parts so they never reach the backdrop.
class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards on each side, so the border, 1 wide and centred on the path, is not
        // cut off at the widget's edge.
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, 10, 10);
        painter.fillPath(path, Theme::background().resolved(parentWidget()));
        QColor border = Theme::foreground().resolved(parentWidget());
        border.setAlphaF(0.3);
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
    }
    // An empty body leaves the event accepted. QWidget's own handler would ignore it and pass it
    // to the parent, where a press dismisses the palette.
    void mousePressEvent(QMouseEvent*) override {}
};

// The card's shadow: black at 20 %, blurred about 16 points, 6 points down.
void paintShadow(QPainter& painter, QRectF card) {
    painter.setPen(Qt::NoPen);
    constexpr int steps = 8;
    // Approximates a blur with eight stacked translucent shapes, from the widest, 8 beyond the
    // card on each side, to the narrowest, 1 beyond. Each has alpha 51 / 8 = 6.375, rounded to 6;
    // they all overlap in the middle and only one reaches the outer edge, so the shadow fades
    // outwards.
    for (int i = steps; i > 0; --i) {
        double spread = 16.0 * i / steps;
        QPainterPath path;
        path.addRoundedRect(card.translated(0, 6).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                            10 + spread / 2, 10 + spread / 2);
        painter.fillPath(path, QColor(0, 0, 0, qRound(0.2 * 255 / steps)));
    }
}

// True for empty text as well. Tab needs its own test because Unicode counts it as a control
// character, not as a space separator.
bool isBlank(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

}  // namespace

SearchPaletteView::SearchPaletteView(SearchModel& model, std::function<void(const SearchResult&)> choose,
                                     std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), model_(model), choose_(std::move(choose)), dismiss_(std::move(dismiss)) {
    setAttribute(Qt::WA_NoSystemBackground);
    card_ = new Card(this);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    auto* glass = new QLabel(QString(QChar(0x2315)));  // a magnifier-like glyph
    glass->setAccessibleName("magnifyingglass");
    QFont glassFont = glass->font();
    glassFont.setPointSizeF(15);
    glass->setFont(glassFont);
    field_ = new QLineEdit;
    field_->setObjectName("searchField");
    field_->setAccessibleName("searchField");
    field_->setPlaceholderText(QStringLiteral("Search notes\u2026"));
    field_->setFrame(false);
    QFont fieldFont = field_->font();
    fieldFont.setPointSizeF(15);
    field_->setFont(fieldFont);
    field_->installEventFilter(this);
    header->addWidget(glass);
    header->addWidget(field_, 1);
    column->addLayout(header);

    divider_ = new QWidget;
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    column->addWidget(divider_);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    rowsHost_ = new QWidget;
    rowsHost_->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(6, 6, 6, 6);
    rowsLayout_->setSpacing(2);
    // The stretch stays last and takes spare height, which keeps the rows at the top; rebuildRows
    // inserts the rows before it.
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rowsHost_);
    column->addWidget(scroll_);

    noMatches_ = new QLabel(QStringLiteral("No matches"));
    noMatches_->setContentsMargins(14, 14, 14, 14);
    column->addWidget(noMatches_);

    field_->setText(model_.query());
    // textEdited fires for the user's edits only, so the setText calls here do not start another
    // search.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQuery(text); });
    connect(&model_, &SearchModel::queryChanged, this, [this] {
        // Text that came from the field itself is not written back, since setText would move the
        // cursor to the end while the user types in the middle. updateBody is needed even if the
        // results stay the same: going from a blank query to one without matches sends no
        // resultsChanged, yet "No matches" must appear.
        if (field_->text() != model_.query()) field_->setText(model_.query());
        updateBody();
    });
    connect(&model_, &SearchModel::resultsChanged, this, [this] { rebuildRows(); });
    connect(&model_, &SearchModel::selectedIndexChanged, this, [this] { updateSelection(true); });
    connect(&Theme::current(), &Theme::paletteChanged, this, [this] { updateBody(); update(); });
    // The model may already hold a query and results, so the rows are built without waiting for a
    // signal.
    rebuildRows();
    if (parent) setGeometry(parent->rect());
}

// isHidden reports the state set by updateBody even while the palette itself is not on screen,
// when isVisible would be false.
bool SearchPaletteView::showsNoMatches() const { return !noMatches_->isHidden(); }
bool SearchPaletteView::showsList() const { return !scroll_->isHidden(); }

void SearchPaletteView::rebuildRows() {
    // Deleting a row also takes it out of the layout. The rows belong to rowsHost_, and rows_ only
    // points at them, so it must be cleared together with them.
    for (ResultRow* row : rows_) delete row;
    rows_.clear();
    const auto& results = model_.results();
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto* row = new ResultRow(results[i], rowsHost_);
        // The callback gets a reference into the row, which is valid only until the rows are
        // rebuilt.
        connect(row, &ResultRow::clicked, this, [this, row] { choose_(row->result()); });
        rowsLayout_->insertWidget(static_cast<int>(i), row);
        rows_.push_back(row);
    }
    // No scrolling here: the new rows have not been laid out yet.
    updateSelection(false);
    updateBody();
}

void SearchPaletteView::updateSelection(bool scroll) {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i]->setSelected(static_cast<int>(i) == model_.selectedIndex());
    int index = model_.selectedIndex();
    if (scroll && index >= 0 && index < static_cast<int>(rows_.size())) {
        // Lays the rows out first, because ensureWidgetVisible scrolls by the row's current
        // position.
        rowsHost_->adjustSize();
        scroll_->ensureWidgetVisible(rows_[static_cast<std::size_t>(index)], 0, 0);
    }
}

void SearchPaletteView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The desktop switched between light and dark; the children's colours follow.
    if (event->type() == QEvent::PaletteChange) updateBody();
}

void SearchPaletteView::updateBody() {
    // The body has three states: the list when there are results, "No matches" when a query that
    // is not blank found none, and the bare field otherwise. The divider goes with the first two.
    bool hasResults = !model_.results().empty();
    bool noMatches = !hasResults && !isBlank(model_.query());
    QColor line = Theme::foreground().resolved(this);
    line.setAlphaF(0.15);
    QPalette dividerPalette = divider_->palette();
    dividerPalette.setColor(QPalette::Window, line);
    divider_->setPalette(dividerPalette);
    QColor text = Theme::foreground().resolved(this);
    for (QWidget* widget : {static_cast<QWidget*>(field_), static_cast<QWidget*>(noMatches_)}) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Text, text);
        // The line edit draws with Text and the label with WindowText; the label is dimmed to
        // alpha 150 of 255. The transparent Base lets the card show through the field.
        palette.setColor(QPalette::WindowText, widget == noMatches_ ? QColor(text.red(), text.green(), text.blue(), 150) : text);
        palette.setColor(QPalette::Base, Qt::transparent);
        widget->setPalette(palette);
    }
    divider_->setVisible(hasResults || noMatches);
    scroll_->setVisible(hasResults);
    noMatches_->setVisible(noMatches);
    placeCard();
}

void SearchPaletteView::placeCard() {
    // A view 600 wide gives a card of 480, one 400 wide gives 400 - 32 = 368, and one narrower
    // than 32 gives 0 instead of a negative width.
    int width = std::min(cardMaxWidth, this->width() - 2 * cardMargin);
    width = std::max(width, 0);
    if (!rows_.empty()) {
        // 12 is the list's upper and lower margin of 6 each, and 2 the spacing between rows; both
        // repeat the values set in the constructor. Three rows of 50 need 12 + 4 + 150 = 166 and
        // no scroll bar; ten need 12 + 18 + 500 = 530, so the list stops at 320 and scrolls. The
        // check for empty rows keeps size() - 1 from wrapping.
        int rowsHeight = 12 + 2 * static_cast<int>(rows_.size() - 1);
        for (ResultRow* row : rows_) {
            row->setMinimumHeight(row->heightForWidth(width - 12));
            rowsHeight += row->minimumHeight();
        }
        scroll_->setFixedHeight(std::min(listMaxHeight, rowsHeight));
        scroll_->setVerticalScrollBarPolicy(rowsHeight > listMaxHeight ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    }
    // Parts may just have been shown, hidden or resized, so the layout is brought up to date
    // before its size hint is read.
    card_->layout()->activate();
    int height = card_->layout()->sizeHint().height();
    card_->setGeometry((this->width() - width) / 2, cardTop, width, height);
    // The shadow is painted by this view, not by the card, and must follow the card's new
    // geometry.
    update();
}

void SearchPaletteView::resizeEvent(QResizeEvent* event) {
    placeCard();
    QWidget::resizeEvent(event);
}

void SearchPaletteView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // With this focus reason the line edit does not select its text, so typing continues an
    // existing query instead of replacing it.
    field_->setFocus(Qt::OtherFocusReason);
}

void SearchPaletteView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.12 * 255)));
    paintShadow(painter, card_->geometry());
}

void SearchPaletteView::mousePressEvent(QMouseEvent*) {
    // Clicks on the card and its rows never arrive here.
    dismiss_();
}

bool SearchPaletteView::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends ShortcutOverride before the key press itself; both must be caught for the palette
    // to get the key.
    if (watched != field_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    bool ours = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down || key->key() == Qt::Key_Return ||
                key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape;
    if (!ours) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // keep window shortcuts from taking these keys
        return true;
    }
    switch (key->key()) {
    case Qt::Key_Up: model_.moveSelection(-1); break;
    case Qt::Key_Down: model_.moveSelection(1); break;
    case Qt::Key_Escape: dismiss_(); break;
    // Return and Enter. Without a selected result the key is still swallowed. No member may be
    // used after choose_ or dismiss_, since these callbacks remove the view.
    default:
        if (auto result = model_.selectedResult()) choose_(*result);
        break;
    }
    return true;
}

}  // namespace inkslate
