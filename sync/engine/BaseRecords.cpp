#include "sync/engine/BaseRecords.h"

#include <algorithm>

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "sync/engine/StoredHeads.h"

namespace inkslate {

namespace {

const Log& logger() {
    static const Log log("org.corvendal.inkslate", "Sync");
    return log;
}

// A marker names one note; this bound only keeps a stray huge file out of memory.
constexpr std::uint64_t maxMarkerSize = 1 << 20;

}  // namespace

BaseRecords::BaseRecords(std::filesystem::path file, FileSystem& fileSystem)
    : file_(std::move(file)), fileSystem_(fileSystem), onDisk_(NoteBases::read(file_, fileSystem_)) {}

void BaseRecords::settleAtLaunch(const std::function<const std::string*(const Uuid&)>& textOf,
                                 const std::filesystem::path& notesFolder, std::optional<std::int64_t> stateGeneration,
                                 const std::function<bool(const Uuid&)>& unreadable) {
    notesFolder_ = notesFolder;
    // Older than the state: put back from a copy, or left while a build that keeps no record
    // (and so names no generation) wrote the state.
    const bool trusted = onDisk_.generation ? stateGeneration && *onDisk_.generation >= *stateGeneration
                                            : !stateGeneration;
    lastGeneration_ = std::max(onDisk_.generation.value_or(0), stateGeneration.value_or(0));
    if (trusted) generationOnDisk_ = onDisk_.generation;
    // Notes with a marker of a write the record missed, and what the marker names for those it
    // describes better than the record on disk.
    std::unordered_set<Uuid> unrecorded;
    std::map<Uuid, NoteBases::Entry> marked;
    if (auto entries = fileSystem_.list(notesFolder)) {
        for (const FileSystem::Entry& entry : *entries) {
            const std::string& name = entry.name;
            if (!name.starts_with('.') || !name.ends_with(".unrecorded")) continue;
            auto id = Uuid::parse(std::string_view(name).substr(1, name.size() - 1 - 11));
            if (!id) continue;
            markers_.emplace(*id, std::nullopt);
            const std::optional<NoteBases> marker = readMarker(*id);
            // A record written after the marker describes the note (a crash came before the
            // marker went).
            if (marker && onDisk_.generation && *onDisk_.generation > *marker->generation) continue;
            const NoteBases::Entry* named = nullptr;
            if (marker) {
                if (auto found = marker->notes.find(id->string()); found != marker->notes.end()) named = &found->second;
            }
            if (named) {
                marked.emplace(*id, *named);
            } else {
                unrecorded.insert(*id);
            }
        }
    }
    auto settle = [&](const Uuid& id, const NoteBases::Entry& entry) {
        std::optional<bool> replaced;
        if (entry.pendingHeads) replaced = replacedAtLaunch(entry, notesFolder);
        const std::string* text = textOf(id);
        if (!text) return;
        // Exact by the temporary file, even after another program edited the note file.
        if (!replaced && entry.pendingHeads && entry.pendingDigest)
            replaced = NoteBases::digestOf(*text) == *entry.pendingDigest;
        std::optional<std::string> heads = replaced.value_or(false) ? entry.pendingHeads : entry.heads;
        if (!heads) return;
        const bool known = trusted && !unrecorded.contains(id) && !(unreadable && unreadable(id));
        launch_.insert_or_assign(id, Launch{heads, entry.unsaved, known});
        if (known) notes_.insert_or_assign(id, Current{heads, heads, entry.unsaved});
    };
    for (const auto& [key, entry] : onDisk_.notes) {
        auto id = Uuid::parse(key);
        if (id && !marked.contains(*id)) settle(*id, entry);
    }
    for (const auto& [id, entry] : marked) settle(id, entry);
    dirty_ = record({}).notes != onDisk_.notes || !markers_.empty();
    // A leftover goes only after a record that no longer names it is on disk.
    if (!leftovers_.empty()) save();
}

std::optional<bool> BaseRecords::replacedAtLaunch(const NoteBases::Entry& entry, const std::filesystem::path& notesFolder) {
    if (!entry.pendingTemporary) return std::nullopt;
    const std::string& name = *entry.pendingTemporary;
    // A plain name of a hidden file beside the note files, nothing else.
    if (name.size() < 2 || name.front() != '.' || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    const std::filesystem::path temporary = notesFolder / name;
    auto found = fileSystem_.status(temporary, false);
    if (found) {
        leftovers_.insert(temporary);
        return false;
    }
    if (found.error().code == std::errc::no_such_file_or_directory) return true;
    logger().error("Failed to read the sync state: " + found.error().describe());
    return std::nullopt;
}

void BaseRecords::removeLeftovers() {
    std::erase_if(leftovers_, [this](const std::filesystem::path& temporary) {
        const std::string name = temporary.filename().string();
        for (const auto& [id, entry] : onDisk_.notes) {
            if (entry.pendingTemporary == name) return false;
        }
        (void)fileSystem_.remove(temporary);
        return true;
    });
}

std::optional<plait::Heads> BaseRecords::launchBase(const Uuid& id, NoteDoc& doc) const {
    auto found = launch_.find(id);
    if (found == launch_.end() || !found->second.known) return std::nullopt;
    auto heads = decodedHeads(found->second.heads);
    if (!heads || found->second.unsaved.empty()) return heads;
    plait::Document& document = doc.doc();
    bool replaced = false;
    // Each unsaved change stands for its deps at most once, so this ends.
    for (std::size_t round = 0; round <= found->second.unsaved.size(); ++round) {
        plait::Heads next;
        bool changed = false;
        for (const plait::ChangeHash& hash : *heads) {
            const std::string key = storedHeads(plait::Heads{hash});
            auto unsaved = found->second.unsaved.find(key);
            if (unsaved == found->second.unsaved.end() || document.hasChange(hash)) {
                next.insert(hash);
                continue;
            }
            auto deps = decodedHeads(unsaved->second);
            if (!deps) return std::nullopt;
            next.insert(deps->begin(), deps->end());
            changed = true;
        }
        *heads = std::move(next);
        if (!changed) break;
        replaced = true;
    }
    if (!replaced) return heads;
    // Heads of which one may precede another: only those no other one includes.
    auto frontier = document.headsAt(*heads);
    if (!frontier) return heads;
    return std::move(*frontier);
}

void BaseRecords::textDerivesFrom(const Uuid& id, const std::string& heads) {
    notes_[id].text = heads;
}

void BaseRecords::fileDerivesFrom(const Uuid& id, const std::string& heads) {
    Current& current = notes_[id];
    current.text = heads;
    if (current.file == heads) return;
    current.file = heads;
    dirty_ = true;
}

void BaseRecords::addUnsaved(const Uuid& id, const std::string& hash, const std::string& deps) {
    if (notes_[id].unsaved.insert_or_assign(hash, deps).second) dirty_ = true;
}

void BaseRecords::forgetSaved(const std::function<bool(const Uuid&, const std::string& hash)>& saved) {
    for (auto& [id, current] : notes_) {
        dirty_ |= std::erase_if(current.unsaved, [&](const auto& entry) { return saved(id, entry.first); }) > 0;
    }
}

void BaseRecords::keepOnly(const std::function<bool(const Uuid&)>& keep) {
    dirty_ |= std::erase_if(notes_, [&](const auto& entry) { return !keep(entry.first); }) > 0;
}

void BaseRecords::addMissing(const Uuid& id, const std::string& heads) {
    Current& current = notes_[id];
    if (current.file) return;
    current.file = heads;
    if (!current.text) current.text = heads;
    dirty_ = true;
}

void BaseRecords::clear() {
    notes_.clear();
    launch_.clear();
    // The folder is gone: no record on disk names anything, and the next one starts above any
    // generation a state may still name.
    onDisk_ = NoteBases{};
    onDiskKnown_ = true;
    generationOnDisk_.reset();
    unstamped_ = false;
    dirty_ = !markers_.empty();
}

NoteBases BaseRecords::record(const std::unordered_map<Uuid, Pending>& pending) const {
    NoteBases out;
    for (const auto& [id, current] : notes_) {
        NoteBases::Entry entry;
        entry.heads = current.file;
        entry.unsaved = current.unsaved;
        if (auto digest = pending.find(id); digest != pending.end()) {
            entry.pendingHeads = current.text;
            entry.pendingDigest = digest->second.digest;
            entry.pendingTemporary = digest->second.temporary;
        }
        if (!entry.heads && !entry.pendingHeads) continue;
        out.notes.emplace(id.string(), std::move(entry));
    }
    return out;
}

bool BaseRecords::write(const NoteBases& record) {
    if (onDiskKnown_ && record.notes == onDisk_.notes && markers_.empty()) return !unstamped_ || stamp();
    NoteBases stamped = record;
    stamped.generation = ++lastGeneration_;
    auto written = fileSystem_.createFolders(file_.parent_path());
    if (written) written = stamped.write(file_, fileSystem_);
    if (!written) {
        logger().error("Failed to save sync state: " + written.error().describe());
        writeFailure_ = written.error().code ? written.error().code.message() : written.error().message;
        // The file may hold this record or the one before.
        onDiskKnown_ = false;
        return false;
    }
    onDisk_ = std::move(stamped);
    onDiskKnown_ = true;
    generationOnDisk_ = onDisk_.generation;
    writeFailure_.reset();
    removeLeftovers();
    removeMarkers();
    unstamped_ = true;
    return stamp();
}

bool BaseRecords::stamp() {
    if (onWritten && generationOnDisk_) {
        if (auto named = onWritten(*generationOnDisk_); !named) {
            writeFailure_ = named.error().message;
            return false;
        }
    }
    unstamped_ = false;
    return true;
}

bool BaseRecords::onDiskNamesFileOf(const Uuid& id) const {
    if (!onDiskKnown_) return false;
    auto current = notes_.find(id);
    auto entry = onDisk_.notes.find(id.string());
    if (current == notes_.end() || !current->second.file) return entry == onDisk_.notes.end();
    if (entry == onDisk_.notes.end()) return false;
    // An announced write settles by its temporary file only; by the digest, a later write of
    // the note would hide that it happened.
    return entry->second.heads == current->second.file ||
           (entry->second.pendingTemporary && entry->second.pendingHeads == current->second.file);
}

std::filesystem::path BaseRecords::markerOf(const Uuid& id) const { return notesFolder_ / ("." + id.string() + ".unrecorded"); }

bool BaseRecords::mark(const Uuid& id, const NoteBases& attempted) {
    if (notesFolder_.empty()) return false;
    // What the record that could not be written names for the note, and the last generation
    // tried: any record on disk is no newer, and one written later is.
    NoteBases marker;
    marker.generation = lastGeneration_;
    if (auto entry = attempted.notes.find(id.string()); entry != attempted.notes.end()) marker.notes.insert(*entry);
    std::string bytes = marker.encode();
    auto found = markers_.find(id);
    if (found != markers_.end() && found->second == bytes) return true;
    if (auto written = AtomicFile::write(markerOf(id), bytes, fileSystem_); !written) {
        logger().error("Failed to save notes: " + written.error().describe());
        // The marker on disk may be the one before or this one; both are true of the note file
        // as long as it is not written.
        if (found != markers_.end()) found->second.reset();
        return false;
    }
    markers_.insert_or_assign(id, std::move(bytes));
    return true;
}

std::optional<NoteBases> BaseRecords::readMarker(const Uuid& id) const {
    auto bytes = fileSystem_.readWhole(markerOf(id), maxMarkerSize);
    if (!bytes) return std::nullopt;
    // Empty in builds whose markers named nothing.
    auto marker = NoteBases::decode(*bytes);
    if (!marker || !marker->generation) return std::nullopt;
    return marker;
}

void BaseRecords::removeMarkers() {
    std::erase_if(markers_, [this](const auto& marker) {
        const Uuid& id = marker.first;
        auto removed = fileSystem_.remove(markerOf(id));
        return removed || removed.error().code == std::errc::no_such_file_or_directory;
    });
}

bool BaseRecords::beforeWrites(const std::vector<const Note*>& notes,
                               const std::vector<std::filesystem::path>& temporaries) {
    std::unordered_map<Uuid, Pending> pending;
    std::vector<Uuid> unrecorded;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note* note = notes[i];
        auto current = notes_.find(note->id);
        const bool announced = current != notes_.end() && current->second.text &&
                               current->second.text != current->second.file;
        if (announced) {
            pending.emplace(note->id,
                            Pending{NoteBases::digestOf(note->markdown), temporaries.at(i).filename().string()});
        }
        if (announced || !onDiskNamesFileOf(note->id)) unrecorded.push_back(note->id);
    }
    if (unrecorded.empty()) {
        // Typing on a text whose base is on disk: the record may lag without harm, and a sync
        // folder that cannot be written must not keep the user's text from the notes folder.
        if (dirty_) save();
        return true;
    }
    const NoteBases attempted = record(pending);
    if (write(attempted)) {
        dirty_ = !pending.empty();
        return true;
    }
    dirty_ = true;
    // The sync folder cannot be written; the notes folder may. The typing goes to disk, and the
    // marker beside each file tells the launch what the record would have said of it.
    for (const Uuid& id : unrecorded) {
        if (!mark(id, attempted)) return false;
    }
    return true;
}

void BaseRecords::afterWrites(const std::vector<Uuid>& written, const std::vector<std::filesystem::path>& leftovers) {
    leftovers_.insert(leftovers.begin(), leftovers.end());
    bool moved = false;
    for (const Uuid& id : written) {
        auto current = notes_.find(id);
        if (current == notes_.end() || !current->second.text || current->second.text == current->second.file) continue;
        current->second.file = current->second.text;
        moved = true;
    }
    if (!moved) {
        // A leftover the record names goes with the next record; the others at once.
        if (!leftovers.empty() && onDiskKnown_) removeLeftovers();
        if (!leftovers_.empty()) dirty_ = true;
        if (!leftovers.empty()) save();
        return;
    }
    // The announced writes happened: recorded plainly at once, so that an edit of the file by
    // another program while the app is closed cannot make the launch doubt it.
    dirty_ = true;
    save();
}

bool BaseRecords::save() {
    if (!dirty_) return true;
    if (!write(record({}))) return false;
    dirty_ = false;
    return true;
}

}  // namespace inkslate
