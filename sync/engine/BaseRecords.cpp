#include "sync/engine/BaseRecords.h"

#include "platform/Log.h"
#include "sync/engine/StoredHeads.h"

namespace inkslate {

namespace {

const Log& logger() {
    static const Log log("org.corvendal.inkslate", "Sync");
    return log;
}

}  // namespace

BaseRecords::BaseRecords(std::filesystem::path file, FileSystem& fileSystem)
    : file_(std::move(file)), fileSystem_(fileSystem), onDisk_(NoteBases::read(file_, fileSystem_)) {}

void BaseRecords::settleAtLaunch(const std::function<const std::string*(const Uuid&)>& textOf,
                                 const std::filesystem::path& notesFolder) {
    for (const auto& [key, entry] : onDisk_.notes) {
        auto id = Uuid::parse(key);
        if (!id) continue;
        std::optional<bool> replaced;
        if (entry.pendingHeads) replaced = replacedAtLaunch(entry, notesFolder);
        const std::string* text = textOf(*id);
        if (!text) continue;
        // Exact by the temporary file, even after another program edited the note file.
        if (!replaced && entry.pendingHeads && entry.pendingDigest)
            replaced = NoteBases::digestOf(*text) == *entry.pendingDigest;
        std::optional<std::string> heads = replaced.value_or(false) ? entry.pendingHeads : entry.heads;
        if (!heads) continue;
        launch_.insert_or_assign(*id, Launch{heads, entry.unsaved});
        notes_.insert_or_assign(*id, Current{heads, heads, entry.unsaved});
    }
    dirty_ = record({}) != onDisk_;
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
    if (found == launch_.end()) return std::nullopt;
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
    // Heads of which one may precede another: the frontier is the heads of a fork at them.
    auto fork = document.forkAt(*heads);
    if (!fork) return heads;
    return (*fork)->heads();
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
    auto [current, added] = notes_.try_emplace(id, Current{heads, heads, {}});
    if (added) dirty_ = true;
}

void BaseRecords::clear() {
    notes_.clear();
    unconfirmed_.clear();
    launch_.clear();
    onDisk_ = NoteBases{};
    dirty_ = false;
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
    if (onDiskKnown_ && record == onDisk_) return true;
    if (auto created = fileSystem_.createFolders(file_.parent_path()); !created) {
        logger().error("Failed to save sync state: " + created.error().describe());
        return false;
    }
    if (auto written = record.write(file_, fileSystem_); !written) {
        logger().error("Failed to save sync state: " + written.error().describe());
        onDiskKnown_ = false;
        return false;
    }
    onDisk_ = record;
    onDiskKnown_ = true;
    removeLeftovers();
    return true;
}

bool BaseRecords::beforeWrites(const std::vector<const Note*>& notes,
                               const std::vector<std::filesystem::path>& temporaries) {
    std::unordered_map<Uuid, Pending> pending;
    bool required = false;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Note* note = notes[i];
        required |= unconfirmed_.contains(note->id);
        auto current = notes_.find(note->id);
        if (current == notes_.end() || !current->second.text || current->second.text == current->second.file) continue;
        pending.emplace(note->id,
                        Pending{NoteBases::digestOf(note->markdown), temporaries.at(i).filename().string()});
    }
    if (pending.empty() && !required) {
        // Typing on a text whose base is on disk: the record may lag without harm, and a sync
        // folder that cannot be written must not keep the user's text from the notes folder.
        if (dirty_) save();
        return true;
    }
    if (!write(record(pending))) return false;
    unconfirmed_.clear();
    dirty_ = !pending.empty();
    return true;
}

void BaseRecords::afterWrites(const std::vector<Uuid>& written, const std::vector<std::filesystem::path>& leftovers) {
    leftovers_.insert(leftovers.begin(), leftovers.end());
    bool moved = false;
    for (const Uuid& id : written) {
        auto current = notes_.find(id);
        if (current == notes_.end() || !current->second.text || current->second.text == current->second.file) continue;
        current->second.file = current->second.text;
        unconfirmed_.insert(id);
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
    unconfirmed_.clear();
    return true;
}

}  // namespace inkslate
