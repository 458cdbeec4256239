#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/notes/Note.h"
#include "core/search/TextDigest.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "platform/Uuid.h"

namespace inkslate {

// All notes of a data directory in tab order, with the selected note, kept in step with the
// folder "notes" (one "<UUID>.md" file per note), "index.json" (tab order, selection and
// fallback titles) and "Trash" (the last text of closed notes). Changes are saved after a
// debounce; every file is written atomically, and the index names a new note only once its
// file is written. A write or trash that fails is logged and tried again by the next save.
// A note file that another program changed since the store last read or wrote it is moved to
// the trash before the store replaces or removes it.
// Confined to the thread that created it: every call from another thread stops the process.
//
// Invariants between calls: notes() is never empty, its ids are pairwise different, and
// currentID() names one of them.
class NoteStore {
public:
    // What a sync pass hands the store: the remote tab order, fallback titles for notes new
    // to this store, and note texts by id.
    struct RemoteChanges {
        std::vector<Uuid> order;
        std::unordered_map<Uuid, std::string> fallbackTitles;
        std::unordered_map<Uuid, std::string> markdown;

        // Texts compare under canonical equivalence.
        friend bool operator==(const RemoteChanges& a, const RemoteChanges& b);
    };

    // The largest note file and index that load reads; a larger note file loads as an
    // unreadable note (empty, its file kept in the trash before anything replaces it).
    static constexpr std::uint64_t maxNoteBytes = std::uint64_t{256} << 20;
    static constexpr std::uint64_t maxIndexBytes = std::uint64_t{64} << 20;

