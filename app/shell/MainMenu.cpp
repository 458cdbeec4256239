// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include "app/shell/MainMenu.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

#include "app/editor/FindBar.h"
#include "app/editor/MenuValidation.h"
#include "app/editor/NoteTextView.h"
#include "app/shell/window/NoteWindowController.h"

namespace inkslate {

namespace {

// Builds one chord: keys(ctrl | shift, Qt::Key_Z) is Ctrl+Shift+Z pressed together, not two
// strokes in a row.
QKeySequence keys(Qt::KeyboardModifiers mods, Qt::Key key) { return QKeySequence(QKeyCombination(mods, key)); }

constexpr auto ctrl = Qt::ControlModifier;
constexpr auto shift = Qt::ShiftModifier;
constexpr auto alt = Qt::AltModifier;

}  // namespace

// The order of the build calls is the order of the submenus. The actions exist once the
// constructor ends, so action() and serveWindow() can be used from then on.
MainMenu::MainMenu(AppMenuActions actions, NoteWindowController& window, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), window_(window), menu_(new QMenu) {
    buildAppMenu();
    buildFileMenu();
    buildEditMenu();
    buildFormatMenu();
    buildWindowMenu();
    buildHelpMenu();
    connect(menu_, &QMenu::aboutToShow, this, &MainMenu::validate);
    // Shortcuts stay live once the menu is gone: each command checks its own target.
    connect(menu_, &QMenu::aboutToHide, this, &MainMenu::enableAll);
}

// Qt ignores the shortcut of a disabled action. If the menu opened while the note window was
// inactive, Close Tab was disabled, and Ctrl+W would stay dead without this. Only actions with a
// validator are touched, and check marks keep their last state.
void MainMenu::enableAll() {
    for (auto& [action, check] : validators_) action->setEnabled(true);
}

// menu_ was created without a parent, so nothing else deletes it. The submenus and their actions
// are its children and go with it.
MainMenu::~MainMenu() { delete menu_; }

// A submenu validates again as it opens, so its items reflect the focus at that moment and not
// only when the top menu appeared.
QMenu* MainMenu::addMenu(const QString& title) {
    QMenu* menu = menu_->addMenu(title);
    connect(menu, &QMenu::aboutToShow, this, &MainMenu::validate);
    return menu;
}

// Creates an item, wires its command and records it for lookup by title. An empty `run` is allowed
// and makes the item do nothing.
QAction* MainMenu::add(QMenu* menu, const QString& title, const QKeySequence& shortcut, std::function<void()> run) {
    QAction* action = menu->addAction(title);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        if (run) run();
    });
    // A shortcut needs a visible widget that carries the action, and a closed menu is not one, so
    // the note window's panel carries it. Items without a shortcut need no carrier.
    if (!shortcut.isEmpty()) window_.panel().addAction(action);
    // try_emplace keeps the first action if a title is added twice.
    byTitle_.try_emplace(title, action);
    return action;
}

QAction* MainMenu::addForApplication(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                                     std::function<void()> run) {
    QAction* action = add(menu, title, shortcut, std::move(run));
    // An action's shortcut answers only while a widget it belongs to is visible: the note
    // window may be hidden while Settings has the focus, so each served window carries them too.
    action->setShortcutContext(Qt::ApplicationShortcut);
    applicationActions_.push_back(action);
    return action;
}

// Call this once for each further window that should answer these shortcuts. The windows share the
// same QAction objects, so enabled and checked states agree among them.
void MainMenu::serveWindow(QWidget& window) {
    for (QAction* action : applicationActions_) window.addAction(action);
}

QAction* MainMenu::action(const QString& title) const {
    auto found = byTitle_.find(title);
    return found == byTitle_.end() ? nullptr : found->second;
}

NoteTextView* MainMenu::focusedTextView() const {
    // The note window's own focus, which stays while a menu popup holds the keyboard or the
    // window is not the active one (the tray's menu).
    if (!window_.panel().isVisible()) return nullptr;
    // Null when nothing has the focus or when the focus is in a widget of another type, such as a
    // line edit; callers take null to mean "no editor".
    return qobject_cast<NoteTextView*>(window_.panel().focusWidget());
}

// Stricter than focusedTextView(), which also accepts a visible window that is not active.
bool MainMenu::windowIsActive() const { return window_.panel().isVisible() && window_.panel().isActiveWindow(); }

