#include "sync/engine/BaseRecovery.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/notes/TextEquality.h"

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

namespace {

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool holdsAll(plait::Document& document, const plait::Heads& heads) {
    return std::all_of(heads.begin(), heads.end(), [&](const plait::ChangeHash& hash) { return document.hasChange(hash); });
}

}  // namespace

std::string keepEveryLine(std::string_view note, std::string_view document) {
    const std::vector<std::string_view> kept = linesOf(document);
    const std::vector<std::string_view> wanted = linesOf(note);
    // Where each line stands in the document, and how many of it the note may still match.
    std::unordered_map<std::string_view, std::vector<std::size_t>> places;
    for (std::size_t index = 0; index < kept.size(); ++index) places[kept[index]].push_back(index);
    std::unordered_map<std::string_view, std::size_t> unmatched;
    for (const auto& [line, at] : places) unmatched[line] = at.size();
    // Lines to put in before each line of the document (the last slot: after all of them).
    std::vector<std::vector<std::string_view>> added(kept.size() + 1);
    std::size_t slot = 0;
    for (std::string_view line : wanted) {
        auto count = unmatched.find(line);
        if (count != unmatched.end() && count->second > 0) {
            --count->second;
            const std::vector<std::size_t>& at = places.at(line);
            auto next = std::lower_bound(at.begin(), at.end(), slot);
            if (next != at.end()) slot = *next + 1;
            continue;
        }
        added[slot].push_back(line);
    }
    std::string merged;
    merged.reserve(document.size() + note.size());
    bool first = true;
    auto put = [&](std::string_view line) {
        if (!first) merged += '\n';
        merged += line;
        first = false;
    };
    for (std::size_t index = 0; index <= kept.size(); ++index) {
        for (std::string_view line : added[index]) put(line);
        if (index < kept.size()) put(kept[index]);
    }
    // The text ends as the text its last line comes from.
    const bool newline = document.empty() || !added.back().empty() ? note.ends_with('\n') : document.ends_with('\n');
    if (newline) merged += '\n';
    return merged;
}

DecidedBase decideUnknownBase(NoteDoc& doc, const std::string& note, const std::vector<plait::Heads>& candidates) {
    plait::Document& document = doc.doc();
    const plait::Heads current = document.heads();
    if (sameText(doc.currentText(), note)) return {current, std::nullopt};
    for (const plait::Heads& heads : candidates) {
        if (heads.empty() || heads == current || !holdsAll(document, heads)) continue;
        if (auto text = doc.textAt(heads); text && sameText(*text, note)) return {heads, std::nullopt};
    }
    if (!candidates.empty() && !candidates.front().empty() && holdsAll(document, candidates.front())) {
        if (auto found = recoveredBaseHeads(doc, candidates.front(), TextDigest::of(note))) return {*found, std::nullopt};
    }
    return {current, keepEveryLine(note, doc.currentText())};
}

}  // namespace inkslate
