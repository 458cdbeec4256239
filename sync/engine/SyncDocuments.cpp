#include "sync/engine/SyncDocuments.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Check.h"
#include "platform/Log.h"
#include "sync/engine/MappingThreshold.h"
#include "sync/engine/SeedDocuments.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/WholeSaveSize.h"

namespace inkslate {

namespace {

const char* const workspaceID = "workspace";
const char* const noteExtension = ".plait";

// From this many documents to write on, they are written as one batch with a single sync of
// the file system instead of two syncs for each: a first sync of thousands of notes would
// otherwise spend minutes syncing.
constexpr std::size_t batchedSaveCount = 8;

// Saved documents are read into memory whole; this only keeps a stray huge file out.
constexpr std::uint64_t maxDocumentFileSize = 1ull << 30;

const Log& logger() {
    static const Log log("org.corvendal.inkslate", "Sync");
    return log;
}

// The system's reason, as a sentence of the user's may hold it.
std::string reasonOf(const Error& error) { return error.code ? error.code.message() : error.message; }

std::shared_ptr<plait::Document> loadDocument(const std::string& bytes) {
    const MappingThreshold::Raised slabsFromTheHeap;
    auto document = plait::Document::load(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), plait::LogVerbosity::errorOnly);
    if (!document) return nullptr;
    return std::move(*document);
}

WorkspaceDoc seededWorkspace() {
    auto workspace = WorkspaceDoc::make(seedDocument(DocType::workspace));
    INKSLATE_CHECK(workspace.has_value(), "the workspace seed holds the four maps");
    return std::move(*workspace);
}

// The stored workspace, with the heads and bytes of its file.
std::optional<WorkspaceDoc> loadWorkspace(const std::filesystem::path& file, FileSystem& fileSystem,
                                          plait::Heads& heads, std::string& bytes) {
    auto read = fileSystem.readWhole(file, maxDocumentFileSize);
    if (!read) return std::nullopt;
    auto document = loadDocument(*read);
    if (!document) return std::nullopt;
    heads = document->heads();
    auto workspace = WorkspaceDoc::make(std::move(document));
    if (!workspace) return std::nullopt;
    bytes = std::move(*read);
    return std::move(*workspace);
}

}  // namespace

SyncDocuments::SyncDocuments(std::filesystem::path directory, FileSystem& fileSystem)
    : state(SyncState::read(directory / "state.json", fileSystem)),
      directory_(std::move(directory)),
      fileSystem_(fileSystem),
      workspace_(seededWorkspace()),
      saved_(state) {
    plait::Heads heads;
    std::string bytes;
    if (auto stored = loadWorkspace(directory_ / "workspace.plait", fileSystem_, heads, bytes)) {
        workspace_ = std::move(*stored);
        stored_[workspaceID] = StoredFile::asRead(std::move(heads), bytes);
    } else if (state.cursor > 0) {
        // The pull will not bring back what the cursor says was applied to the lost workspace,
        // and an empty visible order would trash every note: start over, pull all, adopt.
        state.cursor = 0;
        state.appliedOrder.reset();
        state.docs.erase(workspaceID);
        stateDirty = true;
    }
}

std::filesystem::path SyncDocuments::noteURL(const Uuid& id) const {
    return directory_ / "notes" / (id.string() + noteExtension);
}

Result<std::optional<NoteDoc>> SyncDocuments::loadStored(const Uuid& id, bool& damaged) {
    damaged = false;
    stored_.erase(id.string());
    const std::filesystem::path file = noteURL(id);
    auto bytes = fileSystem_.readWhole(file, maxDocumentFileSize);
    if (!bytes) {
        if (bytes.error().code != std::errc::no_such_file_or_directory) {
            // Only bytes that do not load are damage; this may pass (too many open files, an
            // I/O error, a permission), and rebuilding would pull everything and overwrite it.
            if (!listed_ || state.docs.contains(id.string())) return failure(bytes.error());
            // beginPull found no such file, and only this object writes the folder.
        } else {
            // Lost rather than never made: the state says it was synchronised, or the record
            // names heads of it that only the service holds now.
            damaged = state.docs.contains(id.string()) || recordedNotes.contains(id);
        }
        return std::optional<NoteDoc>();
    }
    damaged = true;
    auto document = loadDocument(*bytes);
    if (!document) return std::optional<NoteDoc>();
    const plait::Heads heads = document->heads();
    auto note = NoteDoc::make(std::move(document));
    if (!note) return std::optional<NoteDoc>();
    damaged = false;
    stored_[id.string()] = StoredFile::asRead(heads, *bytes);
    if (lacksRecordedChanges(id, note->doc())) {
        // Put back from an older copy, or cut short of its last appended changes: what it lacks
        // comes back from the service, from the first chunk whatever the cursor says, before its
        // text meets the note's, which would take every change it lacks for a removal.
        awaitingHistory_.insert(id);
        restartHistory();
    }
    return std::optional<NoteDoc>(std::move(*note));
}

