#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Uuid.h"
#include "sync/engine/NoteDoc.h"
#include "sync/engine/SyncState.h"
#include "sync/engine/WorkspaceDoc.h"

namespace inkslate {

// Owns the sync folder: the sync state ("state.json"), the workspace document
// ("workspace.plait") and the note documents ("notes/<id>.plait"), and which of them must be
// written. The only writer of the folder. The steps of a sync pass change `state`, the
// documents, `dirty` and `stateDirty` directly; saveAll writes what they marked. Main thread only.
class SyncDocuments {
public:
    // Reads the state (empty when missing or malformed) and the workspace (from its seed when
    // missing, unloadable or without its four maps, without marking it dirty). A workspace
    // reseeded over a state that had pulled (cursor above 0) also sends the state back to the
    // start: cursor 0, no applied order and no workspace entry, so the next pass pulls the
    // whole workspace again and adopts the account's notes instead of trashing them against an
    // empty order. The folder is neither created nor checked.
    explicit SyncDocuments(std::filesystem::path directory, FileSystem& fileSystem = FileSystem::posix());
    SyncDocuments(const SyncDocuments&) = delete;
    SyncDocuments& operator=(const SyncDocuments&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    WorkspaceDoc& workspace() { return workspace_; }

    // "notes/<ID>.plait" in the sync folder.
    std::filesystem::path noteURL(const Uuid& id) const;

    // The note's document when it is loaded, or stored and loads (it is then kept loaded);
    // nothing otherwise. Never creates one and never touches the state.
    NoteDoc* existingNote(const Uuid& id);
    // existingNote, else a new document from the note seed, registered with the seed's heads
    // as pushed and base heads and marked dirty. A note whose stored history is lost (its file
    // holds bytes that do not load, or is missing while the state lists it) restarts from the
    // seed too, but with no pushed or base heads and the cursor back at 0, and waits
    // (awaitsHistory) until a pull has brought its history back, so its local text is then
    // written as an edit of that history instead of a second copy of it.
    // A file that cannot be read for now (too many open files, an I/O error, no permission) is
    // no damage: nothing is reset, and a stand-in that is never saved, pushed or read answers
    // until beginPull reads the file again. A pass meets no such stand-in: beginPull loads
    // every stored note first and fails the pass when one cannot be read.
    NoteDoc& note(const Uuid& id);

    // "workspace", then the ids of stored and loaded note documents, sorted as text.
    std::vector<std::string> allDocIDs() const;
    // Closed notes whose documents are not loaded and need not be: no pass reads or writes the
    // text of a closed note, and the state says the service holds every change made here (its
    // pushed heads are its base heads). A pulled chunk of one still loads it.
    std::unordered_set<Uuid> restingNotes() const;

    // Forgets everything synchronised: deletes the folder and starts with an empty state, the
    // seeded workspace and no notes. The note store is not touched.
    void switchAccount();

    // Writes the dirty documents, then the state when stateDirty, each atomically. Stops at the
    // first failure, logs "Failed to save sync state: <why>" and keeps everything marked so
    // the next call writes it all again. Answers whether everything was written.
    // beforeState runs between the two: the state is written only when it answers true. The
    // engine saves the note store there, so the state never records a text, order or close
    // that is not on disk yet.
    bool saveAll(const std::function<bool()>& beforeState = {});
    // Writes the state as it last reached the disk, naming this generation of the record of note
    // bases, so that a launch tells any record older than this one from it, whatever write comes
    // next. Main thread only; touches neither `state` nor the documents. The error's message is
    // the system's reason.
    Result<void> stampBasesGeneration(std::int64_t generation);
    // The first half of saveAll alone: the dirty documents, not the state. May run off the
    // main thread while nothing else touches the documents.
    // A document whose file this object wrote or read is written by appending the changes made
    // since to the file's bytes (the file is still replaced whole, atomically), so a write costs
    // what changed rather than the whole history. Once the appended changes outweigh half the
    // whole save they follow, the file is due a whole save again: `compact` writes those too
    // (the pass does so after the notes reached the disk); without it they wait. However long
    // a file grows, a save writes it whole once its appended changes cost four times its whole
    // save; `compactionFollows` (a save that may compact comes later in the pass) lets one
    // change past that bound still be appended to a file within it, which that save then
    // writes whole: what is new is written before the push, the whole history after it.
    bool saveDocuments(bool compact = false, bool compactionFollows = false);

    // Marks a document changed: it is written, with the state, at the next saveAll.
    void markDirty(const std::string& docID) {
        dirty.insert(docID);
        stateDirty = true;
    }

    // After remote changes were merged into a document: its roots follow what the document
    // now shows (WorkspaceDoc::followRoots, NoteDoc::followRoot), so this computer reads and
    // writes the objects every other computer does. Entries carried into a new workspace map
    // mark the workspace dirty; a failed carry is logged and tried again after the next merge.
    void followRoots(const std::string& docID);

    // The pull calls beginPull before it asks for its first page: every stored note is loaded
    // (resting ones aside), so a damaged file is found, and the cursor sent back to 0, before
    // the pull starts. Fails,
    // changing nothing, when the notes folder cannot be listed or a stored note cannot be read
    // for now; the pass is then tried again later.
    // endPull, once the last page is applied (the note text steps call it too, as they run
    // only after a pull that succeeded), releases the waiting notes when that pull began at
    // cursor 0; otherwise it sends the cursor back to 0 again for the next pass.
    Result<void> beginPull();
    void endPull();
    // Whether the note's history is still to be pulled after its document was rebuilt: its
    // text must then be neither written nor read.
    bool awaitsHistory(const Uuid& id) const { return awaitingHistory_.contains(id) || unread_.contains(id); }

    // Called with every note document loaded from its file, before anything changes it.
    std::function<void(const Uuid&, NoteDoc&)> onStoredNoteLoaded;
    // Called with each note that stops awaiting its history, its document now pulled whole,
    // before its base is looked at: a note still without base heads afterwards goes to
    // unknownBases.
    std::function<void(const Uuid&, NoteDoc&)> onHistoryRestored;
    // Notes that the record of note bases named heads for at launch: when one's document is
    // missing, those heads are still to come from the service, so it awaits its history like a
    // damaged one instead of starting from the seed (which would make its text a second copy).
    std::unordered_set<Uuid> recordedNotes;
    // Notes whose base no one can know (no record to trust, a file the store could not read, a
    // document rebuilt without heads it holds), with heads worth trying (stored heads). The
    // note steps decide each after a pull, against the document with every change the service
    // has (decideUnknownBase): never removing a line the user did not remove nor adding one
    // twice.
    std::unordered_map<Uuid, std::vector<std::string>> unknownBases;
    // The system's reason why the last save of the folder failed, until one succeeds.
    std::optional<std::string> writeFailure;

    SyncState state;
    std::set<std::string> dirty;
    bool stateDirty = false;

    // Base heads the pass's steps moved (stored heads), in order, for the engine to record what
    // each note's text and file derive from: fileHoldsText when the document took the note's
    // text as its file holds it; otherwise only the store's text derives from them.
    struct MovedBase {
        Uuid id;
        std::string heads;
        bool fileHoldsText;
    };
    std::vector<MovedBase> movedBases;
    // Changes made here in note documents (stored heads of one hash, and of its deps), which
    // the documents on disk lack until they are saved.
    struct LocalChange {
        Uuid id;
        std::string hash;
        std::string deps;
    };
    std::vector<LocalChange> localChanges;
    // Loaded note documents whose history is parted (more than one head), in id order, leaving
    // out those awaiting their history. Only heads are read: a launch of thousands of notes
    // reads no text for it.
    std::vector<Uuid> partedNotes() const;

    // The changes the last save appended to the document's file when they run from heads
    // `from` to the document's heads `to`: the push that follows the save sends those same
    // changes, which a big edit takes long to encode. Taken once; nothing otherwise.
    std::optional<std::vector<std::uint8_t>> takeAppendedChanges(const std::string& docID, const plait::Heads& from,
                                                                 const plait::Heads& to);

private:
    // Whether the note's document lacks changes the state says were sent or hold its base.
    bool lacksRecordedChanges(const Uuid& id, plait::Document& doc) const;
    // What a document's file holds as this object last wrote or read it.
    struct StoredFile {
        plait::Heads heads;
        std::uint64_t size = 0;
        // Where the changes appended since the last whole save (or the read) begin.
        std::uint64_t appendedFrom = 0;
        // Whether the bytes before them are one whole save: a file read at launch may itself
        // end in appended changes.
        bool wholeBefore = false;
        // The ops of those changes, as far as this object appended them.
        std::uint64_t appendedOps = 0;

        // A file as read: one whole save, or a whole save followed by appended changes, which
        // is due a whole save (the load that reads them costs far more than one whole save).
        static StoredFile asRead(plait::Heads heads, std::string_view bytes);
        // What a load pays for the appended changes of a file of this size holding that many
        // appended ops, in bytes of a whole save that cost as much to load.
        std::uint64_t appendedCost(std::uint64_t fileSize, std::uint64_t ops) const;
        // Whether a file of this size with that many appended ops is due a whole save.
        bool compactionDue(std::uint64_t fileSize, std::uint64_t ops) const;
    };
    struct FileWrite {
        std::string bytes;
        StoredFile stored;
    };

    Result<void> writeDocuments(bool compact, bool compactionFollows = false);
    // The bytes the document's file is to hold: its stored bytes and the changes made since,
    // or the document saved whole when compacting is due (and allowed), the file is not the one
    // written last, or the document lacks what the file holds.
    FileWrite fileWrite(const std::string& docID, plait::Document& doc, const std::filesystem::path& file, bool compact,
                        bool compactionFollows);
    // The stored document; nothing when there is no usable one (damaged tells a lost history
    // from a note never stored); an error when the file cannot be read for now.
    Result<std::optional<NoteDoc>> loadStored(const Uuid& id, bool& damaged);
    NoteDoc& keepLoaded(const Uuid& id, NoteDoc doc);
    void restartHistory();

    std::filesystem::path directory_;
    FileSystem& fileSystem_;
    WorkspaceDoc workspace_;
    std::unordered_map<Uuid, NoteDoc> notes_;
    std::unordered_set<Uuid> awaitingHistory_;
    // Stand-ins for notes whose file could not be read for now.
    std::unordered_set<Uuid> unread_;
    // beginPull listed the folder and loaded every stored note: a note it did not find has no
    // file, whatever a later read of it answers.
    bool listed_ = false;
    std::optional<std::int64_t> pullStart_;
    // The state as it lies on disk.
    SyncState saved_;
    // By document id, for the documents whose file was written or read since launch.
    std::unordered_map<std::string, StoredFile> stored_;
    // By document id, what the save before the push appended, until the push takes it or the
    // pass's next save clears it.
    struct AppendedChanges {
        plait::Heads from, to;
        std::vector<std::uint8_t> bytes;
    };
    std::unordered_map<std::string, AppendedChanges> appended_;
};

}  // namespace inkslate
