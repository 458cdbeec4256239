#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include <QObject>
#include <QUrl>

#include "app/editor/Editor.h"
#include "app/editor/InlineToolbar.h"
#include "platform/Scheduler.h"
#include "sync/SyncHost.h"

class QUndoStack;

namespace inkslate {

class NoteStore;

// Keeps one editor per note that has been shown and is still in the store, loads a note into
// its editor when first needed, and commits what the user types back to the store 0.25 s after
// that note's last change. Drives the inline toolbar from the editors' selections and scrolling,
// opens links on Ctrl-click, and serves the sync engine as its host. Main thread only.
class EditorController : public QObject, public SyncHost {
    Q_OBJECT
public:
    static constexpr double commitDelay = 0.25;

    // The store and scheduler must outlive the controller.
    EditorController(NoteStore& store, Scheduler& scheduler);
    ~EditorController() override;

    // The note's editor, made (and loaded from the store) on first use.
    Editor& editor(const Uuid& id);
    // Gives the note's text view the keyboard focus in window, when both exist.
    void focus(const Uuid& id, QWidget* window);
    // Hides the toolbar and drops the editors of notes the store no longer holds, without
    // committing them.
    void pruneEditors();
    // Re-applies the palette and block styling to every editor.
    void restyleAll();
    void revealMatch(const Uuid& id, std::size_t paragraphIndex, std::u16string_view query);
    // Writes the note's text to the store now.
    void commit(const Uuid& id);

    // Commits every editor whose text changed since it was loaded or last committed, pending
    // commit or not.
    void flushAllEditors() override;
    bool canApplyRemoteChange(const Uuid& id) override;
    void reloadNotes(const std::unordered_set<Uuid>& ids) override;
    // Reads on the pass's worker the coming text of each note whose editor will read it
    // afresh (see NoteTextView::readsAfresh), for reloadNotes to show.
    std::function<void(const ComingText&)> reloadHeadStart() override;

    // The undo history of the editor holding view; null for a view of no editor.
    QUndoStack* undoManagerForTextView(const NoteTextView* view) const;
    // A click on a link: with Ctrl held, a web, FTP or mail address opens. Always handled.
    bool clickedOnLink(const QString& link, Qt::KeyboardModifiers modifiers);

    bool hasPendingCommit(const Uuid& id) const { return pendingCommits_.count(id) > 0; }
    bool hasEditor(const Uuid& id) const { return editors_.count(id) > 0; }
    InlineToolbar& toolbar() { return toolbar_; }
    // Opens an address on the desktop; replaceable for tests.
    std::function<void(const QUrl&)> openUrl;

private:
    void textDidChange(NoteTextView* view);
    const Uuid* noteOf(const NoteTextView* view) const;

    NoteStore& store_;
    Scheduler& scheduler_;
    std::unordered_map<Uuid, Editor> editors_;
    std::unordered_map<Uuid, TaskHandle> pendingCommits_;
    InlineToolbar toolbar_;
    // Lets a pending commit find out that its controller is gone.
    std::shared_ptr<EditorController*> self_;
    // The documents the running pass's head start read, by note; the pass keeps them.
    struct ReadAhead;
    std::weak_ptr<ReadAhead> readAhead_;
};

}  // namespace inkslate
