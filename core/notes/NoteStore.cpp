#include "core/notes/NoteStore.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "core/notes/NoteIndex.h"
#include "core/notes/TextEquality.h"
#include "core/search/WorkerPool.h"
#include "platform/AtomicFile.h"
#include "platform/Check.h"
#include "platform/Utf.h"

namespace inkslate {

namespace {

constexpr const char* saveFailure = "Failed to save notes: ";
constexpr const char* trashFailure = "Failed to trash note: ";

std::string untitled(std::size_t number) { return "Untitled " + std::to_string(number); }

// Runs body for 0 ..< count on the shared worker threads and returns once every call has. Items
// are taken in small batches in turn, so a thread that runs late holds up no others.
void forEachInParallel(std::size_t count, const std::function<void(std::size_t)>& body) {
    constexpr std::size_t batch = 16;
    std::size_t slices = std::clamp<std::size_t>((count + 127) / 128, 1, 8);
    std::atomic<std::size_t> next{0};
    WorkerPool::shared().run(slices, [&](std::size_t) {
        for (std::size_t begin; (begin = next.fetch_add(batch, std::memory_order_relaxed)) < count;) {
            for (std::size_t i = begin; i < std::min(begin + batch, count); ++i) body(i);
        }
    });
}

// Whether text is UTF-8, as isValidUtf8 answers: ASCII (most of a note) is passed over eight
// bytes at a time, and only the runs of other bytes between it are checked in full. No
// sequence spans an ASCII byte, so the text is valid exactly when each such run is.
bool isUtf8Text(std::string_view text) {
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        if (end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, 8);
            const std::uint64_t high = word & 0x8080808080808080ull;
            if (high == 0) {
                at += 8;
                continue;
            }
            at += std::countr_zero(high) / 8;  // the first byte with its high bit set
        } else if (static_cast<unsigned char>(*at) < 0x80) {
            ++at;
            continue;
        }
        const char* run = at;
        while (at < end && static_cast<unsigned char>(*at) >= 0x80) ++at;
        if (!isValidUtf8(std::string_view(run, static_cast<std::size_t>(at - run)))) return false;
    }
    return true;
}

// Whether a file's bytes are a note's text: UTF-8 without a NUL byte. No editor types NUL, and a
// file left zero-filled by a power cut would otherwise replace the note everywhere.
bool isNoteText(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos && isUtf8Text(bytes); }

// The index as it may be stored now: the notes whose file exists, in tab order, and whether
// that is every note.
std::pair<NoteIndex, bool> storableIndex(const std::vector<Note>& notes, const Uuid& current,
                                         const std::unordered_set<Uuid>& unwritten) {
    NoteIndex index;
    bool complete = true;
    for (const Note& note : notes) {
        if (unwritten.contains(note.id)) {
            complete = false;
            continue;
        }
        index.order.push_back(note.id);
        index.fallbackTitles[note.id.string()] = note.fallbackTitle;
    }
    if (!unwritten.contains(current)) index.currentTab = current;
    return {std::move(index), complete};
}

}  // namespace

bool operator==(const NoteStore::RemoteChanges& a, const NoteStore::RemoteChanges& b) {
    auto sameTexts = [](const std::unordered_map<Uuid, std::string>& x, const std::unordered_map<Uuid, std::string>& y) {
        if (x.size() != y.size()) return false;
        for (const auto& [id, text] : x) {
            auto other = y.find(id);
            if (other == y.end() || !sameText(text, other->second)) return false;
        }
        return true;
    };
    return a.order == b.order && sameTexts(a.fallbackTitles, b.fallbackTitles) && sameTexts(a.markdown, b.markdown);
}

NoteStore::NoteStore(std::filesystem::path directory, Scheduler& scheduler, FileSystem& fileSystem)
    : directory_(std::move(directory)),
      scheduler_(scheduler),
      files_(fileSystem),
      owner_(std::this_thread::get_id()),
      currentID_(Uuid::random()),
      self_(std::make_shared<NoteStore*>(this)) {
    load();
}

