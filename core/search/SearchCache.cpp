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

void SearchCache::wordsRead(std::size_t count, bool settled) {
    readSincePacking_ += count;
    // Notes read since the last packing have words of their own, and those they replaced
    // left gaps: once they are one in eight, all are packed again, a copy of the words alone.
    if (!settled || readSincePacking_ == 0 || readSincePacking_ * 8 < texts_.size()) return;
    std::size_t total = 0;
    for (const NoteSearchText& text : texts_) total += text.words().isRead() ? text.words().bytesHeld() : 0;
    auto packed = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(total, 1));
    std::size_t at = 0;
    for (NoteSearchText& text : texts_) {
        if (!text.words().isRead()) continue;
        const std::size_t size = text.words().bytesHeld();
        text.words().moveTo(packed.get() + at);
        at += size;
    }
    packedWords_ = std::move(packed);
    readSincePacking_ = 0;
}

std::size_t SearchCache::wordBytesHeld() const {
    std::size_t bytes = words_->bytesHeld();
    for (const NoteSearchText& text : texts_) bytes += text.words().bytesHeld();
    return bytes;
}

std::size_t SearchCache::bytesHeld() const {
    std::size_t bytes = words_->bytesHeld() + ids_.capacity() * sizeof(Uuid) + texts_.capacity() * sizeof(NoteSearchText);
    for (const NoteSearchText& text : texts_) bytes += text.bytesHeld();
    return bytes;
}

}  // namespace inkslate
