/*
 * Gives typed access to the four root maps of a shared document through object ids that make looks
 * up once and the object then holds. The reads go through those held ids, so after a merge
 * replaces a root map they still see the old one until followRoots has run. followRoots copies
 * over what the new map lacks before it switches the id.
 */
#include "sync/engine/WorkspaceDoc.h"

#include <algorithm>

#include "sync/engine/NoteDoc.h"
#include "sync/engine/StoredHeads.h"

namespace inkslate {

Result<WorkspaceDoc> WorkspaceDoc::make(std::shared_ptr<plait::Document> doc) {
    auto positions = requireObject(*doc, "positions", plait::ObjType::Map);
    if (!positions) return failure(positions.error());
    auto titles = requireObject(*doc, "titles", plait::ObjType::Map);
    if (!titles) return failure(titles.error());
    auto closed = requireObject(*doc, "closed", plait::ObjType::Map);
    if (!closed) return failure(closed.error());
    auto assets = requireObject(*doc, "assets", plait::ObjType::Map);
    if (!assets) return failure(assets.error());
    // The pointer is moved only here, since each lookup above still dereferences doc.
    return WorkspaceDoc(std::move(doc), std::move(*positions), std::move(*titles), std::move(*closed),
                        std::move(*assets));
}

std::map<std::string, std::string> WorkspaceDoc::stringEntries(const plait::ObjId& map) const {
    std::map<std::string, std::string> result;
    auto entries = doc_->mapEntries(map);
    if (!entries) return result;
    for (const auto& [key, value] : *entries) {
        if (value.isScalar() && value.scalar().kind() == plait::ScalarValue::Kind::String)
            result.emplace(key, value.scalar().string());
    }
    return result;
}

std::unordered_map<Uuid, std::string> keyedByNoteID(const std::map<std::string, std::string>& entries) {
    std::unordered_map<Uuid, std::string> result;
    for (const auto& [key, value] : entries) {
        // If two keys parse to the same id, emplace keeps the first in the map's key order.
        if (auto id = Uuid::parse(key)) result.emplace(*id, value);
    }
    return result;
}

std::unordered_set<Uuid> WorkspaceDoc::closedIDs() const {
    std::unordered_set<Uuid> result;
    for (const std::string& key : doc_->keys(closedID_)) {
        if (auto id = Uuid::parse(key)) result.insert(*id);
    }
    return result;
}

std::vector<Uuid> WorkspaceDoc::visibleOrder() const {
    const std::unordered_set<Uuid> closed = closedIDs();
    std::vector<std::pair<std::string, Uuid>> placed;
    // The returned map is a temporary that lives as long as the loop, so its keys can be moved
    // out.
    for (auto& [id, key] : keyedByNoteID(stringEntries(positionsID_))) {
        if (!closed.contains(id)) placed.emplace_back(std::move(key), id);
    }
    // Uuid orders by its bytes, which is the order of its upper-case text.
    std::sort(placed.begin(), placed.end());
    std::vector<Uuid> order;
    order.reserve(placed.size());
    for (const auto& [key, id] : placed) order.push_back(id);
    return order;
}

bool WorkspaceDoc::isPlaced(const Uuid& id) const {
    auto value = doc_->get(positionsID_, id.string());
    // The first test is for a failed read, the second for an absent key. A value that is not a
    // string counts here too, though visibleOrder leaves such a note out.
    return value && value->has_value();
}

namespace {

// Puts into `to` the scalar entries of `from` under keys `to` lacks; answers whether it put any.
Result<bool> carryEntries(plait::Document& doc, const plait::ObjId& from, const plait::ObjId& to) {
    auto entries = doc.mapEntries(from);
    if (!entries) return false;
    const std::vector<std::string> present = doc.keys(to);
    const std::unordered_set<std::string> taken(present.begin(), present.end());
    bool carried = false;
    for (const auto& [key, value] : *entries) {
        // On a shared key the value already in the new map wins. Nested objects are not carried.
        if (!value.isScalar() || taken.contains(key)) continue;
        if (auto put = doc.put(to, key, value.scalar()); !put) return failure(documentError(put.error()));
        carried = true;
    }
    return carried;
}

}  // namespace

Result<bool> WorkspaceDoc::followRoots() {
    bool wrote = false;
    // Pointers to the members, so that the loop can replace each held id in place.
    const std::pair<const char*, plait::ObjId*> roots[] = {
        {"positions", &positionsID_}, {"titles", &titlesID_}, {"closed", &closedID_}, {"assets", &assetsID_}};
    for (const auto& [key, held] : roots) {
        auto current = requireObject(*doc_, key, plait::ObjType::Map);
        // A missing root and an unchanged id both leave the held id as it is.
        if (!current || *current == *held) continue;
        // Must come before the held id is replaced, as that id is the only way here to the old
        // map. After a failed write the id stays, so a later call tries again and skips the keys
        // already carried.
        auto carried = carryEntries(*doc_, *held, *current);
        if (!carried) return failure(carried.error());
        wrote = wrote || *carried;
        *held = std::move(*current);
    }
    return wrote;
}

bool WorkspaceDoc::isKnown(const Uuid& id) const {
    // closedIDs builds the whole set on each call, so the single lookup goes first.
    return isPlaced(id) || closedIDs().contains(id);
}

}  // namespace inkslate
