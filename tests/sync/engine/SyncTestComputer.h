#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/notes/NoteStore.h"
#include "platform/VirtualScheduler.h"
#include "sync/engine/SyncDocuments.h"
#include "tests/core/TemporaryDirectory.h"

namespace inkslate::test {

// One computer's side of synchronisation without the service: a note store and the sync
// documents, each in its own temporary data folder.
struct SyncTestComputer {
    SyncTestComputer() : store(folder.path(), scheduler), documents(folder.path() / "sync") {}

    // Makes the store hold exactly these notes, in this order.
    void setNotes(const std::vector<std::pair<Uuid, std::string>>& notes) {
        NoteStore::RemoteChanges changes;
        for (const auto& [id, markdown] : notes) {
            changes.order.push_back(id);
            changes.markdown[id] = markdown;
            changes.fallbackTitles[id] = "Title of " + id.string().substr(34);
        }
        store.applyRemote(changes);
    }
    std::vector<Uuid> order() const {
        std::vector<Uuid> ids;
        for (const Note& note : store.notes()) ids.push_back(note.id);
        return ids;
    }
    // Takes in every change the other computer's documents hold, as a pull would.
    void receiveFrom(SyncTestComputer& other) {
        auto workspace = other.documents.workspace().doc().save();
        (void)documents.workspace().doc().applyEncodedChanges(workspace);
        documents.followRoots("workspace");
        for (const std::string& docID : other.documents.allDocIDs()) {
            auto id = Uuid::parse(docID);
            if (!id) continue;
            NoteDoc* theirs = other.documents.existingNote(*id);
            if (!theirs) continue;
            (void)documents.note(*id).doc().applyEncodedChanges(theirs->doc().save());
            documents.followRoots(docID);
        }
    }

    inkslate::testing::TemporaryDirectory folder;
    VirtualScheduler scheduler;
    NoteStore store;
    SyncDocuments documents;
};

}  // namespace inkslate::test