// Runs the checks of the whole menu whichever submenu opens, so a validator should be cheap and
// must not rely on its own submenu being shown.
void MainMenu::validate() {
    for (auto& [action, check] : validators_) check(action);
}

void MainMenu::buildAppMenu() {
    QMenu* menu = addMenu("Inkslate");
    add(menu, "About Inkslate", {}, actions_.about);
    QAction* updates = add(menu, QStringLiteral("Check for Updates\u2026"), {}, actions_.checkForUpdates);
    // A missing callback counts as "cannot check", which leaves the item disabled.
    validators_.emplace_back(updates, [this](QAction* a) {
        a->setEnabled(actions_.canCheckForUpdates && actions_.canCheckForUpdates());
    });
    menu->addSeparator();
    // The items added for the application also answer while another served window has the focus;
    // the others need the note window to be active.
    addForApplication(menu, QStringLiteral("Settings\u2026"), keys(ctrl, Qt::Key_Comma), actions_.showSettings);
    menu->addSeparator();
    addForApplication(menu, "New Tab", keys(ctrl, Qt::Key_T), actions_.newTab);
    menu->addSeparator();
    addForApplication(menu, "Hide Inkslate", keys(ctrl, Qt::Key_H), actions_.hide);
    menu->addSeparator();
    addForApplication(menu, "Quit Inkslate", keys(ctrl, Qt::Key_Q), actions_.quit);
}

void MainMenu::buildFileMenu() {
    QMenu* menu = addMenu("File");
    // The second "New Tab" shares the first one's shortcut, so only the first carries it.
    QAction* newTab = menu->addAction("New Tab");
    // Made directly on the menu and not through add(), so action("New Tab") finds the one in the
    // application menu.
    newTab->setShortcut(keys(ctrl, Qt::Key_T));
    newTab->setShortcutContext(Qt::WidgetShortcut);  // never fires from the keyboard
    connect(newTab, &QAction::triggered, this, [this] {
        if (actions_.newTab) actions_.newTab();
    });
    // Its window scope matters: auxiliary windows bind Ctrl+W to closing themselves, and an
    // application-wide shortcut here would clash with that.
    QAction* close = add(menu, "Close Tab", keys(ctrl, Qt::Key_W), [this] { window_.closeTab(); });
    menu->addSeparator();
    QAction* search = add(menu, QStringLiteral("Search Notes\u2026"), keys(ctrl, Qt::Key_P), [this] { window_.showSearch(); });
    for (QAction* a : {close, search})
        validators_.emplace_back(a, [this](QAction* item) { item->setEnabled(windowIsActive()); });
}