NoteStore::~NoteStore() {
    *self_ = nullptr;
    saveTask_.cancel();
}

void NoteStore::requireOwnerThread() const {
    INKSLATE_CHECK(std::this_thread::get_id() == owner_,
                   "NoteStore used from a thread other than the one that created it");
}

std::filesystem::path NoteStore::fileURL(const Uuid& id) const {
    return notesDirectory() / (id.string() + ".md");
}

std::filesystem::path NoteStore::fileOnDisk(const Uuid& id) const {
    auto legacy = legacyFiles_.find(id);
    return legacy == legacyFiles_.end() ? fileURL(id) : legacy->second;
}

Result<void> NoteStore::createDirectories() const { return files_.createFolders(notesDirectory()); }

// MARK: Loading

void NoteStore::load() {
    (void)createDirectories();

    NoteIndex index;
    if (auto bytes = files_.readWhole(directory_ / "index.json", maxIndexBytes)) {
        if (auto decoded = NoteIndex::decode(*bytes)) index = std::move(*decoded);
    }

    struct NoteFile {
        NoteFile(std::string name, const Uuid& id, bool canonical) : name(std::move(name)), id(id), canonical(canonical) {}
        std::string name;
        Uuid id;
        bool canonical;
        bool listed = false;
        // The creation time of an unlisted file; one that cannot be read sorts first.
        std::pair<std::int64_t, std::uint32_t> date{std::numeric_limits<std::int64_t>::min(), 0};
        std::optional<std::string> text;  // none when unreadable
        std::optional<std::string> title;  // the title the text gives, if any
        std::optional<FileSystem::Status> status;  // of the file read, when readable
        const std::string* fallbackTitle = nullptr;  // the index's, if it has one
    };
    // The files by id; ids are looked up once each, so the rest of the work goes by position.
    const std::filesystem::path folder = notesDirectory();
    std::vector<NoteFile> files;
    std::unordered_map<Uuid, std::size_t> slots;
    auto listed = files_.list(folder);
    std::vector<FileSystem::Entry> entries = listed ? std::move(*listed) : std::vector<FileSystem::Entry>{};
    files.reserve(entries.size());
    slots.reserve(entries.size());
    for (FileSystem::Entry& entry : entries) {
        std::string_view name = entry.name;
        if (!name.ends_with(".md")) continue;
        std::string_view stem = name.substr(0, name.size() - 3);
        auto id = Uuid::parse(stem);
        if (!id) continue;
        if (entry.kind == FileSystem::Kind::Folder) continue;
        if (entry.kind == FileSystem::Kind::SymbolicLink) {
            auto target = files_.status(folder / entry.name, true);
            if (target && target->kind == FileSystem::Kind::Folder) continue;
        }
        // A name that parses differs from the canonical one only in the case of its letters.
        bool canonical = std::none_of(stem.begin(), stem.end(), [](char c) { return c >= 'a' && c <= 'f'; });
        auto [slot, inserted] = slots.try_emplace(*id, files.size());
        // Both spellings of one id on a case-sensitive file system: the canonical file is the
        // note; the other stays untouched.
        if (inserted) {
            files.emplace_back(std::move(entry.name), *id, canonical);
        } else if (canonical) {
            files[slot->second] = NoteFile(std::move(entry.name), *id, canonical);
        }
    }

    std::vector<std::size_t> order;
    order.reserve(files.size());
    for (const Uuid& id : index.order) {
        auto slot = slots.find(id);
        if (slot == slots.end() || files[slot->second].listed) continue;
        files[slot->second].listed = true;
        order.push_back(slot->second);
    }
    // Titles are stored under the id's text as written; the store looks them up under the
    // canonical text, so only keys in that form can name a note.
    for (const auto& [key, title] : index.fallbackTitles) {
        auto id = Uuid::parse(key);
        if (!id || std::any_of(key.begin(), key.end(), [](char c) { return c >= 'a' && c <= 'f'; })) continue;
        if (auto slot = slots.find(*id); slot != slots.end()) files[slot->second].fallbackTitle = &title;
    }

    // The time goes into system calls, which run side by side: read on a few threads.
    forEachInParallel(files.size(), [&](std::size_t i) {
        NoteFile& file = files[i];
        const std::filesystem::path path = folder / file.name;
        // Only a regular file within the size limit is read: a FIFO or device would block or
        // never end. Anything else loads empty and is kept in the trash before it is replaced.
        FileSystem::Status status;
        auto read = files_.readWhole(path, maxNoteBytes, &status);
        if (read && isNoteText(*read)) {
            file.status = status;
            file.text = std::move(*read);
            file.title = Note::textTitle(*file.text);
        }
        if (file.listed) return;
        if (!read) {
            auto found = files_.status(path, true);
            if (!found) return;
            status = *found;
        }
        if (status.hasCreationTime) file.date = {status.createdSeconds, status.createdNanoseconds};
    });

    // Unlisted files follow by creation time, then by name: the canonical names sort as the
    // ids' bytes do.
    std::size_t listedCount = order.size();
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
        if (!files[slot].listed) order.push_back(slot);
    }
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(listedCount), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(files[a].date, files[a].id) < std::tie(files[b].date, files[b].id);
    });

    std::vector<Note> notes;
    notes.reserve(order.size());
    knownVersions_.reserve(order.size());
    for (std::size_t position = 0; position < order.size(); ++position) {
        NoteFile& file = files[order[position]];
        const Uuid& id = file.id;
        if (!file.text) unreadable_.insert(id);
        if (!file.canonical) legacyFiles_.emplace(id, folder / file.name);
        notes.emplace_back(id, file.text ? std::move(*file.text) : std::string(),
                           file.fallbackTitle ? *file.fallbackTitle : untitled(position + 1), std::move(file.title));
        if (file.canonical && file.status) knownVersions_.emplace(id, FileVersion(*file.status, notes.back()));
    }
    setNotes(std::move(notes));

    if (!notes_.empty()) {
        bool known = index.currentTab && note(*index.currentTab);
        setCurrentID(known ? *index.currentTab : notes_.front().id);
        return;
    }
    createNote();
    flush();
}