NoteDoc& SyncDocuments::keepLoaded(const Uuid& id, NoteDoc doc) {
    NoteDoc& kept = notes_.insert_or_assign(id, std::move(doc)).first->second;
    if (onStoredNoteLoaded) onStoredNoteLoaded(id, kept);
    return kept;
}

NoteDoc* SyncDocuments::existingNote(const Uuid& id) {
    if (auto found = notes_.find(id); found != notes_.end()) return unread_.contains(id) ? nullptr : &found->second;
    bool damaged = false;
    auto stored = loadStored(id, damaged);
    if (!stored || !*stored) return nullptr;
    return &keepLoaded(id, std::move(**stored));
}

NoteDoc& SyncDocuments::note(const Uuid& id) {
    if (auto found = notes_.find(id); found != notes_.end()) return found->second;
    bool damaged = false;
    auto stored = loadStored(id, damaged);
    if (stored && *stored) return keepLoaded(id, std::move(**stored));

    auto seeded = NoteDoc::make(seedDocument(DocType::note));
    INKSLATE_CHECK(seeded.has_value(), "the note seed holds its text");
    NoteDoc& note = notes_.insert_or_assign(id, std::move(*seeded)).first->second;
    stored_.erase(id.string());
    if (!stored) {
        unread_.insert(id);
        return note;
    }
    const std::string key = id.string();
    if (damaged) {
        // Its history is at the service: seed heads as base would make the local text an
        // insertion into an empty note, doubling the text on every computer.
        state.docs[key] = SyncState::DocState{};
        awaitingHistory_.insert(id);
        restartHistory();
    } else {
        const std::string heads = storedHeads(noteSeedHeads());
        state.docs[key] = SyncState::DocState{.pushedHeads = heads, .baseHeads = heads, .chunkCount = 0};
    }
    markDirty(key);
    return note;
}

std::vector<Uuid> SyncDocuments::partedNotes() const {
    std::vector<Uuid> parted;
    for (const auto& [id, note] : notes_) {
        if (!awaitsHistory(id) && note.doc().heads().size() > 1) parted.push_back(id);
    }
    std::sort(parted.begin(), parted.end());
    return parted;
}

void SyncDocuments::followRoots(const std::string& docID) {
    if (docID == workspaceID) {
        auto wrote = workspace_.followRoots();
        if (!wrote) logger().error("Failed to carry workspace entries into a replaced map: " + wrote.error().describe());
        else if (*wrote) markDirty(workspaceID);
        return;
    }
    if (auto id = Uuid::parse(docID)) {
        if (auto found = notes_.find(*id); found != notes_.end()) found->second.followRoot();
    }
}

namespace {

// Whether the document lacks some of the stored heads (none, or heads that do not decode, it
// lacks nothing of).
bool lacksHeads(plait::Document& doc, const std::optional<std::string>& stored) {
    auto heads = decodedHeads(stored);
    return heads && std::any_of(heads->begin(), heads->end(), [&](const plait::ChangeHash& hash) { return !doc.hasChange(hash); });
}

}  // namespace

bool SyncDocuments::lacksRecordedChanges(const Uuid& id, plait::Document& doc) const {
    const auto entry = state.docs.find(id.string());
    return entry != state.docs.end() &&
           (lacksHeads(doc, entry->second.pushedHeads) || lacksHeads(doc, entry->second.baseHeads));
}

