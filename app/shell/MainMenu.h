#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QObject>

class QAction;
class QMenu;
class QWidget;

namespace inkslate {

class NoteTextView;
class NoteWindowController;

// What the application's own menu items do; the delegate implements them.
struct AppMenuActions {
    std::function<void()> checkForUpdates;
    std::function<bool()> canCheckForUpdates;
    std::function<void()> showSettings;
    std::function<void()> newTab;
    std::function<void()> hide;
    std::function<void()> quit;
    std::function<void()> toggleAlwaysOnTop;
    std::function<bool()> isAlwaysOnTop;
    std::function<void()> showWindow;
    std::function<void()> reportBug;
    std::function<void()> requestFeature;
    std::function<void()> showWhatsNew;
    std::function<void()> about;
};

// The application's commands as one set of actions. There is no menu bar: the same menu is the
// tray icon's menu and the context menu of the tab bar's empty area. The application's own
// shortcuts (Settings, New Tab, Hide, Quit, Float on Top) work in every window of the
// application that is handed to serveWindow, the note window included; the others work in the
// note window: editing and formatting commands act on its focused note text view, tab commands
// on the note window while it is the active window.
class MainMenu : public QObject {
    Q_OBJECT
public:
    MainMenu(AppMenuActions actions, NoteWindowController& window, QObject* parent = nullptr);
    ~MainMenu() override;

    QMenu& menu() { return *menu_; }
    // The action titled title (the first one, for "New Tab"); null when there is none.
    QAction* action(const QString& title) const;
    // Brings enabling and check marks up to date, as before the menu opens.
    void validate();
    // Enables every item again after the menu closed.
    void enableAll();
    // Makes the application's own shortcuts work while window (Settings, What's New) is active.
    void serveWindow(QWidget& window);

private:
    QMenu* addMenu(const QString& title);
    // An item whose shortcut works in the note window.
    QAction* add(QMenu* menu, const QString& title, const QKeySequence& shortcut, std::function<void()> run);
    // An item whose shortcut works in every served window.
    QAction* addForApplication(QMenu* menu, const QString& title, const QKeySequence& shortcut,
                               std::function<void()> run);
    void buildAppMenu();
    void buildFileMenu();
    void buildEditMenu();
    void buildFormatMenu();
    void buildWindowMenu();
    void buildHelpMenu();
    NoteTextView* focusedTextView() const;
    bool windowIsActive() const;

    AppMenuActions actions_;
    NoteWindowController& window_;
    QMenu* menu_;
    std::map<QString, QAction*> byTitle_;
    std::vector<QAction*> applicationActions_;
    // Items with a condition for being enabled (or checked).
    std::vector<std::pair<QAction*, std::function<void(QAction*)>>> validators_;
};

}  // namespace inkslate