// MARK: Reading

const std::vector<Note>& NoteStore::notes() const {
    requireOwnerThread();
    return notes_;
}

const Uuid& NoteStore::currentID() const {
    requireOwnerThread();
    return currentID_;
}

const Note& NoteStore::currentNote() const {
    const Note* current = note(currentID_);
    return current ? *current : notes_.front();
}

std::size_t NoteStore::currentIndex() const {
    requireOwnerThread();
    for (std::size_t i = 0; i < notes_.size(); ++i) {
        if (notes_[i].id == currentID_) return i;
    }
    return 0;
}

const Note* NoteStore::note(const Uuid& id) const {
    requireOwnerThread();
    for (const Note& candidate : notes_) {
        if (candidate.id == id) return &candidate;
    }
    return nullptr;
}

// MARK: Observation

void NoteStore::setNotes(std::vector<Note> notes) {
    bool same = notes.size() == notes_.size() && std::equal(notes.begin(), notes.end(), notes_.begin());
    notes_ = std::move(notes);
    if (!same) notesChanged.send();
}

void NoteStore::setCurrentID(const Uuid& id) {
    if (id == currentID_) return;
    currentID_ = id;
    currentIDChanged.send();
}

void NoteStore::raiseLocalChange() {
    if (onLocalChange) onLocalChange();
}

// MARK: Operations

Note NoteStore::createNote() {
    requireOwnerThread();
    std::unordered_set<std::string> titles;
    for (const Note& existing : notes_) titles.insert(existing.fallbackTitle);
    std::size_t number = notes_.size() + 1;
    while (titles.contains(untitled(number))) ++number;
    notes_.emplace_back(Uuid::random(), std::string(), untitled(number));
    notesChanged.send();
    Note created = notes_.back();
    setCurrentID(created.id);
    dirtyNotes_.insert(created.id);
    unwritten_.insert(created.id);
    scheduleSave(true);
    raiseLocalChange();
    return created;
}

