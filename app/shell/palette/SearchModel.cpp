// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include "app/shell/palette/SearchModel.h"

#include <algorithm>

#include "core/search/SearchEngine.h"

namespace inkslate {

SearchModel::SearchModel(NoteStore& store, QObject* parent) : QObject(parent), store_(store) {}

// queryChanged goes out before the search, so its listeners see the new query beside the old
// results. It can be the only signal: going from a blank query to one without matches leaves the
// results empty and the index at 0.
void SearchModel::setQuery(const QString& query) {
    bool changed = query != query_;
    query_ = query;
    if (changed) emit queryChanged();
    search();
}

void SearchModel::setResults(std::vector<SearchResult> results) {
    if (results == results_) return;
    results_ = std::move(results);
    emit resultsChanged();
}

// Takes the index as it is; selectedResult does the range check.
void SearchModel::setSelectedIndex(int index) {
    if (index == selectedIndex_) return;
    selectedIndex_ = index;
    emit selectedIndexChanged();
}

void SearchModel::search() {
    // Results are replaced before the index is reset, so during resultsChanged the index may still
    // point past the new end.
    setResults(SearchEngine::search(query_.toStdString(), store_.notes(), resultLimit, cache_));
    setSelectedIndex(0);
}

void SearchModel::moveSelection(int step) {
    if (results_.empty()) return;
    int last = static_cast<int>(results_.size()) - 1;
    // With 5 results, a step of 1 from index 4 gives min(4, 5) = 4, so no signal goes out.
    setSelectedIndex(std::min(last, std::max(0, selectedIndex_ + step)));
}

std::optional<SearchResult> SearchModel::selectedResult() const {
    if (selectedIndex_ < 0 || selectedIndex_ >= static_cast<int>(results_.size())) return std::nullopt;
    return results_[static_cast<std::size_t>(selectedIndex_)];
}

}  // namespace inkslate
