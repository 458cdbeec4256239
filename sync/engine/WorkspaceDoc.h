#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Error.h"
#include "platform/Uuid.h"
#include "plait/document.h"
#include "plait/obj_id.h"

namespace inkslate {

// The workspace document: four root maps keyed by note id text ("positions": position key,
// "titles": fallback title, "closed": when the tab was closed) or, for "assets", by image file
// name (its SHA-256 in lower-case hex).
class WorkspaceDoc {
public:
    // Fails with "missing <key>" for the first of the four maps the root lacks.
    static Result<WorkspaceDoc> make(std::shared_ptr<plait::Document> doc);

    plait::Document& doc() const { return *doc_; }
    const plait::ObjId& positionsID() const { return positionsID_; }
    const plait::ObjId& titlesID() const { return titlesID_; }
    const plait::ObjId& closedID() const { return closedID_; }
    const plait::ObjId& assetsID() const { return assetsID_; }

    // The text entries of one of the maps; other values are skipped, and a map that cannot be
    // read has none.
    std::map<std::string, std::string> stringEntries(const plait::ObjId& map) const;
    // The ids whose tabs were closed (keys of "closed" that are UUID text).
    std::unordered_set<Uuid> closedIDs() const;
    // The tab order: positioned notes that are not closed, by key, equal keys by id text.
    std::vector<Uuid> visibleOrder() const;
    // Whether "positions" holds any value for the note, or "closed" holds it.
    bool isKnown(const Uuid& id) const;
    // Whether "positions" holds any value for the note (a failed read counts as none).
    bool isPlaced(const Uuid& id) const;

    // Follows the root maps after a merge. A map a peer put in place of one of them is read and
    // written from then on, as on every other computer; the entries of the map it replaced that
    // it lacks are carried into it first, so no position, title, close or image record is lost
    // with the old map. A root that holds no map any more keeps the map last used. Answers
    // whether it wrote anything; on a failed write that root stays on its old map.
    Result<bool> followRoots();

private:
    WorkspaceDoc(std::shared_ptr<plait::Document> doc, plait::ObjId positions, plait::ObjId titles,
                 plait::ObjId closed, plait::ObjId assets)
        : doc_(std::move(doc)), positionsID_(std::move(positions)), titlesID_(std::move(titles)),
          closedID_(std::move(closed)), assetsID_(std::move(assets)) {}

    std::shared_ptr<plait::Document> doc_;
    plait::ObjId positionsID_, titlesID_, closedID_, assetsID_;
};

// The entries keyed by note id; keys that are not UUID text are dropped.
std::unordered_map<Uuid, std::string> keyedByNoteID(const std::map<std::string, std::string>& entries);

}  // namespace inkslate