Note NoteStore::appendNote(std::string markdown) {
    requireOwnerThread();
    Uuid selected = currentID_;
    Note created = createNote();
    update(created.id, std::move(markdown));
    setCurrentID(selected);
    return notes_.back();
}

void NoteStore::update(const Uuid& id, std::string markdown) {
    requireOwnerThread();
    auto found = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) { return n.id == id; });
    if (found == notes_.end() || sameText(found->markdown, markdown)) return;
    pinDigest(*found);
    found->title = Note::makeTitle(markdown, found->fallbackTitle);
    found->markdown = std::move(markdown);
    found->revision = Note::nextRevision();
    notesChanged.send();
    dirtyNotes_.insert(id);
    scheduleSave(false);
    raiseLocalChange();
}

void NoteStore::close(const Uuid& id) {
    requireOwnerThread();
    auto found = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) { return n.id == id; });
    if (found == notes_.end()) return;
    std::size_t position = static_cast<std::size_t>(found - notes_.begin());
    bool wasSelected = id == currentID_;
    Note removed = std::move(*found);
    notes_.erase(found);
    notesChanged.send();
    dirtyNotes_.erase(id);
    trash(removed);
    if (notes_.empty()) {
        createNote();
    } else if (wasSelected) {
        setCurrentID(notes_[std::min(position, notes_.size() - 1)].id);
    }
    scheduleSave(true);
    raiseLocalChange();
}

void NoteStore::select(const Uuid& id) {
    requireOwnerThread();
    if (id == currentID_ || !note(id)) return;
    setCurrentID(id);
    scheduleSave(true);
}

void NoteStore::select(std::ptrdiff_t index) {
    requireOwnerThread();
    if (index < 0 || static_cast<std::size_t>(index) >= notes_.size()) return;
    select(notes_[static_cast<std::size_t>(index)].id);
}

void NoteStore::selectAdjacent(std::ptrdiff_t offset) {
    requireOwnerThread();
    auto count = static_cast<std::ptrdiff_t>(notes_.size());
    std::ptrdiff_t target = static_cast<std::ptrdiff_t>(currentIndex()) + offset;
    select(((target % count) + count) % count);
}

void NoteStore::move(const Uuid& id, std::ptrdiff_t to) {
    requireOwnerThread();
    auto found = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) { return n.id == id; });
    if (found == notes_.end()) return;
    Note moving = std::move(*found);
    notes_.erase(found);
    std::ptrdiff_t target = std::clamp<std::ptrdiff_t>(to, 0, static_cast<std::ptrdiff_t>(notes_.size()));
    notes_.insert(notes_.begin() + target, std::move(moving));
    notesChanged.send();
    scheduleSave(true);
    raiseLocalChange();
}