    // Loads every note file and the index of directory synchronously; never fails. A directory
    // without notes gets one empty note, saved before the constructor returns. Delays run on
    // scheduler, which must outlive the store, and files go through fileSystem, which must too.
    NoteStore(std::filesystem::path directory, Scheduler& scheduler, FileSystem& fileSystem = FileSystem::posix());
    // Does not save: an owner that may hold unsaved changes flushes first. A pending save is
    // dropped.
    ~NoteStore();
    NoteStore(const NoteStore&) = delete;
    NoteStore& operator=(const NoteStore&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path notesDirectory() const { return directory_ / "notes"; }
    std::filesystem::path assetsDirectory() const { return directory_ / "notes" / "assets"; }
    std::filesystem::path trashDirectory() const { return directory_ / "Trash"; }
    // The note file of an id: "notes/<UPPER-CASE UUID>.md", whether or not it exists.
    std::filesystem::path fileURL(const Uuid& id) const;

    const std::vector<Note>& notes() const;
    const Uuid& currentID() const;
    // The selected note (the first one should the selection name none).
    const Note& currentNote() const;
    // Position of the selected note; 0 should it name none.
    std::size_t currentIndex() const;
    // The note with this id, or null. The pointer is valid until the next change.
    const Note* note(const Uuid& id) const;

    // Appends an empty note titled "Untitled N" (the first N from the count of notes plus one
    // that no note uses) and selects it. Saves later with the index; raises onLocalChange.
    Note createNote();
    // Appends a note with this text; the selection stays. Saves later with the index; raises
    // onLocalChange once for the creation and once more when the text is not empty.
    Note appendNote(std::string markdown);
    // Replaces a note's text and title. Nothing happens when the id names no note or the text
    // is the same text; otherwise the note file is saved later and onLocalChange raised.
    void update(const Uuid& id, std::string markdown);
    // Removes the note, keeps its last text in the trash and removes its file; selects the
    // note that followed a closed selected one (or the new last). Closing the only note
    // leaves one new empty note. Raises onLocalChange.
    void close(const Uuid& id);
    // Selects a note; unknown ids and out-of-range positions do nothing.
    void select(const Uuid& id);
    void select(std::ptrdiff_t index);
    // Selects the note offset tabs away, wrapping around both ends.
    void selectAdjacent(std::ptrdiff_t offset);
    // Moves a note to position to (clamped to the list). Always saves the index later and
    // raises onLocalChange, also when the position does not change.
    void move(const Uuid& id, std::ptrdiff_t to);
    // Writes pending changes now and drops the pending save. Answers whether everything is on
    // disk now: every changed note file and the index written, every closed note trashed.
    bool flush();
    // Writes changed note files for about `budget`, then stops after the batch it is in, so a
    // caller can let the event loop run between slices. Answers whether changed notes remain
    // untried; the index and the trash wait for flush or the delayed save.
    bool saveNotesFor(std::chrono::milliseconds budget);
    // While the returned token lives, the delayed save waits and runs once it is let go (flush
    // still writes at once). The sync pass holds it from handing the store merged texts until
    // its documents are on disk: a note file that holds a text its document lacks would be
    // taken for a local edit after a crash and merged a second time.
    std::shared_ptr<void> holdDelayedSave();
    // Merges the remote state: updates texts, creates arriving notes, takes the remote order,
    // trashes notes missing from it and keeps a valid selection, without raising
    // onLocalChange (unless the store would be left without notes: the note createNote then
    // adds counts as a local change).
    void applyRemote(const RemoteChanges& changes);

    // Whether the note's file holds its current text (nothing of it waits for a save).
    bool isSaved(const Uuid& id) const;
    // Whether the store ever wrote or read the file of this note of the store (a note new here
    // has none until its first write).
    bool hasFile(const Uuid& id) const;
    // Whether the note's file could not be read when the store loaded it (not UTF-8, holding a
    // NUL byte, over maxNoteBytes, not a regular file, a read that failed): its text is empty for
    // want of the file's, not by the user's edit, until the store first replaces that file
    // (keeping it in the trash).
    bool isUnreadable(const Uuid& id) const;

    // Raised after every local change, once the save is scheduled.
    std::function<void()> onLocalChange;
    // Called before a save replaces note files, with the notes about to be written (their texts
    // as they go to disk) and, in the same order, the temporary files that already hold those
    // texts durably and are renamed over the note files next; when it answers false none of
    // them is written now and they stay pending. The sync engine records there what the texts
    // derive from, and which temporary files stand for the writes.
    std::function<bool(const std::vector<const Note*>&, const std::vector<std::filesystem::path>&)> beforeNoteWrites;
    // Called after such a save, with the notes written and the temporary files that were not
    // renamed (a refused batch, a failed rename): those are the owner's to remove once nothing
    // names them. Without these calls the store removes them itself.
    std::function<void(const std::vector<Uuid>&, const std::vector<std::filesystem::path>&)> afterNoteWrites;
    // The save debounce, in seconds.
    double saveDelay = 0.5;

    // Observation: emitted when notes() or currentID() changed; an assignment of an equal
    // value emits nothing.
    Signal<> notesChanged;
    Signal<> currentIDChanged;

private:
    void load();
    Result<void> createDirectories() const;
    void scheduleSave(bool indexChanged);
    void save();
    std::size_t saveNotes(std::optional<std::chrono::steady_clock::time_point> until);
    void saveBatch(const std::vector<Uuid>& batch, std::unordered_set<Uuid>& failed);
    void finishWrite(const Note& note);
    void trash(const Note& note);
    Result<void> moveToTrash(const Note& note);
    void retryPendingTrash();
    Result<void> preserveOriginal(const Uuid& id);
    Result<void> keepOutsideChange(const Note& note);
    bool changedOutside(const Note& note, const FileSystem::Status& entry);
    void pinDigest(const Note& note);
    Result<void> moveIntoTrash(const std::filesystem::path& source, const std::string& name);
    void rememberWritten(const Note& note);
    void removeStaleFile(const Uuid& id);
    std::filesystem::path fileOnDisk(const Uuid& id) const;
    void setNotes(std::vector<Note> notes);
    void setCurrentID(const Uuid& id);
    void raiseLocalChange();
    void requireOwnerThread() const;

    std::filesystem::path directory_;
    Scheduler& scheduler_;
    FileSystem& files_;
    std::thread::id owner_;
    std::vector<Note> notes_;
    Uuid currentID_;
    std::unordered_set<Uuid> dirtyNotes_;
    bool indexDirty_ = false;
    TaskHandle saveTask_;
    int saveHolds_ = 0;
    // Notes that failed in the current sequence of saveNotesFor slices.
    std::unordered_set<Uuid> failedInSlices_;
    bool heldSavePending_ = false;
    // Lets a pending save find out that its store is gone.
    std::shared_ptr<NoteStore*> self_;
    // Notes loaded from a file under another name than the canonical one (a lower-case id):
    // that file goes once the canonical file is written, so no id is ever found twice.
    std::unordered_map<Uuid, std::filesystem::path> legacyFiles_;
    // Notes whose file could not be read or held no text: the bytes on disk are moved to the
    // trash before anything writes over or removes them.
    std::unordered_set<Uuid> unreadable_;
    // Notes created here whose file has never been written: the index leaves them out until
    // it is, so it never names a note without a file.
    std::unordered_set<Uuid> unwritten_;
    // Closed notes whose trashing failed (their file is still in the notes folder): the next
    // save tries again.
    std::unordered_map<Uuid, Note> pendingTrash_;
    // The note file as the store last read or wrote it: what tells another program's change.
    // The file held the text of the note's revision; its digest is taken once needed.
    struct FileVersion {
        FileVersion(const FileSystem::Status& status, const Note& note);
        bool sameAs(const FileSystem::Status& status) const;
        std::uint64_t device;
        std::uint64_t inode;
        std::uint64_t size;
        std::int64_t modifiedSeconds;
        std::uint32_t modifiedNanoseconds;
        std::uint64_t revision;
        std::optional<TextDigest> digest;
    };
    std::unordered_map<Uuid, FileVersion> knownVersions_;
    Log log_{"org.corvendal.inkslate", "NoteStore"};
};

}  // namespace inkslate
