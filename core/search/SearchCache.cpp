#include "core/search/SearchCache.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace inkslate {

void SearchCache::align(const std::vector<Note>& notes) {
    bool same = ids_.size() == notes.size() &&
                std::equal(ids_.begin(), ids_.end(), notes.begin(), [](const Uuid& id, const Note& note) { return id == note.id; });
    if (same) return;
    // The notes were added, removed or reordered since the last search: move each held text
    // to its note's new position.
    std::unordered_map<Uuid, std::size_t> held;
    held.reserve(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i) held.emplace(ids_[i], i);
    std::vector<Uuid> ids;
    std::vector<NoteSearchText> texts(notes.size());
    ids.reserve(notes.size());
    for (std::size_t p = 0; p < notes.size(); ++p) {
        ids.push_back(notes[p].id);
        auto found = held.find(notes[p].id);
        if (found == held.end()) continue;
        std::swap(texts[p], texts_[found->second]);
        held.erase(found);  // a second note with the same id reads its own text
    }
    ids_ = std::move(ids);
    texts_ = std::move(texts);
}

std::size_t SearchCache::heldCount() const {
    return static_cast<std::size_t>(std::count_if(texts_.begin(), texts_.end(), [](const NoteSearchText& text) { return text.isRead(); }));
}

}  // namespace inkslate
