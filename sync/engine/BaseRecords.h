#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/notes/Note.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/Uuid.h"
#include "plait/heads.h"
#include "sync/engine/NoteBases.h"
#include "sync/engine/NoteDoc.h"

namespace inkslate {

// Keeps "bases.json" (NoteBases) true of every note file: before the store writes a note whose
// text derives from other heads than its file's, the record names those heads with the digest of
// the text going to disk; before a document that holds a local edit is saved, the record names
// the edit's heads, and the heads it was made on in case the document never reaches the disk.
// So a launch knows each note's base, whatever write a crash or a fault cut short. Main thread
// only, except launchBase.
class BaseRecords {
public:
    BaseRecords(std::filesystem::path file, FileSystem& fileSystem);

    // At launch, with the store's texts as read from disk (null for a note the store lacks), the
    // folder of the note files and the generation "state.json" names: settles each write the
    // record announced by its temporary file (still there: the write did not happen, and the
    // file is removed once the record no longer names it; gone: it did), or by the digest of the
    // note's text when the record names none, and forgets notes that are gone. A note's base is
    // known only from a record no older than the state (a generation at least the state's; a
    // record without one only beside a state without one), and only for a note whose file the
    // store could read (`unreadable` says which not). A marker of a write the record missed stands for the
    // record's entry of its note, unless a record written since describes the note; a marker that
    // names nothing leaves the base unknown.
    void settleAtLaunch(const std::function<const std::string*(const Uuid&)>& textOf,
                        const std::filesystem::path& notesFolder, std::optional<std::int64_t> stateGeneration,
                        const std::function<bool(const Uuid&)>& unreadable);
    // Whether the launch knows the note's base from the record.
    bool knowsAtLaunch(const Uuid& id) const {
        auto found = launch_.find(id);
        return found != launch_.end() && found->second.known;
    }
    // The heads the record on disk named for the note at launch, known or not (stored heads).
    std::optional<std::string> headsAtLaunch(const Uuid& id) const {
        auto found = launch_.find(id);
        return found == launch_.end() ? std::nullopt : found->second.heads;
    }
    // The base the launch found for the note, given its document: the recorded heads, where a
    // change the document lacks and the record lists as unsaved stands for the heads it was made
    // on. Nothing when the launch does not know the note's base. Reads only what the launch
    // found; any thread.
    std::optional<plait::Heads> launchBase(const Uuid& id, NoteDoc& doc) const;
    // The generation to name in "state.json": of a record this object wrote, or of the one it
    // found when that one is to be trusted. Nothing otherwise.
    std::optional<std::int64_t> generationOnDisk() const { return generationOnDisk_; }
    // The system's reason why the record could not be written last, until it is written again.
    const std::optional<std::string>& writeFailure() const { return writeFailure_; }
    // Called after each write with the generation written, to name it in "state.json" before
    // anything the record describes is written; a failure (its message the system's reason)
    // counts as a failed write of the record.
    std::function<Result<void>(std::int64_t)> onWritten;

    // The store's text of the note now derives from these heads (a pass handed it merged text,
    // or found it equal to its document's).
    void textDerivesFrom(const Uuid& id, const std::string& heads);
    // The note's document now holds the note's text as its file does, at these heads.
    void fileDerivesFrom(const Uuid& id, const std::string& heads);
    // A change made here on `deps`, which the stored document may still lack.
    void addUnsaved(const Uuid& id, const std::string& hash, const std::string& deps);
    // Forgets unsaved changes that `saved` says the document on disk holds now.
    void forgetSaved(const std::function<bool(const Uuid&, const std::string& hash)>& saved);
    // Forgets notes that `keep` rejects (closed ones).
    void keepOnly(const std::function<bool(const Uuid&)>& keep);
    // Records heads for a note whose file the record does not describe yet (it derives from them).
    void addMissing(const Uuid& id, const std::string& heads);
    void clear();

    // Before the store renames these notes' temporary files (in the same order) over their
    // files: records what each text derives from, and the temporary file that stands for the
    // write. A note whose text derives from what the record on disk names is written without
    // touching it. When the record cannot be written, the notes are written all the same (the
    // user's typing always reaches the disk), each that the record on disk is not true of with
    // a marker beside it in the notes folder, which names for the launch what the record would
    // have; only when a marker cannot be written either are they refused (answers false) and
    // stay pending.
    bool beforeWrites(const std::vector<const Note*>& notes, const std::vector<std::filesystem::path>& temporaries);
    // After the store wrote these notes: their files now derive from their texts' heads. The
    // leftovers (temporary files not renamed) are removed once the record no longer names them.
    void afterWrites(const std::vector<Uuid>& written, const std::vector<std::filesystem::path>& leftovers);
    // Writes the record when it changed; answers whether it is on disk.
    bool save();

private:
    struct Current {
        std::optional<std::string> file;  // what the note file's text derives from
        std::optional<std::string> text;  // what the store's text derives from
        std::map<std::string, std::string> unsaved;
    };
    struct Pending {
        std::string digest;
        std::string temporary;  // its name, beside the note file
    };
    // The record with a pending write for each note of `pending`.
    NoteBases record(const std::unordered_map<Uuid, Pending>& pending) const;
    bool write(const NoteBases& record);
    // Names the generation on disk in the state (onWritten); answers whether it is named.
    bool stamp();
    // Whether an announced write happened, by its temporary file; nothing when that cannot tell.
    std::optional<bool> replacedAtLaunch(const NoteBases::Entry& entry, const std::filesystem::path& notesFolder);
    // Removes the leftover temporary files that the record on disk does not name.
    void removeLeftovers();
    // Whether the record on disk names what the note's file derives from now, so that a write of
    // a text derived from the same heads needs no new record.
    bool onDiskNamesFileOf(const Uuid& id) const;
    // The marker of a write the record on disk does not describe: ".<ID>.unrecorded". It holds
    // what the record that could not be written names for the note, with the last generation
    // tried (empty in earlier builds: the note's base is then unknown).
    std::filesystem::path markerOf(const Uuid& id) const;
    bool mark(const Uuid& id, const NoteBases& attempted);
    // At launch, the note's marker as a record of that note alone, with its generation; nothing
    // when it is empty or does not decode.
    std::optional<NoteBases> readMarker(const Uuid& id) const;
    void removeMarkers();

    std::filesystem::path file_;
    FileSystem& fileSystem_;
    std::unordered_map<Uuid, Current> notes_;
    // The disk may differ from record({}).
    bool dirty_ = false;
    struct Launch {
        std::optional<std::string> heads;
        std::map<std::string, std::string> unsaved;
        bool known = false;  // the base, not only heads worth trying
    };
    std::unordered_map<Uuid, Launch> launch_;
    NoteBases onDisk_;
    // False after a failed write: the file may hold that record or the one before.
    bool onDiskKnown_ = true;
    // Temporary files of writes that did not happen: removed only once no record on disk names
    // them, or a launch would take their absence for the write.
    std::set<std::filesystem::path> leftovers_;
    std::filesystem::path notesFolder_;
    // Markers on disk, removed once a record written since describes every note, with the bytes
    // written (nothing when not known).
    std::unordered_map<Uuid, std::optional<std::string>> markers_;
    std::int64_t lastGeneration_ = 0;
    std::optional<std::int64_t> generationOnDisk_;
    // A record is on disk whose generation onWritten could not name yet.
    bool unstamped_ = false;
    std::optional<std::string> writeFailure_;
};

}  // namespace inkslate
