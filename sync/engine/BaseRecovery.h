#pragma once

#include <optional>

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

}  // namespace inkslate
