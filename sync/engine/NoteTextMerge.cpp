#include "sync/engine/NoteTextMerge.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/notes/TextEquality.h"
#include "sync/engine/BaseRecovery.h"
#include "sync/engine/PositionKeys.h"
#include "sync/engine/StoredHeads.h"

namespace inkslate {

Result<std::unordered_set<Uuid>> NoteTextMerge::adoptRemoteNotes() {
    documents_.endPull();
    WorkspaceDoc& workspace = documents_.workspace();
    const std::vector<Uuid> remoteOrder = workspace.visibleOrder();
    std::optional<std::string> lastKey;
    if (!remoteOrder.empty()) {
        const auto positions = keyedByNoteID(workspace.stringEntries(workspace.positionsID()));
        lastKey = positions.at(remoteOrder.back());
    }

    std::unordered_set<Uuid> touched;
    // Adoption writes no closes: one read serves every note.
    const std::unordered_set<Uuid> closed = workspace.closedIDs();
    // Copies are appended to the store while its notes are gone through.
    const std::vector<Note> notes = store_.notes();
    for (const Note& note : notes) {
        if (!closed.contains(note.id) && !workspace.isPlaced(note.id)) {
            if (remoteOrder.empty() || !note.markdown.empty()) {
                if (auto placed = appendToWorkspace(note, lastKey); !placed) return failure(placed.error());
            }
            continue;
        }
        NoteDoc& doc = documents_.note(note.id);
        if (documents_.awaitsHistory(note.id)) continue;  // its text is not known yet
        if (!sameText(doc.currentText(), note.markdown)) {
            if (!note.markdown.empty()) {
                const Note copy = store_.appendNote(note.markdown);
                if (auto placed = appendToWorkspace(copy, lastKey); !placed) return failure(placed.error());
            }
            store_.update(note.id, doc.currentText());
            touched.insert(note.id);
        }
        setBaseHeads(doc.doc().heads(), note.id);
    }

    // The order the store has now, copies at its end: were a copy listed beside its original,
    // the export would take every note after it for moved and key them in among the account's.
    std::vector<Uuid> newOrder;
    for (const Note& note : store_.notes()) newOrder.push_back(note.id);
    documents_.markDirty("workspace");
    documents_.state.appliedOrder = std::move(newOrder);
    return touched;
}

Result<void> NoteTextMerge::appendToWorkspace(const Note& note, std::optional<std::string>& lastKey) {
    WorkspaceDoc& workspace = documents_.workspace();
    std::string key = keyBetween(lastKey, std::nullopt);
    const std::string id = note.id.string();
    if (auto put = workspace.doc().put(workspace.positionsID(), id, plait::ScalarValue::String(key)); !put)
        return failure(documentError(put.error()));
    if (auto put = workspace.doc().put(workspace.titlesID(), id, plait::ScalarValue::String(note.fallbackTitle)); !put)
        return failure(documentError(put.error()));
    lastKey = std::move(key);
    documents_.note(note.id);
    return {};
}

std::vector<Uuid> NoteTextMerge::syncedNoteIDs() const {
    const WorkspaceDoc& workspace = documents_.workspace();
    const std::unordered_set<Uuid> closed = workspace.closedIDs();
    std::vector<Uuid> ids;
    for (const Note& note : store_.notes()) {
        if (!closed.contains(note.id) && workspace.isPlaced(note.id)) ids.push_back(note.id);
    }
    return ids;
}

plait::Heads NoteTextMerge::resolveBaseHeads(const Uuid& id, NoteDoc& doc) const {
    if (auto entry = documents_.state.docs.find(id.string()); entry != documents_.state.docs.end()) {
        if (auto heads = decodedHeads(entry->second.baseHeads)) return std::move(*heads);
    }
    return doc.doc().heads();
}

void NoteTextMerge::setBaseHeads(const plait::Heads& heads, const Uuid& id, bool fileHoldsText) {
    const std::string key = id.string();
    std::string bytes = storedHeads(heads);
    // A base decided here is recorded even when the state named the same heads.
    const bool decided = documents_.unknownBases.erase(id) > 0;
    auto [entry, created] = documents_.state.docs.try_emplace(key);
    if (!created && entry->second.baseHeads == bytes && !decided) return;
    if (created || entry->second.baseHeads != bytes) {
        entry->second.baseHeads = bytes;
        documents_.stateDirty = true;
    }
    documents_.movedBases.push_back(SyncDocuments::MovedBase{id, std::move(bytes), fileHoldsText});
}

std::vector<NoteTextMerge::LocalText> NoteTextMerge::localTexts() const {
    std::vector<LocalText> texts;
    for (const Uuid& id : syncedNoteIDs()) {
        const Note* note = store_.note(id);
        if (!note || !store_.isSaved(id)) continue;
        texts.push_back(LocalText{id, note->markdown});
    }
    return texts;
}

Result<void> NoteTextMerge::writeLocalTexts() {
    documents_.endPull();
    store_.flush();
    auto replaced = writeLocalTexts(localTexts());
    if (!replaced) return failure(replaced.error());
    return followReplacedTexts(*replaced);
}

Result<void> NoteTextMerge::joinPartedNotes() {
    // Parted history (passes at once, changes a crash or a failed send kept back) is joined by
    // lines before any local text is merged in, by every computer that sees it alike.
    for (const Uuid& id : documents_.partedNotes()) {
        NoteDoc* doc = documents_.existingNote(id);
        if (!doc) continue;
        const plait::Heads before = doc->doc().heads();
        auto joined = doc->joinHeads();
        if (!joined) return failure(joined.error());
        if (*joined) {
            recordLocalChanges(id, *doc, before);
            documents_.markDirty(id.string());
        }
    }
    return {};
}

Result<std::vector<Uuid>> NoteTextMerge::writeLocalTexts(const std::vector<LocalText>& texts) {
    std::vector<Uuid> replaced;
    if (auto joined = joinPartedNotes(); !joined) return failure(joined.error());
    for (const LocalText& text : texts) {
        const Uuid& id = text.id;
        NoteDoc& doc = documents_.note(id);
        // Rebuilt from a damaged file: written once its history is back, as an edit of it.
        if (documents_.awaitsHistory(id)) continue;
        const plait::Heads before = doc.doc().heads();
        std::optional<plait::Heads> base = knownBaseHeads(id, doc);
        std::optional<std::string> merged;
        if (!base) {
            // Decided now that the pull is done: the document holds whatever the note's file
            // may have taken from the service.
            std::vector<plait::Heads> candidates;
            if (auto entry = documents_.state.docs.find(id.string()); entry != documents_.state.docs.end()) {
                if (auto heads = decodedHeads(entry->second.baseHeads)) candidates.push_back(std::move(*heads));
            }
            if (auto unknown = documents_.unknownBases.find(id); unknown != documents_.unknownBases.end()) {
                for (const std::string& heads : unknown->second) {
                    if (auto decoded = decodedHeads(heads)) candidates.push_back(std::move(*decoded));
                }
            }
            DecidedBase decided = decideUnknownBase(doc, text.markdown, candidates);
            base = std::move(decided.base);
            merged = std::move(decided.text);
        }
        // Only a document that moved since base can hold a new text object; such a note is
        // followed on the main thread, since that may change the store.
        if (before != *base) {
            if (auto object = doc.textObjectAt(*base); object && *object != std::optional(doc.text())) {
                replaced.push_back(id);
                continue;
            }
        }
        auto newBase = doc.setText(merged ? *merged : text.markdown, *base);
        if (!newBase) return failure(newBase.error());
        for (const plait::ChangeHash& hash : *newBase) {
            if (!before.contains(hash)) documents_.localChanges.push_back({id, storedHeads({hash}), storedHeads(*base)});
        }
        // The change joining that edit to the document is unsent too.
        recordLocalChanges(id, doc, before, &*newBase);
        // Lines added to the note's text are not in its file: only the store's text derives
        // from the new heads until it is written.
        setBaseHeads(*newBase, id, !merged);
        if (doc.doc().heads() != before) documents_.markDirty(id.string());
    }
    return replaced;
}

void NoteTextMerge::recordLocalChanges(const Uuid& id, NoteDoc& doc, const plait::Heads& before,
                                       const plait::Heads* recorded) {
    // A base the store moves onto such a change names heads that only this computer has until
    // they are sent: a save that fails before the send must leave the launch the heads it was
    // made on, as for the local edit itself.
    for (const plait::ChangeHash& hash : doc.doc().heads()) {
        if (before.contains(hash) || (recorded && recorded->contains(hash))) continue;
        const auto parents = doc.doc().parentsOf(hash);
        if (!parents) continue;
        documents_.localChanges.push_back({id, storedHeads({hash}), storedHeads(*parents)});
    }
}

std::optional<plait::Heads> NoteTextMerge::knownBaseHeads(const Uuid& id, NoteDoc& doc) const {
    if (documents_.unknownBases.contains(id)) return std::nullopt;
    auto entry = documents_.state.docs.find(id.string());
    if (entry == documents_.state.docs.end()) return std::nullopt;
    auto heads = decodedHeads(entry->second.baseHeads);
    // Heads the document lacks even after the pull (a record that names changes never sent)
    // cannot be merged at.
    if (!heads || !std::all_of(heads->begin(), heads->end(),
                               [&](const plait::ChangeHash& hash) { return doc.doc().hasChange(hash); }))
        return std::nullopt;
    return heads;
}

Result<void> NoteTextMerge::followReplacedTexts(const std::vector<Uuid>& replaced) {
    std::vector<LocalText> copies;
    for (const Uuid& id : replaced) {
        if (!store_.note(id)) continue;
        NoteDoc& doc = documents_.note(id);
        const plait::Heads base = resolveBaseHeads(id, doc);
        auto object = doc.textObjectAt(base);
        if (!object) continue;
        if (auto followed = followReplacedText(id, doc, base, *object, copies); !followed) return followed;
    }
    // The copies are new documents from the seed: none of them holds a replaced object.
    if (auto written = writeLocalTexts(copies); !written) return failure(written.error());
    return {};
}

Result<void> NoteTextMerge::followReplacedText(const Uuid& id, NoteDoc& doc, const plait::Heads& base,
                                               const std::optional<plait::ObjId>& replaced,
                                               std::vector<LocalText>& copies) {
    // A diff against the old object cannot be applied to the new one, and a fork at base
    // would write into the object nobody shows any more: the note shows the document's text,
    // as on every computer, and only an edit made here since base has to be kept aside.
    const std::string local = store_.note(id)->markdown;
    const std::string shown = doc.currentText();
    if (sameText(local, shown)) {
        setBaseHeads(doc.doc().heads(), id);
        return {};
    }
    std::string atBase;
    if (replaced) {
        if (auto text = doc.doc().textAt(*replaced, base)) atBase = std::move(*text);
    }
    // No local edit: applyRemoteNotes shows the document's text and moves the base.
    if (sameText(local, atBase)) return {};
    if (host_ && !host_->canApplyRemoteChange(id)) return {};  // composing: a later pass
    if (!local.empty()) {
        const Note copy = store_.appendNote(local);
        std::optional<std::string> lastKey = lastVisibleKey();
        if (auto placed = appendToWorkspace(copy, lastKey); !placed) return placed;
        copies.push_back(LocalText{copy.id, local});
    }
    store_.update(id, shown);
    touched_.insert(id);
    setBaseHeads(doc.doc().heads(), id);
    return {};
}

std::optional<std::string> NoteTextMerge::lastVisibleKey() const {
    const WorkspaceDoc& workspace = documents_.workspace();
    const std::vector<Uuid> visible = workspace.visibleOrder();
    if (visible.empty()) return std::nullopt;
    return keyedByNoteID(workspace.stringEntries(workspace.positionsID())).at(visible.back());
}

std::vector<Uuid> NoteTextMerge::keepUnplacedNotes(const std::vector<Uuid>& visible,
                                                   std::unordered_set<Uuid>& unplaced) {
    WorkspaceDoc& workspace = documents_.workspace();
    std::unordered_map<Uuid, std::size_t> place;
    for (std::size_t index = 0; index < visible.size(); ++index) place.emplace(visible[index], index + 1);
    const std::unordered_set<Uuid> closed = workspace.closedIDs();
    // The notes to keep after each visible note, by its place (0: before the first).
    std::vector<std::vector<Uuid>> after(visible.size() + 1);
    std::size_t anchor = 0;
    for (const Note& note : store_.notes()) {
        if (auto found = place.find(note.id); found != place.end()) {
            anchor = found->second;
            continue;
        }
        // Never synchronised (an empty note the first pass left out): not kept.
        if (closed.contains(note.id) || !documents_.state.docs.contains(note.id.string())) continue;
        after[anchor].push_back(note.id);
        unplaced.insert(note.id);
    }
    if (unplaced.empty()) return visible;

    std::vector<Uuid> order = after[0];
    for (std::size_t index = 0; index < visible.size(); ++index) {
        order.push_back(visible[index]);
        order.insert(order.end(), after[index + 1].begin(), after[index + 1].end());
    }
    // A failed write leaves the rest unplaced until the next pass tries again.
    const auto positions = keyedByNoteID(workspace.stringEntries(workspace.positionsID()));
    const std::unordered_set<Uuid> kept(visible.begin(), visible.end());
    bool wrote = false;
    for (const auto& [id, key] : assignPositions(order, positions, kept)) {
        if (!workspace.doc().put(workspace.positionsID(), id.string(), plait::ScalarValue::String(key))) break;
        wrote = true;
    }
    if (wrote) documents_.markDirty("workspace");
    return order;
}

std::unordered_set<Uuid> NoteTextMerge::applyRemoteNotes(const std::vector<LocalText>* written) {
    documents_.endPull();
    std::unordered_map<Uuid, const std::string*> writtenTexts;
    if (written) {
        for (const LocalText& text : *written) writtenTexts.emplace(text.id, &text.markdown);
    }
    WorkspaceDoc& workspace = documents_.workspace();
    std::unordered_set<Uuid> unplaced;
    const std::vector<Uuid> order = keepUnplacedNotes(workspace.visibleOrder(), unplaced);
    const auto titles = keyedByNoteID(workspace.stringEntries(workspace.titlesID()));

    NoteStore::RemoteChanges changes;
    std::unordered_set<Uuid> touched = std::move(touched_);
    touched_.clear();
    for (const Uuid& id : order) {
        // Its local text was not written while it was unplaced: the next pass writes it as an
        // edit at its base, so neither its text nor its base changes here.
        if (unplaced.contains(id)) {
            changes.order.push_back(id);
            continue;
        }
        // A rebuilt document holds none of the note's text yet: neither show its text here nor
        // list the note, which applying that would create empty (and a later pass would then
        // write the emptiness over the account's text).
        if (documents_.awaitsHistory(id)) {
            if (store_.note(id)) changes.order.push_back(id);
            continue;
        }
        changes.order.push_back(id);
        NoteDoc* doc = documents_.existingNote(id);
        const std::string remote = doc ? doc->currentText() : std::string();
        const Note* local = store_.note(id);
        if (!local) {
            changes.markdown[id] = remote;
            if (auto title = titles.find(id); title != titles.end()) changes.fallbackTitles[id] = title->second;
        } else if (!sameText(local->markdown, remote)) {
            if (host_ && !host_->canApplyRemoteChange(id)) continue;  // composing: next pass
            if (written) {
                // Typed since the texts were written, or made since: the next pass merges it.
                auto text = writtenTexts.find(id);
                if (text == writtenTexts.end() || local->markdown != *text->second) continue;
            }
            changes.markdown[id] = remote;
            touched.insert(id);
        }
        if (doc) setBaseHeads(doc->doc().heads(), id);
    }

    store_.applyRemote(changes);
    if (documents_.state.appliedOrder != changes.order) {
        documents_.state.appliedOrder = changes.order;
        documents_.stateDirty = true;
    }
    return touched;
}

}  // namespace inkslate