void NoteStore::applyRemote(const RemoteChanges& changes) {
    requireOwnerThread();
    std::unordered_map<Uuid, std::size_t> positions;
    for (std::size_t i = 0; i < notes_.size(); ++i) positions.emplace(notes_[i].id, i);

    // Text updates, on copies: nothing changes unless the new list differs.
    std::unordered_map<Uuid, Note> updated;
    for (const auto& [id, text] : changes.markdown) {
        auto position = positions.find(id);
        if (position == positions.end()) continue;
        const Note& current = notes_[position->second];
        if (sameText(current.markdown, text)) continue;
        updated.emplace(id, Note(id, text, current.fallbackTitle));
    }
    auto latest = [&](const Uuid& id) -> const Note& {
        auto found = updated.find(id);
        return found != updated.end() ? found->second : notes_[positions.at(id)];
    };

    std::vector<Note> next;
    std::unordered_set<Uuid> kept;
    std::vector<Uuid> created;
    std::string defaultTitle = untitled(notes_.size() + 1);
    for (const Uuid& id : changes.order) {
        if (!kept.insert(id).second) continue;
        if (positions.contains(id)) {
            next.push_back(latest(id));
            continue;
        }
        auto text = changes.markdown.find(id);
        auto title = changes.fallbackTitles.find(id);
        next.emplace_back(id, text != changes.markdown.end() ? text->second : std::string(),
                          title != changes.fallbackTitles.end() ? title->second : defaultTitle);
        created.push_back(id);
    }

    bool same = next.size() == notes_.size() && std::equal(next.begin(), next.end(), notes_.begin());
    if (same) return;

    for (const auto& [id, note] : updated) {
        pinDigest(notes_[positions.at(id)]);
        dirtyNotes_.insert(id);
    }
    for (const Uuid& id : created) {
        dirtyNotes_.insert(id);
        unwritten_.insert(id);
    }

    std::vector<Uuid> oldOrder;
    oldOrder.reserve(notes_.size());
    for (const Note& note : notes_) oldOrder.push_back(note.id);
    for (const Uuid& id : oldOrder) {
        if (kept.contains(id)) continue;
        dirtyNotes_.erase(id);
        trash(latest(id));
    }

    setNotes(std::move(next));
    if (notes_.empty()) {
        createNote();
        return;
    }

    if (!kept.contains(currentID_)) {
        auto current = std::find(oldOrder.begin(), oldOrder.end(), currentID_);
        std::size_t p = current == oldOrder.end() ? 0 : static_cast<std::size_t>(current - oldOrder.begin());
        std::optional<Uuid> chosen;
        for (std::size_t i = p; i < oldOrder.size() && !chosen; ++i) {
            if (kept.contains(oldOrder[i])) chosen = oldOrder[i];
        }
        for (std::size_t i = p; i > 0 && !chosen; --i) {
            if (kept.contains(oldOrder[i - 1])) chosen = oldOrder[i - 1];
        }
        setCurrentID(chosen ? *chosen : notes_.front().id);
    }
    scheduleSave(true);
}

// MARK: Saving

void NoteStore::scheduleSave(bool indexChanged) {
    if (indexChanged) indexDirty_ = true;
    saveTask_.cancel();
    std::weak_ptr<NoteStore*> weak = self_;
    saveTask_ = scheduler_.after(saveDelay, [weak] {
        auto self = weak.lock();
        if (!self || !*self) return;
        if ((*self)->saveHolds_ > 0) {
            (*self)->heldSavePending_ = true;
        } else {
            (*self)->save();
        }
    });
}

std::shared_ptr<void> NoteStore::holdDelayedSave() {
    requireOwnerThread();
    ++saveHolds_;
    std::weak_ptr<NoteStore*> weak = self_;
    return std::shared_ptr<void>(nullptr, [weak](void*) {
        auto self = weak.lock();
        if (!self || !*self) return;
        NoteStore& store = **self;
        if (--store.saveHolds_ > 0 || !store.heldSavePending_) return;
        store.heldSavePending_ = false;
        store.save();
    });
}

bool NoteStore::isSaved(const Uuid& id) const {
    requireOwnerThread();
    return !dirtyNotes_.contains(id) && !unwritten_.contains(id);
}

bool NoteStore::isUnreadable(const Uuid& id) const {
    requireOwnerThread();
    return unreadable_.contains(id);
}

bool NoteStore::hasFile(const Uuid& id) const {
    requireOwnerThread();
    return !unwritten_.contains(id);
}

bool NoteStore::flush() {
    requireOwnerThread();
    saveTask_.cancel();
    saveTask_ = TaskHandle();
    heldSavePending_ = false;
    save();
    return dirtyNotes_.empty() && !indexDirty_ && pendingTrash_.empty();
}

bool NoteStore::saveNotesFor(std::chrono::milliseconds budget) {
    requireOwnerThread();
    if (auto created = createDirectories(); !created) {
        log_.error(saveFailure + created.error().describe());
        return false;
    }
    return saveNotes(std::chrono::steady_clock::now() + budget) > 0;
}

