/*
 * Keeps text views and the note store in step: editor() builds a view from the stored markdown and
 * connects its signals, an edit restarts the note's timer in pendingCommits_, and commit() writes
 * the text back through the store. editors_ and pendingCommits_ are both keyed by note id, and
 * noteOf() leads from a view back to its id. For a sync pass, reloadHeadStart() returns a function
 * that builds documents ahead into a shared ReadAhead, and reloadNotes() takes them out. The
 * controller holds that ReadAhead weakly, so once the function is gone a reload simply gets no
 * prepared document.
 */
#include "app/editor/EditorController.h"
#include "app/editor/MainThread.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <QDesktopServices>
#include <QScrollBar>
#include <QWidget>

#include "app/editor/BlockStyler.h"
#include "app/editor/NoteTextView.h"
#include "app/editor/PreparedDocument.h"
#include "core/notes/NoteStore.h"
#include "platform/Check.h"

namespace inkslate {
namespace {

// Only addresses the editor itself links are opened: a note, a paste or a synced text could
// otherwise hand file:, smb: or a desktop handler's scheme to the desktop.
bool isOpenableScheme(const QString& scheme) {
    // Compares exactly, so the caller has to pass the scheme in lower case.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp") ||
           scheme == QLatin1String("mailto");
}

}  // namespace

EditorController::EditorController(NoteStore& store, Scheduler& scheduler)
    : openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      store_(store),
      scheduler_(scheduler),
      toolbar_(scheduler),
      self_(std::make_shared<EditorController*>(this)) {}

// Pending commits are cancelled here, not run, so edits still waiting reach the store only if
// flushAllEditors() was called before. A view already destroyed by whoever showed it has left its
// QPointer null, and deleting null does nothing.
EditorController::~EditorController() {
    for (auto& [id, task] : pendingCommits_) task.cancel();
    for (auto& [id, editor] : editors_) delete editor.textView.data();
}

Editor& EditorController::editor(const Uuid& id) {
    requireEditorMainThread();
    if (auto found = editors_.find(id); found != editors_.end()) {
        if (found->second.textView) return found->second;
        // Whoever showed the view destroyed it: the note gets a fresh one.
        editors_.erase(found);
    }
    auto* view = new NoteTextView(store_.notesDirectory());
    const Note* note = store_.note(id);
    // Loaded before the signals are connected, so filling the view does not schedule a commit. A
    // note the store does not hold gives an empty view.
    view->load(note ? std::string_view(note->markdown) : std::string_view());
    connect(view, &NoteTextView::textDidChange, this, [this, view] { textDidChange(view); });
    connect(view, &QTextEdit::cursorPositionChanged, this, [this, view] { toolbar_.update(view); });
    connect(view, &QTextEdit::selectionChanged, this, [this, view] { toolbar_.update(view); });
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { toolbar_.hide(); });
    connect(view, &NoteTextView::linkClicked, this,
            [this](const QString& link, std::size_t, Qt::KeyboardModifiers modifiers) { clickedOnLink(link, modifiers); });
    // The returned reference survives later insertions, because unordered_map leaves its elements
    // in place when it rehashes. It ends when the entry is erased, as in pruneEditors().
    return editors_.emplace(id, Editor{view}).first->second;
}

void EditorController::focus(const Uuid& id, QWidget* window) {
    requireEditorMainThread();
    auto found = editors_.find(id);
    if (found == editors_.end() || !window || !found->second.textView) return;
    found->second.textView->setFocus(Qt::OtherFocusReason);
}

void EditorController::pruneEditors() {
    requireEditorMainThread();
    toolbar_.hide();
    std::unordered_set<Uuid> present;
    for (const Note& note : store_.notes()) present.insert(note.id);
    for (auto it = editors_.begin(); it != editors_.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        // Left in place, the entry would keep hasPendingCommit() true for a removed note until its
        // task ran.
        if (auto pending = pendingCommits_.find(it->first); pending != pendingCommits_.end()) {
            pending->second.cancel();
            pendingCommits_.erase(pending);
        }
        delete it->second.textView.data();
        it = editors_.erase(it);
    }
}

void EditorController::restyleAll() {
    requireEditorMainThread();
    for (auto& [id, editor] : editors_) {
        NoteTextView* view = editor.textView.data();
        if (!view) continue;
        view->applyTheme();
        view->applyTypingAttributes(BlockStyler::typingAttributes(view->currentBlockInfo(), view->typingAttributes()));
        BlockStyler::restyle(view->textStorage(), {0, view->textStorage().length()});
        view->viewport()->update();
    }
}

void EditorController::revealMatch(const Uuid& id, std::size_t paragraphIndex, std::u16string_view query) {
    requireEditorMainThread();
    auto found = editors_.find(id);
    if (found != editors_.end() && found->second.textView) found->second.textView->revealMatch(paragraphIndex, query);
}

// Restarts the note's delay: the earlier task is cancelled and a new one takes its place in the
// map. With changes at 0 s, 0.1 s and 0.3 s, the single commit comes at 0.55 s.
void EditorController::textDidChange(NoteTextView* view) {
    const Uuid* id = noteOf(view);
    if (!id) return;
    // Copied, because id points at a key inside editors_ and the task needs the value long after
    // this call, when the entry may be gone.
    const Uuid note = *id;
    if (auto pending = pendingCommits_.find(note); pending != pendingCommits_.end()) pending->second.cancel();
    std::weak_ptr<EditorController*> weak = self_;
    pendingCommits_[note] = scheduler_.after(commitDelay, [weak, note] {
        auto alive = weak.lock();
        if (!alive) return;
        (*alive)->pendingCommits_.erase(note);
        (*alive)->commit(note);
    });
}

