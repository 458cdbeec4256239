#include "sync/engine/BaseRecovery.h"

#include <string>

namespace inkslate {

std::optional<plait::Heads> recoveredBaseHeads(NoteDoc& doc, const plait::Heads& base, const TextDigest& noteText) {
    plait::Document& document = doc.doc();
    const plait::Heads current = document.heads();
    // Unmoved since base: whatever differs is the user's own edit.
    if (current == base) return std::nullopt;
    auto atBase = document.textAt(doc.text(), base);
    if (!atBase || TextDigest::of(*atBase) == noteText) return std::nullopt;
    if (TextDigest::of(doc.currentText()) == noteText) return current;

    // The edit was written as one change on top of base (in place or in a fork). History runs
    // in causal order, so such a change comes after every head of base: only the changes after
    // the last of them are searched.
    plait::Heads unseen = base;
    const std::vector<plait::ChangeHash> history = document.getHistory();
    for (auto hash = history.rbegin(); hash != history.rend(); ++hash) {
        if (unseen.erase(*hash) > 0) {
            if (unseen.empty()) break;
            continue;
        }
        auto change = document.change(*hash);
        if (!change || plait::Heads(change->deps.begin(), change->deps.end()) != base) continue;
        const plait::Heads candidate{*hash};
        auto text = document.textAt(doc.text(), candidate);
        if (text && TextDigest::of(*text) == noteText) return candidate;
    }
    return std::nullopt;
}

}  // namespace inkslate