void NoteStore::save() {
    requireOwnerThread();
    if (auto created = createDirectories(); !created) {
        log_.error(saveFailure + created.error().describe());
        return;
    }
    retryPendingTrash();
    saveNotes(std::nullopt);
    if (!indexDirty_) return;

    auto [index, complete] = storableIndex(notes_, currentID_, unwritten_);
    if (auto written = AtomicFile::write(directory_ / "index.json", index.encode(), files_); !written) {
        log_.error(saveFailure + written.error().describe());
        return;
    }
    // An index that had to leave out a note is written again once the note's file is.
    indexDirty_ = !complete;
}

// A note that cannot be written stays dirty for the next save; the others are written all the
// same. Notes go in batches whose files reach the disk with one sync, not two per note. Answers
// how many changed notes were left untried when time ran out.
std::size_t NoteStore::saveNotes(std::optional<std::chrono::steady_clock::time_point> until) {
    constexpr std::size_t batchSize = 32;
    // Slices of one sequence try a note that failed once only: a full save tries it again.
    if (!until) failedInSlices_.clear();
    std::vector<Uuid> pending;
    std::unordered_set<Uuid> left;
    for (const Uuid& id : dirtyNotes_) {
        if (failedInSlices_.contains(id)) {
            left.insert(id);
        } else {
            pending.push_back(id);
        }
    }
    std::unordered_set<Uuid> failed;
    std::size_t done = 0;
    while (done < pending.size()) {
        const std::size_t end = std::min(pending.size(), done + batchSize);
        saveBatch(std::vector<Uuid>(pending.begin() + static_cast<std::ptrdiff_t>(done),
                                    pending.begin() + static_cast<std::ptrdiff_t>(end)),
                  failed);
        done = end;
        if (until && std::chrono::steady_clock::now() >= *until) break;
    }
    if (until) failedInSlices_.insert(failed.begin(), failed.end());
    left.merge(failed);
    for (std::size_t i = done; i < pending.size(); ++i) left.insert(pending[i]);
    dirtyNotes_ = std::move(left);
    const std::size_t untried = pending.size() - done;
    if (untried == 0) failedInSlices_.clear();
    return untried;
}

// Every note's new bytes are made durable in a temporary file first; the owner is told their
// names before any replaces its note file, so that it can tell afterwards which replacements
// happened (a temporary file still there did not).
void NoteStore::saveBatch(const std::vector<Uuid>& batch, std::unordered_set<Uuid>& failed) {
    std::vector<const Note*> prepared;
    std::vector<std::filesystem::path> temporaries;
    auto prepare = [&](std::span<const Note* const> notes) {
        std::vector<std::pair<std::filesystem::path, std::string_view>> files;
        files.reserve(notes.size());
        for (const Note* current : notes) files.emplace_back(fileURL(current->id), current->markdown);
        auto written = AtomicFile::prepareMany(files, files_);
        if (!written) return std::optional<Error>(written.error());
        prepared.insert(prepared.end(), notes.begin(), notes.end());
        temporaries.insert(temporaries.end(), written->begin(), written->end());
        return std::optional<Error>();
    };
    std::vector<const Note*> candidates;
    for (const Uuid& id : batch) {
        if (const Note* current = note(id)) candidates.push_back(current);
    }
    if (candidates.empty()) return;
    constexpr std::size_t fewFiles = 8;
    // Several files reach the disk with one sync, not one each; one file that cannot be written
    // fails the batch, so each is tried alone and only that one stays dirty and is logged.
    if (candidates.size() < fewFiles || prepare(candidates)) {
        for (const Note* current : candidates) {
            if (auto error = prepare(std::span<const Note* const>(&current, 1))) {
                log_.error(saveFailure + error->describe());
                failed.insert(current->id);
            }
        }
    }
    if (prepared.empty()) return;
    std::vector<std::filesystem::path> leftovers;
    std::vector<Uuid> written;
    if (beforeNoteWrites && !beforeNoteWrites(prepared, temporaries)) {
        for (const Note* current : prepared) failed.insert(current->id);
        leftovers = std::move(temporaries);
    } else {
        std::vector<const Note*> renamed;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            const Note& current = *prepared[i];
            Result<void> replaced;
            if (unreadable_.contains(current.id)) replaced = preserveOriginal(current.id);
            if (replaced) replaced = keepOutsideChange(current);
            if (replaced) replaced = files_.rename(temporaries[i], fileURL(current.id));
            if (!replaced) {
                log_.error(saveFailure + replaced.error().describe());
                failed.insert(current.id);
                leftovers.push_back(temporaries[i]);
                continue;
            }
            renamed.push_back(&current);
            // The file holds this text now, whether or not that is durable yet.
            written.push_back(current.id);
        }
        if (!renamed.empty()) {
            if (auto synced = files_.syncFolder(notesDirectory()); !synced) {
                // In place but not known durable: written again by the next save, and until
                // then the index does not name a new note.
                log_.error(saveFailure + synced.error().describe());
                for (const Note* current : renamed) failed.insert(current->id);
            } else {
                for (const Note* current : renamed) finishWrite(*current);
            }
        }
    }
    if (afterNoteWrites && beforeNoteWrites) {
        afterNoteWrites(written, leftovers);
    } else {
        for (const auto& temporary : leftovers) (void)files_.remove(temporary);
    }
}