void SyncDocuments::restartHistory() {
    state.cursor = 0;
    stateDirty = true;
}

Result<void> SyncDocuments::beginPull() {
    // Stand-ins of notes that could not be read are read again.
    for (const Uuid& id : unread_) notes_.erase(id);
    unread_.clear();
    // Every stored note, and every note the state lists (whose file may be gone). Only names
    // in canonical form: another spelling names no file of ours.
    std::set<std::string> docIDs;
    auto entries = fileSystem_.list(directory_ / "notes");
    if (!entries && entries.error().code != std::errc::no_such_file_or_directory) return failure(entries.error());
    for (const std::string& docID : allDocIDs()) docIDs.insert(docID);
    for (const auto& [docID, entry] : state.docs) docIDs.insert(docID);
    for (const Uuid& id : recordedNotes) docIDs.insert(id.string());
    // A closed note's document costs its whole load (seconds for a big history) for nothing.
    const std::unordered_set<Uuid> resting = restingNotes();
    for (const std::string& docID : docIDs) {
        auto id = Uuid::parse(docID);
        if (!id || id->string() != docID || notes_.contains(*id) || resting.contains(*id)) continue;
        bool damaged = false;
        auto stored = loadStored(*id, damaged);
        if (!stored) return failure(stored.error());
        if (*stored) keepLoaded(*id, std::move(**stored));
        else note(*id);
    }
    listed_ = true;
    pullStart_ = state.cursor;
    return {};
}

void SyncDocuments::endPull() {
    if (!pullStart_) return;
    if (*pullStart_ == 0) {
        const std::unordered_set<Uuid> released = std::move(awaitingHistory_);
        awaitingHistory_.clear();
        for (const Uuid& id : released) {
            auto found = notes_.find(id);
            if (found == notes_.end()) continue;
            // Sent heads the service could not give back name nothing to push from: the next
            // push sends the document's changes from the seed, which peers take once.
            if (auto entry = state.docs.find(id.string());
                entry != state.docs.end() && lacksHeads(found->second.doc(), entry->second.pushedHeads)) {
                entry->second.pushedHeads.reset();
                stateDirty = true;
            }
            if (onHistoryRestored) onHistoryRestored(id, found->second);
            auto entry = state.docs.find(id.string());
            if (entry == state.docs.end() || !entry->second.baseHeads) unknownBases.try_emplace(id);
        }
    } else if (!awaitingHistory_.empty()) {
        restartHistory();
    }
    pullStart_.reset();
}

std::vector<std::string> SyncDocuments::allDocIDs() const {
    std::set<std::string> ids;
    if (auto entries = fileSystem_.list(directory_ / "notes")) {
        for (const auto& entry : *entries) {
            const std::string& name = entry.name;
            if (name.size() > std::string_view(noteExtension).size() && name.ends_with(noteExtension))
                ids.insert(name.substr(0, name.size() - std::string_view(noteExtension).size()));
        }
    }
    for (const auto& [id, note] : notes_) ids.insert(id.string());
    std::vector<std::string> result{workspaceID};
    result.insert(result.end(), ids.begin(), ids.end());
    return result;
}

std::unordered_set<Uuid> SyncDocuments::restingNotes() const {
    std::unordered_set<Uuid> resting;
    for (const Uuid& id : workspace_.closedIDs()) {
        if (notes_.contains(id) || recordedNotes.contains(id)) continue;
        auto entry = state.docs.find(id.string());
        if (entry == state.docs.end() || !entry->second.pushedHeads || entry->second.pushedHeads != entry->second.baseHeads) continue;
        resting.insert(id);
    }
    return resting;
}

Result<void> SyncDocuments::stampBasesGeneration(std::int64_t generation) {
    if (saved_.basesGeneration == generation) return {};
    SyncState stamped = saved_;
    stamped.basesGeneration = generation;
    auto written = fileSystem_.createFolders(directory_);
    if (written) written = stamped.write(directory_ / "state.json", fileSystem_);
    if (!written) {
        logger().error("Failed to save sync state: " + written.error().describe());
        return failure(Error::because(reasonOf(written.error())));
    }
    saved_ = std::move(stamped);
    return {};
}

