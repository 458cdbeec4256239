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
        if (document.parentsOf(*hash) != std::optional(base)) continue;
        const plait::Heads candidate{*hash};
        auto text = document.textAt(doc.text(), candidate);
        if (text && TextDigest::of(*text) == noteText) return candidate;
    }
    return std::nullopt;
}

namespace {

// A line's text and the line end that follows it: "\n", "\r\n", a lone "\r" or U+2029, as the
// Markdown reader takes them; empty for a last line without one.
struct Line {
    std::string_view text;
    std::string_view end;
};

std::vector<Line> linesOf(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    while (start < text.size()) {
        at = text.find_first_of("\n\r\xE2", at);
        if (at == std::string_view::npos) {
            lines.push_back({text.substr(start), {}});
            break;
        }
        std::size_t after = at + 1;
        if (text[at] == '\xE2') {
            if (text.substr(at, 3) != "\xE2\x80\xA9") {
                at = after;  // another character
                continue;
            }
            after = at + 3;
        } else if (text[at] == '\r' && after < text.size() && text[after] == '\n') {
            ++after;
        }
        lines.push_back({text.substr(start, at - start), text.substr(at, after - at)});
        start = at = after;
    }
    return lines;
}

bool holdsAll(plait::Document& document, const plait::Heads& heads) {
    return std::all_of(heads.begin(), heads.end(), [&](const plait::ChangeHash& hash) { return document.hasChange(hash); });
}

}  // namespace

std::string keepEveryLine(std::string_view note, std::string_view document) {
    const std::vector<Line> kept = linesOf(document);
    const std::vector<Line> wanted = linesOf(note);
    // Lines are matched by their text alone: another editor may have changed every line end.
    // Where each line stands in the document, and how many of it the note may still match.
    std::unordered_map<std::string_view, std::vector<std::size_t>> places;
    for (std::size_t index = 0; index < kept.size(); ++index) places[kept[index].text].push_back(index);
    std::unordered_map<std::string_view, std::size_t> unmatched;
    for (const auto& [line, at] : places) unmatched[line] = at.size();
    // Lines to put in before each line of the document (the last slot: after all of them).
    std::vector<std::vector<Line>> added(kept.size() + 1);
    std::size_t slot = 0;
    for (const Line& line : wanted) {
        auto count = unmatched.find(line.text);
        if (count != unmatched.end() && count->second > 0) {
            --count->second;
            const std::vector<std::size_t>& at = places.at(line.text);
            auto next = std::lower_bound(at.begin(), at.end(), slot);
            if (next != at.end()) slot = *next + 1;
            continue;
        }
        added[slot].push_back(line);
    }
    // A line put in ends as the document's lines do, and the text ends as the text its last line
    // comes from; a last line without an end gets one when a line follows it.
    auto ending = std::find_if(kept.begin(), kept.end(), [](const Line& line) { return !line.end.empty(); });
    const std::string_view documentEnd = ending == kept.end() ? std::string_view() : ending->end;
    std::string merged;
    merged.reserve(document.size() + note.size());
    bool ended = true;
    auto put = [&](std::string_view text, std::string_view end) {
        if (!ended) merged += documentEnd.empty() ? std::string_view("\n") : documentEnd;
        merged += text;
        merged += end;
        ended = !end.empty();
    };
    for (std::size_t index = 0; index <= kept.size(); ++index) {
        for (const Line& line : added[index]) put(line.text, line.end.empty() || documentEnd.empty() ? line.end : documentEnd);
        if (index < kept.size()) put(kept[index].text, kept[index].end);
    }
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