void NoteStore::finishWrite(const Note& note) {
    rememberWritten(note);
    unwritten_.erase(note.id);
    removeStaleFile(note.id);
}

void NoteStore::removeStaleFile(const Uuid& id) {
    auto legacy = legacyFiles_.find(id);
    if (legacy == legacyFiles_.end()) return;
    // On a case-insensitive file system both names are one file, which must stay.
    auto old = files_.status(legacy->second, false);
    auto current = files_.status(fileURL(id), false);
    bool sameFile = old && current && old->device == current->device && old->inode == current->inode;
    if (old && !sameFile) {
        if (auto removed = files_.remove(legacy->second); !removed) {
            log_.error(saveFailure + removed.error().describe());
            return;
        }
    }
    legacyFiles_.erase(legacy);
}

Result<void> NoteStore::preserveOriginal(const Uuid& id) {
    std::filesystem::path source = fileOnDisk(id);
    if (auto found = files_.status(source, false); !found) {
        if (found.error().code != std::errc::no_such_file_or_directory) return failure(found.error());
        unreadable_.erase(id);
        return {};
    }
    if (auto moved = moveIntoTrash(source, source.filename().string() + ".original"); !moved) return moved;
    unreadable_.erase(id);
    legacyFiles_.erase(id);
    log_.notice("Kept the unreadable file of note " + id.string() + " in the trash");
    return {};
}

// Only the entry is moved, never opened: a link, FIFO or device put where a note file should be
// is kept as it is, and nothing blocks on it.
Result<void> NoteStore::keepOutsideChange(const Note& note) {
    const std::filesystem::path path = fileURL(note.id);
    auto entry = files_.status(path, false);
    if (!entry) {
        if (entry.error().code == std::errc::no_such_file_or_directory) return {};
        return failure(entry.error());
    }
    if (!changedOutside(note, *entry)) return {};
    if (auto moved = moveIntoTrash(path, path.filename().string() + ".outside-change"); !moved) return moved;
    knownVersions_.erase(note.id);
    log_.notice("Kept an outside change to " + path.string() + " in Trash");
    return {};
}

bool NoteStore::changedOutside(const Note& note, const FileSystem::Status& entry) {
    const std::filesystem::path path = fileURL(note.id);
    // The write cannot replace a folder (it fails and is logged), so nothing of one is lost.
    if (entry.kind == FileSystem::Kind::Folder) return false;
    FileSystem::Status file = entry;
    if (entry.kind == FileSystem::Kind::SymbolicLink) {
        // The store read through the link; a link that leads nowhere holds nothing to lose.
        auto target = files_.status(path, true);
        if (!target) return false;
        file = *target;
    }
    auto known = knownVersions_.find(note.id);
    if (file.kind != FileSystem::Kind::Regular || known == knownVersions_.end()) return true;
    if (known->second.sameAs(file)) return false;
    // Touched but the same bytes (a backup tool, a sync client) is no change.
    pinDigest(note);
    if (!known->second.digest) return true;
    auto bytes = files_.readWhole(path, maxNoteBytes);
    return !bytes || !(TextDigest::of(*bytes) == *known->second.digest);
}

