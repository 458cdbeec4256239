#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "app/editor/EditorController.h"
#include "app/shell/window/NotePanel.h"
#include "core/search/SearchResult.h"

class QMouseEvent;
class QStackedLayout;

namespace inkslate {

class AppSettings;
class NoteStore;
class SearchModel;
class SearchPaletteView;
class Subscription;
class TabBarView;

// Controls the one note window: a tab bar over the current note's editor and, on demand, the
// search palette over both. Summoned by the hot key it floats above other windows; shown from
// a menu it floats only with "Float on Top". Hiding it commits every edit and writes the notes.
// Its key commands switch, create and pick tabs. Main thread only.
class NoteWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* frameKey = "InkslateMainWindow";

    // store, settings and scheduler must outlive the controller.
    NoteWindowController(NoteStore& store, AppSettings& settings, Scheduler& scheduler, QObject* parent = nullptr);
    ~NoteWindowController() override;

    NoteStore& store() const { return store_; }
    EditorController& editors() { return *editors_; }
    NotePanel& panel() { return *panel_; }
    TabBarView& tabBar() { return *tabBar_; }

    // The hot key: hides the window when it is shown, active and on the current desktop,
    // otherwise summons it. timestamp is the key's X server time.
    void toggle(std::uint32_t timestamp = 0);
    void show(bool summoned, std::uint32_t timestamp = 0);
    void hide();
    // Keeps the window above others while summoned or while "Float on Top" is on.
    void applyWindowLevel();
    bool isSummoned() const { return isSummoned_; }
    bool isFloating() const { return isFloating_; }
    // Re-colours the window and every editor with the current palette.
    void applyPalette();

    // Installs and focuses the current note's editor when the current note changed.
    void showCurrentNote();
    const std::optional<Uuid>& displayedNoteID() const { return displayedNoteID_; }
    // Commits and closes the note; closing the only note hides the window.
    void closeNote(const Uuid& id);
    void closeTab();
    void newTab();
    void selectNextTab();
    void selectPreviousTab();

    // Opens the search palette, or closes it when it is open.
    void showSearch();
    void hideSearch();
    void chooseSearchResult(const SearchResult& result);
    SearchPaletteView* searchPalette() const;
    SearchModel* searchModel() const { return searchModel_.get(); }

    // The window's key commands; answers whether the key was taken.
    bool handleKeyDown(const QKeyEvent& event);

    // Told whether the window is now visible on screen, on every change.
    std::function<void(bool)> onVisibilityChange;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildContent();
    void restoreFrame();
    void saveFrame();
    void reportVisibility();
    // The window edges a point lies on, for resizing the frameless window.
    Qt::Edges resizeEdgesAt(QPoint inPanel) const;
    bool handleResizeGrip(QWidget* widget, QMouseEvent* mouse);

    NoteStore& store_;
    AppSettings& settings_;
    std::unique_ptr<EditorController> editors_;
    std::unique_ptr<NotePanel> panel_;
    TabBarView* tabBar_ = nullptr;
    QWidget* editorContainer_ = nullptr;
    QStackedLayout* editorStack_ = nullptr;
    std::optional<Uuid> displayedNoteID_;
    std::unique_ptr<SearchModel> searchModel_;
    QPointer<SearchPaletteView> searchHost_;
    bool isSummoned_ = false;
    bool isFloating_ = false;
    bool applyingPalette_ = false;
    bool reportedVisibility_ = false;  // created hidden
    QTimer frameSaveTimer_;
    std::unique_ptr<Subscription> currentChanged_;
    std::unique_ptr<Subscription> notesChanged_;
};

}  // namespace inkslate
