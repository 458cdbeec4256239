#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/TextDigest.h"
#include "plait/heads.h"
#include "sync/engine/NoteDoc.h"

namespace inkslate {

// A save writes the note documents, then the note files, then the sync state, and a crash (or a
// failed write) may stop it between any two. The stored base heads are then older than what
// the document and the note file already hold, and taking the difference from them for the
// user's edit would write a merged edit, or the remote text the note already shows, a second
// time. Answers heads at which the document holds noteText, the note's text as it was on
// disk, when the stored base is behind: the document's own heads when its text is that text,
// else a change made right at base whose text is that text (the local edit merged before the
// crash). Nothing when the base is not behind or no such heads are found.
std::optional<plait::Heads> recoveredBaseHeads(NoteDoc& doc, const plait::Heads& base, const TextDigest& noteText);

// The document's text with every line of `note` it lacks put in after the line that comes
// before it in `note`: nothing is removed, and a line is added only as often as `note` holds it
// more often than the document. Lines compare without their ends ("\n", "\r\n", a lone "\r" or
// U+2029); the lines put in end as the document's do. The last line may lack an end.
std::string keepEveryLine(std::string_view note, std::string_view document);

// What a note whose base is not known takes as it, once the pull brought the document every
// change the service has: heads at which the document holds the note's text (its own, one of
// `candidates` it holds, or a change made right at the first candidate), the note then having
// no edit of its own; else its current heads with `text` the note's lines added to the
// document's (keepEveryLine), which the note's edit then is. So a line the user removed may
// come back, but none the user did not remove goes, and none is there twice.
struct DecidedBase {
    plait::Heads base;
    std::optional<std::string> text;
};
DecidedBase decideUnknownBase(NoteDoc& doc, const std::string& note, const std::vector<plait::Heads>& candidates);

}  // namespace inkslate