void SyncDocuments::switchAccount() {
    (void)fileSystem_.removeAll(directory_);
    saved_ = SyncState{};
    state = SyncState{};
    workspace_ = seededWorkspace();
    notes_.clear();
    stored_.clear();
    dirty.clear();
    stateDirty = false;
    movedBases.clear();
    localChanges.clear();
    awaitingHistory_.clear();
    unread_.clear();
    recordedNotes.clear();
    unknownBases.clear();
    listed_ = false;
    pullStart_.reset();
}

SyncDocuments::StoredFile SyncDocuments::StoredFile::asRead(plait::Heads heads, std::string_view bytes) {
    const std::uint64_t size = bytes.size();
    const std::optional<std::uint64_t> whole = wholeSaveSize(bytes);
    // Bytes that do not tell (no frame the engine writes today) are taken as ending in changes.
    if (!whole) return StoredFile{std::move(heads), size, size, false};
    // Appended changes cost every launch their load again: they are due a whole save at once.
    return StoredFile{std::move(heads), size, *whole, *whole == size};
}

std::uint64_t SyncDocuments::StoredFile::appendedCost(std::uint64_t fileSize, std::uint64_t ops) const {
    // Appended changes are small on disk for what they cost: taking in one op of them costs a
    // load about what reading 16 bytes of a whole save does (a reworded megabyte appends 100 KB
    // that take a second).
    constexpr std::uint64_t wholeBytesPerAppendedOp = 16;
    return std::max(fileSize - std::min(fileSize, appendedFrom), ops * wholeBytesPerAppendedOp);
}

bool SyncDocuments::StoredFile::compactionDue(std::uint64_t fileSize, std::uint64_t ops) const {
    if (fileSize <= appendedFrom) return false;
    // A small file takes a few thousand appended ops before their load is worth a whole save.
    return !wholeBefore || fileSize - appendedFrom > appendedFrom / 2 ||
           appendedCost(fileSize, ops) > std::max<std::uint64_t>(appendedFrom, 1 << 16) / 2;
}

SyncDocuments::FileWrite SyncDocuments::fileWrite(const std::string& docID, plait::Document& doc,
                                                  const std::filesystem::path& file, bool compact,
                                                  bool compactionFollows) {
    const std::lock_guard lock(doc.lock());
    // Read first: it closes any edit still open, so the heads name everything written.
    const plait::Heads heads = doc.heads();
    auto found = stored_.find(docID);
    const bool held = found != stored_.end() && std::ranges::all_of(found->second.heads, [&](const plait::ChangeHash& hash) {
        return doc.hasChange(hash);
    });
    // Received changes that wait for what they build on go to disk only in a whole save.
    if (held && !doc.hasWaitingChanges()) {
        const StoredFile& was = found->second;
        auto added = doc.encodeChangesSince(was.heads);
        auto addedOps = doc.opCountSince(was.heads);
        const std::uint64_t size = was.size + (added ? added->size() : 0);
        const std::uint64_t ops = was.appendedOps + (addedOps ? *addedOps : 0);
        // However often compacting is put off (passes cut short), the appended part stays bounded:
        // past the bound by one change at most, where a save that may compact follows.
        const std::uint64_t bound = 4 * std::max<std::uint64_t>(was.appendedFrom, 1 << 16);
        const bool tooLong = was.appendedCost(size, ops) > bound &&
                             !(compactionFollows && was.appendedCost(was.size, was.appendedOps) <= bound);
        if (added && addedOps && !tooLong && !(compact && was.compactionDue(size, ops))) {
            if (auto old = fileSystem_.readWhole(file, maxDocumentFileSize); old && old->size() == was.size) {
                FileWrite write{std::move(*old), StoredFile{heads, size, was.appendedFrom, was.wholeBefore, ops}};
                write.bytes.append(reinterpret_cast<const char*>(added->data()), added->size());
                if (compactionFollows && !added->empty()) appended_[docID] = AppendedChanges{was.heads, heads, std::move(*added)};
                return write;
            }
        }
    }
    const std::vector<std::uint8_t> saved = doc.save();
    const std::uint64_t size = saved.size();
    return FileWrite{std::string(saved.begin(), saved.end()), StoredFile{heads, size, size, true}};
}