// The digest of the file's bytes is taken only when needed, from the note's text while that is
// still what the file holds: before the text changes, or when the file is checked.
void NoteStore::pinDigest(const Note& note) {
    auto known = knownVersions_.find(note.id);
    if (known == knownVersions_.end() || known->second.digest) return;
    if (known->second.revision == note.revision) known->second.digest = TextDigest::of(note.markdown);
}

// Under name, or name-2, name-3 and so on when taken: never over an earlier trash file.
Result<void> NoteStore::moveIntoTrash(const std::filesystem::path& source, const std::string& name) {
    if (auto created = files_.createFolders(trashDirectory()); !created) return created;
    for (int attempt = 1;; ++attempt) {
        std::filesystem::path target = trashDirectory() / (attempt == 1 ? name : name + "-" + std::to_string(attempt));
        auto moved = files_.renameNoReplace(source, target);
        if (moved || moved.error().code != std::errc::file_exists) return moved;
    }
}

void NoteStore::rememberWritten(const Note& note) {
    auto written = files_.status(fileURL(note.id), false);
    if (written) {
        knownVersions_.insert_or_assign(note.id, FileVersion(*written, note));
    } else {
        knownVersions_.erase(note.id);
    }
}

NoteStore::FileVersion::FileVersion(const FileSystem::Status& status, const Note& note)
    : device(status.device),
      inode(status.inode),
      size(status.size),
      modifiedSeconds(status.modifiedSeconds),
      modifiedNanoseconds(status.modifiedNanoseconds),
      revision(note.revision) {}

bool NoteStore::FileVersion::sameAs(const FileSystem::Status& status) const {
    return device == status.device && inode == status.inode && size == status.size &&
           modifiedSeconds == status.modifiedSeconds && modifiedNanoseconds == status.modifiedNanoseconds;
}

void NoteStore::trash(const Note& removed) {
    pendingTrash_.erase(removed.id);
    if (auto trashed = moveToTrash(removed); !trashed) {
        log_.error(trashFailure + trashed.error().describe());
        pendingTrash_.insert_or_assign(removed.id, removed);
    }
}

void NoteStore::retryPendingTrash() {
    auto pending = std::move(pendingTrash_);
    pendingTrash_.clear();
    for (const auto& [id, removed] : pending) {
        // A note that came back (a remote change re-created it) keeps its file.
        if (!note(id)) trash(removed);
    }
}

// Keeps the note's text in the trash, then removes its file. A failure leaves the note file in
// the notes folder.
Result<void> NoteStore::moveToTrash(const Note& removed) {
    if (unreadable_.contains(removed.id)) {
        if (auto kept = preserveOriginal(removed.id); !kept) return kept;
    }
    if (auto kept = keepOutsideChange(removed); !kept) return kept;
    std::filesystem::path source = fileURL(removed.id);
    if (!removed.markdown.empty()) {
        if (auto created = files_.createFolders(trashDirectory()); !created) return created;
        auto written = AtomicFile::write(trashDirectory() / source.filename(), removed.markdown, files_);
        if (!written) return written;
    }
    for (const std::filesystem::path& path : {source, fileOnDisk(removed.id)}) {
        auto deleted = files_.remove(path);
        if (!deleted && deleted.error().code != std::errc::no_such_file_or_directory) return deleted;
    }
    legacyFiles_.erase(removed.id);
    unwritten_.erase(removed.id);
    knownVersions_.erase(removed.id);
    return {};
}

}  // namespace inkslate
