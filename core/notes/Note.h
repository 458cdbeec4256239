#pragma once

#include <string>
#include <string_view>

#include "platform/Uuid.h"

namespace inkslate {

// One note: its id, its whole Markdown text (UTF-8, exactly as stored in its file), the title
// used when the text yields none, and the title derived from both. Whoever changes markdown
// recomputes title in the same step.
struct Note {
    // The longest title, in user-perceived characters, before it is cut.
    static constexpr int maxTitleLength = 60;

    Uuid id;
    std::string markdown;
    std::string fallbackTitle;
    std::string title;

    Note(Uuid id, std::string markdown, std::string fallbackTitle);

    // The title of a text: the plain text of its first line that has any (surrounding spaces
    // and tabs removed), cut to 60 characters followed by "…" when longer; else the fallback,
    // whole. Reads lines only up to the first one that gives text.
    static std::string makeTitle(std::string_view markdown, std::string_view fallbackTitle);

    // Equal when all four fields are; texts compare under canonical equivalence.
    friend bool operator==(const Note& a, const Note& b);
};

}  // namespace inkslate