Result<void> SyncDocuments::writeDocuments(bool compact, bool compactionFollows) {
    // Only the save before a push keeps what it appended, and only until the pass's next save
    // of its own: a document nobody pushes (changes pulled in) would otherwise hold its last
    // change for good. A plain save in between (the main thread's, right after the worker's
    // save before the push) leaves them to the push.
    if (compact || compactionFollows) appended_.clear();
    if (auto created = fileSystem_.createFolders(directory_ / "notes"); !created) return created;
    std::set<std::string> toWrite = dirty;
    // Files due a whole save that nothing changed since are compacted too, when allowed.
    if (compact) {
        for (const auto& [docID, stored] : stored_)
            if (stored.compactionDue(stored.size, stored.appendedOps)) toWrite.insert(docID);
    }
    // Saved bytes are kept only while a batch is written; one document at a time otherwise.
    std::vector<std::pair<std::filesystem::path, std::string>> batch;
    std::vector<std::pair<std::string, StoredFile>> written;
    const bool batched = toWrite.size() >= batchedSaveCount;
    // A failed write may have replaced some files and not others: they are all saved whole next time.
    auto forgetWritten = [&] {
        for (const std::string& docID : toWrite) stored_.erase(docID);
    };
    for (const std::string& docID : toWrite) {
        plait::Document* doc = nullptr;
        std::filesystem::path file;
        if (docID == workspaceID) {
            doc = &workspace_.doc();
            file = directory_ / "workspace.plait";
        } else {
            auto id = Uuid::parse(docID);
            if (!id) continue;
            auto found = notes_.find(*id);
            if (found == notes_.end() || unread_.contains(*id)) continue;
            doc = &found->second.doc();
            file = noteURL(*id);
        }
        FileWrite write = fileWrite(docID, *doc, file, compact, compactionFollows);
        written.emplace_back(docID, std::move(write.stored));
        if (batched) {
            batch.emplace_back(std::move(file), std::move(write.bytes));
            continue;
        }
        if (auto done = AtomicFile::write(file, write.bytes, fileSystem_); !done) {
            forgetWritten();
            return done;
        }
    }
    if (!batch.empty()) {
        std::vector<std::pair<std::filesystem::path, std::string_view>> files;
        files.reserve(batch.size());
        for (const auto& [file, bytes] : batch) files.emplace_back(file, bytes);
        if (auto done = AtomicFile::writeMany(files, fileSystem_); !done) {
            forgetWritten();
            return done;
        }
    }
    for (auto& [docID, stored] : written) stored_[docID] = std::move(stored);
    dirty.clear();
    return {};
}

std::optional<std::vector<std::uint8_t>> SyncDocuments::takeAppendedChanges(const std::string& docID,
                                                                              const plait::Heads& from,
                                                                              const plait::Heads& to) {
    auto found = appended_.find(docID);
    if (found == appended_.end() || found->second.from != from || found->second.to != to) return std::nullopt;
    std::vector<std::uint8_t> bytes = std::move(found->second.bytes);
    appended_.erase(found);
    return bytes;
}

bool SyncDocuments::saveDocuments(bool compact, bool compactionFollows) {
    auto saved = writeDocuments(compact, compactionFollows);
    if (!saved) logger().error("Failed to save sync state: " + saved.error().describe());
    writeFailure = saved ? std::nullopt : std::optional(reasonOf(saved.error()));
    return saved.has_value();
}

bool SyncDocuments::saveAll(const std::function<bool()>& beforeState) {
    writeFailure.reset();
    auto write = [&]() -> Result<void> {
        if (auto written = writeDocuments(false); !written) {
            writeFailure = reasonOf(written.error());
            return written;
        }
        if (stateDirty) {
            if (beforeState && !beforeState()) return failure(Error::because("the notes are not all saved yet"));
            if (auto written = state.write(directory_ / "state.json", fileSystem_); !written) {
                writeFailure = reasonOf(written.error());
                return written;
            }
            saved_ = state;
            stateDirty = false;
        }
        return {};
    };
    auto saved = write();
    if (!saved) logger().error("Failed to save sync state: " + saved.error().describe());
    return saved.has_value();
}

}  // namespace inkslate
