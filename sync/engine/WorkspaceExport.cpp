#include "sync/engine/WorkspaceExport.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sync/engine/PositionKeys.h"
#include "sync/engine/StoredHeads.h"

namespace inkslate {

namespace {

plait::Date dateOf(std::chrono::system_clock::time_point time) {
    return plait::Date{std::chrono::duration<double>(time.time_since_epoch()).count()};
}

}  // namespace

Result<void> exportWorkspace(const NoteStore& store, SyncDocuments& documents,
                             std::chrono::system_clock::time_point now) {
    WorkspaceDoc& workspace = documents.workspace();
    plait::Document& doc = workspace.doc();

    std::vector<Uuid> current;
    current.reserve(store.notes().size());
    for (const Note& note : store.notes()) current.push_back(note.id);
    const std::unordered_set<Uuid> currentSet(current.begin(), current.end());
    const std::vector<Uuid> applied = documents.state.appliedOrder.value_or(std::vector<Uuid>{});
    // The first place of each id; a hand-edited state may list one twice.
    std::unordered_map<Uuid, std::size_t> appliedPlace;
    for (std::size_t index = 0; index < applied.size(); ++index) appliedPlace.emplace(applied[index], index);
    bool changed = false;
    // Nothing but this export writes "closed" while it runs, so one read, kept up to date with
    // the closes written below, serves every note.
    std::unordered_set<Uuid> closed = workspace.closedIDs();

    // Tabs closed here since the last export.
    for (std::size_t index = 0; index < applied.size(); ++index) {
        const Uuid& id = applied[index];
        if (appliedPlace.at(id) != index) continue;  // a repeat
        if (currentSet.contains(id) || !workspace.isPlaced(id) || closed.contains(id)) continue;
        auto put = doc.put(workspace.closedID(), id.string(), plait::ScalarValue::Timestamp(dateOf(now)));
        if (!put) return failure(documentError(put.error()));
        closed.insert(id);
        changed = true;
    }

    // Titles of notes made here that nothing placed yet.
    std::vector<Uuid> newIDs;
    for (const Uuid& id : current) {
        if (!appliedPlace.contains(id)) newIDs.push_back(id);
    }
    for (const Uuid& id : newIDs) {
        const Note* note = store.note(id);
        if (!note || workspace.isPlaced(id) || closed.contains(id)) continue;
        auto put = doc.put(workspace.titlesID(), id.string(), plait::ScalarValue::String(note->fallbackTitle));
        if (!put) return failure(documentError(put.error()));
        changed = true;
    }

    const std::unordered_map<Uuid, std::string> positions =
        keyedByNoteID(workspace.stringEntries(workspace.positionsID()));
    const std::unordered_set<Uuid> newSet(newIDs.begin(), newIDs.end());
    std::vector<Uuid> toPlace;
    for (const Uuid& id : current) {
        if (newSet.contains(id) || (positions.contains(id) && !closed.contains(id))) toPlace.push_back(id);
    }

    // Notes whose relative order did not change keep their keys: all of them when none moved,
    // else a largest group that kept its order.
    std::vector<Uuid> placedBefore;
    std::vector<std::size_t> places;
    for (const Uuid& id : toPlace) {
        if (auto found = appliedPlace.find(id); found != appliedPlace.end()) {
            placedBefore.push_back(id);
            places.push_back(found->second);
        }
    }
    std::unordered_set<Uuid> stable;
    if (std::is_sorted(places.begin(), places.end())) {
        stable.insert(placedBefore.begin(), placedBefore.end());
    } else {
        for (std::size_t index : longestIncreasingSubsequence(places)) stable.insert(placedBefore[index]);
    }

    for (const auto& [id, key] : assignPositions(toPlace, positions, stable)) {
        auto put = doc.put(workspace.positionsID(), id.string(), plait::ScalarValue::String(key));
        if (!put) return failure(documentError(put.error()));
        changed = true;
    }

    if (changed) documents.markDirty("workspace");
    if (documents.state.appliedOrder != current) {
        documents.state.appliedOrder = current;
        documents.stateDirty = true;
    }
    return {};
}

}  // namespace inkslate
