#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace inkslate {

// A note's local text, edited from the text at its base, against a document whose text moved
// since that base too: which local changes are still to be written, and where. Texts are
// compared line by line between the lines that both sides kept; between two such lines, each
// side's change is its whole text there, so what counts is the change's effect, not where a diff
// placed its pieces:
// - a local change that the document already holds there (the same lines, or the local lines
//   inside the document's where the document only added to them) is not written again;
// - where the local lines hold the document's there with only lines of their own around them
//   (the same edit, plus a line added below), only those lines are written, beside the
//   document's;
// - where both sides changed the same base lines differently, the change is written as an edit
//   made at the base only if the two merge unit by unit (each changed different places of the
//   same lines); else by whole lines: the local side's removals of lines the document kept at
//   the base, its new lines beside the document's, so no line ends in pieces;
// - every other local change is written as an edit made at the base, as before, except a run of
//   lines the local side inserted that shares lines with one the document inserted there: the
//   shared lines are the document's, the others go in beside them.
struct LocalEdits {
    // The text to write as an edit made at the base: the base's text with the local changes
    // still to be written there. The local text itself when the document held none of them.
    std::string atBase;
    // The document's current text with the additions written beside the document's own text.
    std::string atCurrent;
    // Some local change is held by the document already (fully or partly).
    bool held = false;

    // Nothing when the differences are too large to compare within maxEdits inserted and
    // removed lines per side (a whole-text rewrite): every local change is then written at the
    // base.
    static std::optional<LocalEdits> split(std::string_view base, std::string_view local, std::string_view current,
                                           std::size_t maxEdits = defaultMaxEdits);
    static constexpr std::size_t defaultMaxEdits = 2000;
};

}  // namespace inkslate
