#pragma once

#include <string>
#include <vector>

#include "platform/TextRange.h"
#include "platform/Uuid.h"

namespace inkslate {

// One paragraph that matched a search.
struct SearchResult {
    Uuid noteID;
    std::string noteTitle;    // the note's title when it was searched (UTF-8)
    int paragraphIndex = 0;   // among the note's plain paragraphs, from 0, empty ones counted
    std::u16string text;      // the plain text of the paragraph
    // The matched parts of text in UTF-16 units: ascending, disjoint and never touching.
    std::vector<TextRange> matches;
    int score = 0;            // higher is better

    // "<NOTE ID>-<paragraph index>": unique within one answer.
    std::string id() const { return noteID.string() + "-" + std::to_string(paragraphIndex); }

    bool operator==(const SearchResult&) const = default;
};

}  // namespace inkslate
