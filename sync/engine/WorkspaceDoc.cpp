#include "sync/engine/WorkspaceDoc.h"

#include <algorithm>

#include "sync/engine/NoteDoc.h"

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
    return value && value->has_value();
}

bool WorkspaceDoc::isKnown(const Uuid& id) const {
    return isPlaced(id) || closedIDs().contains(id);
}

}  // namespace inkslate
