#pragma once

#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "core/search/SearchCache.h"
#include "core/search/SearchResult.h"

namespace inkslate {

class NoteStore;

// The search palette's state: the query, the paragraphs it found in every note (best first,
// at most 50) and the highlighted row. Every write of the query searches again at once; the
// model does not watch the store. Main thread only.
class SearchModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t resultLimit = 50;

    // The store must outlive the model.
    explicit SearchModel(NoteStore& store, QObject* parent = nullptr);

    const QString& query() const { return query_; }
    // Stores the text and searches, also when the text is the same.
    void setQuery(const QString& query);
    const std::vector<SearchResult>& results() const { return results_; }
    void setResults(std::vector<SearchResult> results);
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);

    // Results of the query over the store's notes; the selection goes back to the first row.
    void search();
    // Moves the selection by step, stopping at both ends; nothing without results.
    void moveSelection(int step);
    std::optional<SearchResult> selectedResult() const;

signals:
    void queryChanged();
    void resultsChanged();
    void selectedIndexChanged();

private:
    NoteStore& store_;
    QString query_;
    std::vector<SearchResult> results_;
    int selectedIndex_ = 0;
    // Each note's folded paragraphs, read again only when its text changed.
    SearchCache cache_;
};

}  // namespace inkslate
