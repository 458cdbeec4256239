// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include "app/shell/window/NoteWindowController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/shell/settings/AppSettings.h"
#include "app/shell/palette/SearchModel.h"
#include "app/shell/palette/SearchPaletteView.h"
#include "app/shell/window/TabBarView.h"
#include "app/shell/window/TabKeyCommand.h"
#include "app/shell/system/X11Desktop.h"
#include "app/theme/Theme.h"
#include "core/notes/NoteStore.h"
#include "platform/UserDefaults.h"

namespace inkslate {

namespace {

constexpr int defaultWidth = 500;
constexpr int defaultHeight = 550;

}  // namespace

NoteWindowController::NoteWindowController(NoteStore& store, AppSettings& settings, Scheduler& scheduler,
                                           QObject* parent)
    : QObject(parent), store_(store), settings_(settings) {
    // The editors come first, since showCurrentNote and applyPalette below use them.
    editors_ = std::make_unique<EditorController>(store_, scheduler);
    panel_ = std::make_unique<NotePanel>();
    // Closing the window means hiding it, with the same flushing and frame saving.
    panel_->onCloseRequest = [this] { hide(); };
    buildContent();
    restoreFrame();
    frameSaveTimer_.setSingleShot(true);
    // Each move or resize restarts the timer, so a drag is saved once, half a second after it
    // comes to rest.
    frameSaveTimer_.setInterval(500);
    connect(&frameSaveTimer_, &QTimer::timeout, this, [this] { saveFrame(); });
    panel_->installEventFilter(this);
    connect(panel_.get(), &NotePanel::exposureChanged, this, [this] { reportVisibility(); });

    // Both signals lead to showCurrentNote, which returns at once when the displayed note is still
    // the current one.
    currentChanged_ = std::make_unique<Subscription>(store_.currentIDChanged.connect([this] { showCurrentNote(); }));
    notesChanged_ = std::make_unique<Subscription>(store_.notesChanged.connect([this] { showCurrentNote(); }));
    showCurrentNote();
    applyWindowLevel();
    applyPalette();
    // Installed on the application because presses, moves and keys go to the child widgets, not to
    // the panel.
    qApp->installEventFilter(this);
}

NoteWindowController::~NoteWindowController() {
    qApp->removeEventFilter(this);
    // The palette works with searchModel_ and calls back into this object, so it goes before the
    // members do.
    if (searchHost_) delete searchHost_.data();
}

SearchPaletteView* NoteWindowController::searchPalette() const { return searchHost_.data(); }

void NoteWindowController::buildContent() {
    auto* column = new QVBoxLayout(panel_.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The tab bar closes through closeNote as well, so the note's typing is committed first.
    tabBar_ = new TabBarView(store_, [this](const Uuid& id) { closeNote(id); });
    column->addWidget(tabBar_);
    editorContainer_ = new QWidget;
    editorStack_ = new QStackedLayout(editorContainer_);
    column->addWidget(editorContainer_, 1);
}

void NoteWindowController::restoreFrame() {
    auto frame = settings_.defaults().value(frameKey);
    auto number = [&](const char* key) -> std::optional<int> {
        // A value with a fraction or of another type counts as missing, and one missing number
        // discards the whole frame.
        if (!frame.is_object() || !frame.contains(key) || !frame[key].is_number_integer()) return std::nullopt;
        return frame[key].get<int>();
    };
    auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
    // 200 is the panel's minimum size. The upper bound keeps a damaged setting from producing an
    // absurd window.
    if (x && y && width && height && *width >= 200 && *height >= 200 && *width < 100000 && *height < 100000) {
        panel_->setGeometry(*x, *y, *width, *height);
        return;
    }
    panel_->resize(defaultWidth, defaultHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        // Half the default size back from the centre: in a 1920 by 1080 area the centre is (959,
        // 539) and the corner lands at (709, 264).
        panel_->move(area.center() - QPoint(defaultWidth / 2, defaultHeight / 2));
    }
}

void NoteWindowController::saveFrame() {
    QRect frame = panel_->geometry();
    (void)settings_.defaults().set(frameKey, nlohmann::json{{"x", frame.x()},
                                                            {"y", frame.y()},
                                                            {"width", frame.width()},
                                                            {"height", frame.height()}});
}

void NoteWindowController::applyWindowLevel() {
    // A summoned window floats whatever the setting says, until it is hidden.
    bool floating = isSummoned_ || settings_.isAlwaysOnTop();
    if (floating == isFloating_) return;
    isFloating_ = floating;
    // A hidden window has only its level recorded here; show sends the request once the window is
    // mapped.
    if (panel_->isVisible()) X11Desktop::setKeptAbove(panel_.get(), floating);
}

void NoteWindowController::applyPalette() {
    // setPalette raises a PaletteChange on the panel, which eventFilter answers by calling this
    // again; the flag stops the recursion.
    if (applyingPalette_) return;
    applyingPalette_ = true;
    // Only the background is the window's own; every other role keeps following the desktop.
    QPalette palette;
    palette.setColor(QPalette::Window, Theme::background().resolved(panel_.get()));
    panel_->setPalette(palette);
    panel_->setAutoFillBackground(true);
    // The editors are restyled too, as the theme may resolve to other colours now.
    editors_->restyleAll();
    panel_->update();
    applyingPalette_ = false;
}

void NoteWindowController::toggle(std::uint32_t timestamp) {
    // The X server's focus decides where there is one: Qt can miss a focus change that happens
    // while the hot key's grab is held, and would then summon the window again instead of hiding it.
    bool active = X11Desktop::hasInputFocus(panel_.get()).value_or(panel_->isActiveWindow());
    // All three must hold to hide it: a window that is covered, unfocused or on another desktop is
    // brought forward instead.
    if (panel_->isVisible() && active && X11Desktop::isOnCurrentDesktop(panel_.get()))
        hide();
    else
        show(true, timestamp);
}

void NoteWindowController::show(bool summoned, std::uint32_t timestamp) {
    // A plain show leaves a visible window's summoned state alone, so it does not stop floating
    // while in use.
    if (summoned)
        isSummoned_ = true;
    else if (!panel_->isVisible())
        isSummoned_ = false;
    applyWindowLevel();
    // A window on another desktop comes to this one: unmapped and mapped again.
    if (summoned && panel_->isVisible() && !X11Desktop::isOnCurrentDesktop(panel_.get())) panel_->QWidget::hide();
    // Read after the possible hide above: a window brought over from another desktop counts as
    // newly mapped and gets the hint again.
    bool wasVisible = panel_->isVisible();
    panel_->QWidget::show();
    // The hint is set on the mapped window: the window manager reads it from there.
    if (!wasVisible && isFloating_) X11Desktop::setKeptAbove(panel_.get(), true);
    panel_->raise();
    panel_->activateWindow();
    // Qt's activation carries no time of the hot key; this request does, so the window manager can
    // see it as the user's own action.
    X11Desktop::activate(panel_.get(), timestamp);
    editors_->focus(store_.currentID(), panel_.get());
}

void NoteWindowController::hide() {
    // Editors before the store, so that text they still hold is in what the store flushes.
    editors_->flushAllEditors();
    store_.flush();
    // Must come before the window is hidden; a window that was hidden already has no new frame to
    // save.
    if (panel_->isVisible()) saveFrame();
    panel_->QWidget::hide();
    isSummoned_ = false;
    // The window is unmapped by now, so this just records the level for the next show.
    applyWindowLevel();
}

void NoteWindowController::reportVisibility() {
    bool visible = panel_->isExposed();
    // exposureChanged can fire several times without a real change; the callback hears only of
    // differences.
    if (reportedVisibility_ == visible) return;
    reportedVisibility_ = visible;
    if (onVisibilityChange) onVisibilityChange(visible);
}

void NoteWindowController::showCurrentNote() {
    Uuid current = store_.currentID();
    if (displayedNoteID_ == current) return;
    // Set before the work below, so that a nested call for the same note returns early.
    displayedNoteID_ = current;
    editors_->pruneEditors();
    Editor& editor = editors_->editor(current);
    NoteTextView* view = editor.textView;
    if (!view) return;
    // An editor's view joins the stack the first time its note is shown and is reused after that.
    if (editorStack_->indexOf(view) < 0) editorStack_->addWidget(view);
    editorStack_->setCurrentWidget(view);
    editors_->focus(current, panel_.get());
}

void NoteWindowController::closeNote(const Uuid& id) {
    // The editor's text has to reach the note before the store closes it.
    editors_->commit(id);
    // Counted before the close, when 1 still means that the note being closed is the only one.
    // Closing it hides the window too.
    std::size_t count = store_.notes().size();
    store_.close(id);
    if (count == 1) hide();
}

void NoteWindowController::closeTab() { closeNote(store_.currentID()); }
void NoteWindowController::newTab() { store_.createNote(); }
void NoteWindowController::selectNextTab() { store_.selectAdjacent(1); }
void NoteWindowController::selectPreviousTab() { store_.selectAdjacent(-1); }

void NoteWindowController::showSearch() {
    // Asking for the search while it is open closes it.
    if (searchHost_) {
        hideSearch();
        return;
    }
    if (panel_->isVisible())
        panel_->activateWindow();
    else
        show(false);
    // Lets the search find what was typed a moment ago.
    editors_->flushAllEditors();
    if (!searchModel_) searchModel_ = std::make_unique<SearchModel>(store_);
    // The model is created once and kept, so the previous search has to be cleared out of it.
    searchModel_->setQuery(QString());
    searchModel_->setResults({});
    searchModel_->setSelectedIndex(0);
    auto* palette = new SearchPaletteView(
        *searchModel_, [this](const SearchResult& result) { chooseSearchResult(result); }, [this] { hideSearch(); },
        panel_.get());
    palette->setGeometry(panel_->rect());
    palette->raise();
    palette->show();
    searchHost_ = palette;
}

void NoteWindowController::hideSearch() {
    if (searchHost_) {
        searchHost_->hide();
        // Deleted later because the palette's own callbacks lead here, and it must outlive the
        // call. Clearing searchHost_ right away lets a new palette open at once.
        searchHost_->deleteLater();
        searchHost_ = nullptr;
    }
    editors_->focus(store_.currentID(), panel_.get());
}

void NoteWindowController::chooseSearchResult(const SearchResult& result) {
    SearchResult chosen = result;  // the palette holding result goes away
    // Taken now, for marking the match after the palette is gone.
    QString query = searchModel_ ? searchModel_->query() : QString();
    hideSearch();
    store_.select(chosen.noteID);
    // Does nothing if selecting has already switched the view; otherwise the editor must be in
    // place before the match is revealed.
    showCurrentNote();
    editors_->focus(chosen.noteID, panel_.get());
    // A negative index stands for a result without a paragraph to scroll to.
    if (chosen.paragraphIndex >= 0)
        editors_->revealMatch(chosen.noteID, static_cast<std::size_t>(chosen.paragraphIndex), query.toStdU16String());
}

bool NoteWindowController::handleKeyDown(const QKeyEvent& event) {
    auto command = TabKeyCommand::of(event);
    if (!command) return false;
    switch (command->kind) {
    case TabKeyCommand::Kind::nextTab: store_.selectAdjacent(1); break;
    case TabKeyCommand::Kind::previousTab: store_.selectAdjacent(-1); break;
    case TabKeyCommand::Kind::newNote: store_.createNote(); break;
    // Tab numbers start at 1 and the store's positions at 0: number 3 selects position 2.
    case TabKeyCommand::Kind::tabNumber: store_.select(std::ptrdiff_t{command->number - 1}); break;
    case TabKeyCommand::Kind::lastTab:
        // With four notes this is position 3.
        store_.select(static_cast<std::ptrdiff_t>(store_.notes().size()) - 1);
        break;
    }
    return true;
}

Qt::Edges NoteWindowController::resizeEdgesAt(QPoint inPanel) const {
    constexpr int grip = 5;
    // In a panel 500 wide, x from 0 to 4 is the left edge and 495 to 499 the right. Near a corner
    // two edges combine: (2, 3) gives left and top.
    Qt::Edges edges;
    if (inPanel.x() < grip) edges |= Qt::LeftEdge;
    if (inPanel.x() >= panel_->width() - grip) edges |= Qt::RightEdge;
    if (inPanel.y() < grip) edges |= Qt::TopEdge;
    if (inPanel.y() >= panel_->height() - grip) edges |= Qt::BottomEdge;
    return edges;
}

bool NoteWindowController::handleResizeGrip(QWidget* widget, QMouseEvent* mouse) {
    // The window has no frame: its outermost pixels resize it, whatever widget lies there.
    Qt::Edges edges = resizeEdgesAt(panel_->mapFromGlobal(mouse->globalPosition().toPoint()));
    // Moving without a button only updates the cursor. It returns false so that the widget below
    // still gets the event.
    if (mouse->type() == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
        static const std::pair<Qt::Edges, Qt::CursorShape> shapes[] = {
            {Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor},  {Qt::RightEdge | Qt::BottomEdge, Qt::SizeFDiagCursor},
            {Qt::RightEdge | Qt::TopEdge, Qt::SizeBDiagCursor}, {Qt::LeftEdge | Qt::BottomEdge, Qt::SizeBDiagCursor},
            {Qt::LeftEdge, Qt::SizeHorCursor},                  {Qt::RightEdge, Qt::SizeHorCursor},
            {Qt::TopEdge, Qt::SizeVerCursor},                   {Qt::BottomEdge, Qt::SizeVerCursor},
        };
        std::optional<Qt::CursorShape> shape;
        // The edges must match exactly, so a corner does not pick up the shape of one of its
        // sides. Outside the grip nothing matches and the cursor is reset.
        for (auto [e, s] : shapes)
            if (edges == e) shape = s;
        if (shape)
            panel_->setCursor(*shape);
        else
            panel_->unsetCursor();
        return false;
    }
    if (mouse->type() != QEvent::MouseButtonPress || mouse->button() != Qt::LeftButton || !edges) return false;
    QWindow* handle = widget->window()->windowHandle();
    // Once the window system takes over the resize, the press is consumed; if it declines, the
    // press goes on to the widget.
    return handle && handle->startSystemResize(edges);
}

bool NoteWindowController::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove)) {
        // Qt also passes mouse events through the QWindow, which is no QWidget and so falls
        // through to false.
        auto* widget = qobject_cast<QWidget*>(watched);
        // The grips rest while the search palette is open, as do widgets of other windows.
        if (widget && widget->window() == panel_.get() && !searchHost_)
            return handleResizeGrip(widget, static_cast<QMouseEvent*>(event));
        return false;
    }
    if (watched == panel_.get()) {
        // The desktop switched between light and dark: the background resolves anew.
        if (event->type() == QEvent::PaletteChange) applyPalette();
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
            // The palette lies over the panel outside its layout, so it has to be resized by hand.
            if (searchHost_ && event->type() == QEvent::Resize) searchHost_->setGeometry(panel_->rect());
            if (panel_->isVisible()) frameSaveTimer_.start();
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sees keys for the whole application; those of other windows must stay theirs.
    if (!widget || widget->window() != panel_.get()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys that are no tab command go on to the editor untouched.
    if (!TabKeyCommand::of(*key)) return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Ours before any shortcut; the key press that follows runs it.
        event->accept();
        return true;
    }
    return handleKeyDown(*key);
}

}  // namespace inkslate