// Also ends a scheduled commit, so an explicit call is not followed by a second write of the same
// text. Without an editor or a living view the store is left alone.
void EditorController::commit(const Uuid& id) {
    requireEditorMainThread();
    if (auto pending = pendingCommits_.find(id); pending != pendingCommits_.end()) {
        pending->second.cancel();
        pendingCommits_.erase(pending);
    }
    auto found = editors_.find(id);
    if (found == editors_.end() || !found->second.textView) return;
    // found must not be used after update(): the store's notifications may prune this very entry.
    store_.update(id, found->second.textView->takeMarkdown());
}

void EditorController::flushAllEditors() {
    requireEditorMainThread();
    // Not only the editors with a commit pending: a text changed in any way since its last
    // commit (an edit, an undo, a redo) must not be lost at quit. An editor whose text is
    // untouched is not written back, so opening a note never rewrites its file.
    std::vector<Uuid> changed;
    for (auto& [id, task] : pendingCommits_) {
        task.cancel();
        changed.push_back(id);
    }
    pendingCommits_.clear();
    for (const auto& [id, editor] : editors_) {
        // A note can be both pending and modified; the check keeps it from being committed twice.
        const bool listed = std::find(changed.begin(), changed.end(), id) != changed.end();
        if (!listed && editor.textView && editor.textView->document()->isModified()) changed.push_back(id);
    }
    // Committed from a list: the store's change notifications may prune editors.
    for (const Uuid& id : changed) commit(id);
}

// Refuses only while the note's view has marked text. A note without a view has nothing on screen
// that a change could disturb.
bool EditorController::canApplyRemoteChange(const Uuid& id) {
    requireEditorMainThread();
    auto found = editors_.find(id);
    if (found == editors_.end() || !found->second.textView) return true;
    return !found->second.textView->hasMarkedText();
}

// Filled by the function from reloadHeadStart() and emptied by reloadNotes(), possibly on
// different threads, so documents is touched only with mutex held. That function owns it.
struct EditorController::ReadAhead {
    std::mutex mutex;
    std::unordered_map<Uuid, std::unique_ptr<PreparedDocument>> documents;
};

// Takes its snapshot of the shown texts on the main thread. The returned function carries all it
// needs by value and uses no member of the controller, so it can run on a worker while the editors
// go on changing.
std::function<void(const SyncHost::ComingText&)> EditorController::reloadHeadStart() {
    requireEditorMainThread();
    // The texts as the editors show them now, when that is known without writing them out.
    std::vector<std::pair<Uuid, std::shared_ptr<const std::string>>> shown;
    for (const auto& [id, editor] : editors_) {
        if (!editor.textView) continue;
        if (auto markdown = editor.textView->readMarkdown()) shown.emplace_back(id, std::move(markdown));
    }
    // This is an empty std::function, not one that does nothing, so the caller has to test it
    // before calling.
    if (shown.empty()) return {};
    auto readAhead = std::make_shared<ReadAhead>();
    readAhead_ = readAhead;
    return [shown = std::move(shown), readAhead, owner = thread()](const ComingText& coming) {
        for (const auto& [id, markdown] : shown) {
            std::optional<std::string> text = coming(id);
            if (!text || !NoteTextView::readsAfresh(*markdown, *text)) continue;
            auto prepared = std::make_unique<PreparedDocument>(std::move(*text), owner);
            // The document is built before the lock is taken, so reloadNotes() waits at most for a
            // map update, not for the reading of a whole text.
            std::lock_guard lock(readAhead->mutex);
            readAhead->documents[id] = std::move(prepared);
        }
    };
}

void EditorController::reloadNotes(const std::unordered_set<Uuid>& ids) {
    requireEditorMainThread();
    // The exchange empties readAhead_, so a later reload cannot pick up documents prepared for
    // this one. lock() gives null when no head start was made or its function is already gone.
    const std::shared_ptr<ReadAhead> readAhead = std::exchange(readAhead_, {}).lock();
    for (const Uuid& id : ids) {
        auto found = editors_.find(id);
        if (found == editors_.end() || !found->second.textView) continue;
        const Note* note = store_.note(id);
        if (!note) continue;
        std::unique_ptr<PreparedDocument> prepared;
        if (readAhead) {
            std::lock_guard lock(readAhead->mutex);
            // extract() moves the document out of the map, so the lock is released before the view
            // starts its reload.
            if (auto taken = readAhead->documents.extract(id)) prepared = std::move(taken.mapped());
        }
        // The undo history stays: the reload is a step of its own in it.
        found->second.textView->reload(note->markdown, std::move(prepared));
    }
}

QUndoStack* EditorController::undoManagerForTextView(const NoteTextView* view) const {
    const Uuid* id = noteOf(view);
    // at() cannot throw here, because noteOf() has just found the key in the same map.
    return id ? &editors_.at(*id).undoStack() : nullptr;
}

bool EditorController::clickedOnLink(const QString& link, Qt::KeyboardModifiers modifiers) {
    if (!(modifiers & Qt::ControlModifier)) return true;
    // StrictMode turns down malformed addresses, where the default mode would try to repair them
    // and open the result.
    const QUrl url(link, QUrl::StrictMode);
    if (url.isValid() && isOpenableScheme(url.scheme().toLower())) openUrl(url);
    return true;
}

const Uuid* EditorController::noteOf(const NoteTextView* view) const {
    // Needed before the search: an editor whose view was destroyed holds null as well, and a null
    // view would match it. The returned pointer refers to a key in editors_ and is valid only as
    // long as that entry.
    if (!view) return nullptr;
    for (const auto& [id, editor] : editors_) {
        if (editor.textView.data() == view) return &id;
    }
    return nullptr;
}

}  // namespace inkslate