void MainMenu::buildEditMenu() {
    QMenu* menu = addMenu("Edit");
    // Wraps an editor command so that the view is looked up when the command runs, not when the
    // menu is built. The focus may have moved by then, and with no focused editor the command does
    // nothing.
    auto onView = [this](std::function<void(NoteTextView&)> body) {
        return [this, body = std::move(body)] {
            if (NoteTextView* view = focusedTextView()) body(*view);
        };
    };
    QAction* undo = add(menu, "Undo", keys(ctrl, Qt::Key_Z), onView([](NoteTextView& v) { v.undoStack().undo(); }));
    QAction* redo =
        add(menu, "Redo", keys(ctrl | shift, Qt::Key_Z), onView([](NoteTextView& v) { v.undoStack().redo(); }));
    menu->addSeparator();
    QAction* cut = add(menu, "Cut", keys(ctrl, Qt::Key_X), onView([](NoteTextView& v) { v.cut(); }));
    QAction* copy = add(menu, "Copy", keys(ctrl, Qt::Key_C), onView([](NoteTextView& v) { v.copy(); }));
    QAction* paste = add(menu, "Paste", keys(ctrl, Qt::Key_V), onView([](NoteTextView& v) { v.paste(); }));
    QAction* plain = add(menu, "Paste and Match Style", keys(ctrl | shift, Qt::Key_V),
                         onView([](NoteTextView& v) { v.pasteAsPlainText(); }));
    // Ctrl+Shift+V is the desktop's own; Ctrl+Alt+Shift+V answers as well.
    plain->setShortcuts({keys(ctrl | shift, Qt::Key_V), keys(ctrl | alt | shift, Qt::Key_V)});
    QAction* all = add(menu, "Select All", keys(ctrl, Qt::Key_A), onView([](NoteTextView& v) { v.selectAll(); }));
    menu->addSeparator();
    QMenu* find = menu->addMenu("Find");
    connect(find, &QMenu::aboutToShow, this, &MainMenu::validate);
    QAction* findItem = add(find, QStringLiteral("Find\u2026"), keys(ctrl, Qt::Key_F), onView([](NoteTextView& v) { v.findBar().open(); }));
    // Opens the bar before searching, so the shortcut also works while the bar is closed.
    QAction* next = add(find, "Find Next", keys(ctrl, Qt::Key_G), onView([](NoteTextView& v) {
        v.findBar().open();
        v.findBar().findNext();
    }));
    QAction* previous = add(find, "Find Previous", keys(ctrl | shift, Qt::Key_G), onView([](NoteTextView& v) {
        v.findBar().open();
        v.findBar().findPrevious();
    }));
    // Only fills the search field and does not open the bar; with nothing selected the field
    // becomes empty.
    QAction* useSelection = add(find, "Use Selection for Find", keys(ctrl, Qt::Key_E), onView([](NoteTextView& v) {
        v.findBar().field()->setText(v.textCursor().selectedText());
    }));
    // Having an editor in focus is the whole test: Undo stays enabled even when its stack has
    // nothing to undo.
    for (QAction* a : {undo, redo, cut, copy, paste, all, findItem, next, previous, useSelection})
        validators_.emplace_back(a, [this](QAction* item) { item->setEnabled(focusedTextView() != nullptr); });
    // This item asks the editor's own validation as well. The null test must come first because
    // the view is dereferenced after it.
    validators_.emplace_back(plain, [this](QAction* item) {
        NoteTextView* view = focusedTextView();
        item->setEnabled(view && validateMenuItem(*view, EditorCommand::pasteAsPlainText).enabled);
    });
}

void MainMenu::buildFormatMenu() {
    QMenu* menu = addMenu("Format");
    // Adds a format item together with its validator. `command` and `tag` only decide how the item
    // looks, while `body` does the work, so the two must name the same operation. The tag is the
    // heading level for headings and 0 for the other items.
    auto item = [this, menu](const QString& title, QKeySequence shortcut, EditorCommand command, int tag,
                             std::function<void(NoteTextView&)> body) {
        QAction* a = add(menu, title, shortcut, [this, body = std::move(body)] {
            if (NoteTextView* view = focusedTextView()) body(*view);
        });
        validators_.emplace_back(a, [this, command, tag](QAction* action) {
            NoteTextView* view = focusedTextView();
            // Without a focused editor the item is disabled and carries no check mark.
            MenuItemState state = view ? validateMenuItem(*view, command, tag) : MenuItemState{false, std::nullopt};
            action->setEnabled(state.enabled);
            // An absent `checked` means the command has no on or off state, so the item stops
            // being checkable. Qt flips the mark of a checkable item by itself when it is
            // triggered; the next validation puts back the state of the text.
            action->setCheckable(state.checked.has_value());
            if (state.checked) action->setChecked(*state.checked);
        });
    };
    using C = EditorCommand;
    item("Bold", keys(ctrl, Qt::Key_B), C::toggleBoldStyle, 0, [](NoteTextView& v) { v.toggleBoldStyle(); });
    item("Italic", keys(ctrl, Qt::Key_I), C::toggleItalicStyle, 0, [](NoteTextView& v) { v.toggleItalicStyle(); });
    item("Underline", keys(ctrl, Qt::Key_U), C::toggleUnderlineStyle, 0, [](NoteTextView& v) { v.toggleUnderlineStyle(); });
    item("Strikethrough", keys(ctrl | shift, Qt::Key_X), C::toggleStrikethroughStyle, 0,
         [](NoteTextView& v) { v.toggleStrikethroughStyle(); });
    item("Code", keys(ctrl | shift, Qt::Key_K), C::toggleCodeStyle, 0, [](NoteTextView& v) { v.toggleCodeStyle(); });
    item("Highlight", keys(ctrl | shift, Qt::Key_H), C::toggleHighlightStyle, 0,
         [](NoteTextView& v) { v.toggleHighlightStyle(); });
    menu->addSeparator();
    item("Plain Text", keys(ctrl | alt, Qt::Key_0), C::setPlainText, 0, [](NoteTextView& v) { v.setPlainText(); });
    // Digit key codes are consecutive, so level 3 gives Qt::Key_0 + 3, which is Qt::Key_3, and the
    // shortcut Ctrl+Alt+3. The level is captured by value because the command runs long after the
    // loop has ended.
    for (int level = 1; level <= 6; ++level)
        item(QStringLiteral("Heading %1").arg(level), keys(ctrl | alt, Qt::Key(Qt::Key_0 + level)), C::setHeading, level,
             [level](NoteTextView& v) { v.setHeading(level); });
    menu->addSeparator();
    item("Bulleted List", keys(ctrl | shift, Qt::Key_8), C::toggleBulletList, 0, [](NoteTextView& v) { v.toggleBulletList(); });
    item("Numbered List", keys(ctrl | shift, Qt::Key_7), C::toggleOrderedList, 0, [](NoteTextView& v) { v.toggleOrderedList(); });
    item("Checklist", keys(ctrl | shift, Qt::Key_9), C::toggleChecklist, 0, [](NoteTextView& v) { v.toggleChecklist(); });
    item("Quote", keys(ctrl | shift, Qt::Key_Apostrophe), C::toggleQuote, 0, [](NoteTextView& v) { v.toggleQuote(); });
    item("Code Block", keys(ctrl | alt, Qt::Key_C), C::toggleCodeBlock, 0, [](NoteTextView& v) { v.toggleCodeBlock(); });
    // Inserting a rule has no on or off state to show, so it goes through add() with a plain focus
    // check instead of the helper above.
    QAction* rule = add(menu, "Horizontal Rule", keys(ctrl | shift, Qt::Key_Minus), [this] {
        if (NoteTextView* view = focusedTextView()) view->insertHorizontalRule();
    });
    validators_.emplace_back(rule, [this](QAction* a) { a->setEnabled(focusedTextView() != nullptr); });
}

