#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Uuid.h"

namespace inkslate {

// One note: its id, its whole Markdown text (UTF-8, exactly as stored in its file), the title
// used when the text yields none, and the title derived from both. Whoever changes markdown
// recomputes title and draws a new revision in the same step.
struct Note {
    // The longest title, in user-perceived characters, before it is cut.
    static constexpr int maxTitleLength = 60;

    Uuid id;
    std::string markdown;
    std::string fallbackTitle;
    std::string title;
    // Tells texts apart without reading them: every note made draws a new revision and copies
    // keep theirs, so equal revisions mean equal Markdown (unequal ones tell nothing). What was
    // read from a note's text can be kept for as long as its revision stays.
    std::uint64_t revision = nextRevision();

    Note(Uuid id, std::string markdown, std::string fallbackTitle);
    // The same with the title that the text gives (textTitle) already found, as a loader that
    // reads many notes at once finds it.
    Note(Uuid id, std::string markdown, std::string fallbackTitle, std::optional<std::string> textTitle);

    // A revision no note had before; unique within the process.
    static std::uint64_t nextRevision();

    // The title of a text: the plain text of its first line that has any (surrounding spaces
    // and tabs removed), cut to 60 characters followed by "…" when longer; else the fallback,
    // whole. Reads lines only up to the first one that gives text.
    static std::string makeTitle(std::string_view markdown, std::string_view fallbackTitle);
    // The title the text alone gives, none when it has no line with text.
    static std::optional<std::string> textTitle(std::string_view markdown);

    // Equal when the four fields before revision are; texts compare under canonical equivalence.
    friend bool operator==(const Note& a, const Note& b);
};

}  // namespace inkslate
