#pragma once

#include <cstddef>

#include "platform/AttributedString.h"

namespace inkslate {

// How the reading of a note's Markdown changes when the Markdown does, as a run of whole
// paragraphs: the paragraphs of the old reading from index `first` on (`removed` of them, or
// all the rest when `reachesEnd`) give way to `inserted`. Outside that run both readings hold
// the same paragraphs.
struct ParagraphChange {
    // Paragraphs ahead of the change, the same in both readings.
    std::size_t first = 0;
    // Paragraphs of the old reading that the change replaces; unused when reachesEnd.
    std::size_t removed = 0;
    // The change runs to the end of the text: everything from paragraph `first` on is replaced.
    bool reachesEnd = false;
    // The new paragraphs as read, each with the line feed that ends it, except for the last
    // one when reachesEnd.
    AttributedString inserted;
    // Paragraphs of the whole old reading, which a caller holding that reading can check
    // against its own.
    std::size_t paragraphsBefore = 0;
};

}  // namespace inkslate