void MainMenu::buildWindowMenu() {
    QMenu* menu = addMenu("Window");
    add(menu, "Minimize", keys(ctrl, Qt::Key_M), [this] { window_.panel().showMinimized(); });
    QAction* onTop = addForApplication(menu, "Float on Top", keys(ctrl | alt, Qt::Key_F), actions_.toggleAlwaysOnTop);
    // Qt toggles the mark on each trigger, but the real setting lives behind actions_. The
    // validator reads it back whenever a menu opens, so a change made elsewhere shows up too. A
    // missing callback shows as unchecked.
    onTop->setCheckable(true);
    validators_.emplace_back(onTop, [this](QAction* a) {
        a->setChecked(actions_.isAlwaysOnTop && actions_.isAlwaysOnTop());
    });
    menu->addSeparator();
    QAction* next = add(menu, "Show Next Tab", keys(ctrl, Qt::Key_Tab), [this] { window_.selectNextTab(); });
    QAction* previous =
        add(menu, "Show Previous Tab", keys(ctrl | shift, Qt::Key_Tab), [this] { window_.selectPreviousTab(); });
    // Shown as Ctrl+Shift+Tab; X delivers that chord as Shift+Backtab, which must match too.
    previous->setShortcuts({keys(ctrl | shift, Qt::Key_Tab), keys(ctrl | shift, Qt::Key_Backtab)});
    // Tab switching is greyed out unless the note window is active, as when the menu is opened
    // from the tray; enableAll() lifts this once the menu hides.
    for (QAction* a : {next, previous})
        validators_.emplace_back(a, [this](QAction* item) { item->setEnabled(windowIsActive()); });
    menu->addSeparator();
    // With no shortcut this action is not attached to the panel, so it is reached through the menu
    // or action("Inkslate").
    add(menu, "Inkslate", {}, actions_.showWindow);
}

void MainMenu::buildHelpMenu() {
    // These items have no validator, so they stay enabled; one whose callback is unset does
    // nothing when chosen.
    QMenu* menu = addMenu("Help");
    add(menu, "Report a Bug", {}, actions_.reportBug);
    add(menu, "Request a Feature", {}, actions_.requestFeature);
    add(menu, "What's New", {}, actions_.showWhatsNew);
}

}  // namespace inkslate
