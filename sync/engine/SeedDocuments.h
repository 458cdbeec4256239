#pragma once

#include <memory>

#include "plait/document.h"
#include "plait/heads.h"
#include "sync/client/DocType.h"

namespace inkslate {

// Every new synchronised document starts from one of two fixed seed documents, so that every
// computer shares the same first change and the same root objects: a document two computers
// create on their own is the same document, and their later changes merge. The seed's change
// is never pushed.

// A new document loaded from the seed of that type: for a note the root text "text"; for the
// workspace the root maps "assets", "closed", "positions" and "titles".
std::shared_ptr<plait::Document> seedDocument(DocType type);

// The heads of each seed (one change hash), computed once on first use.
const plait::Heads& noteSeedHeads();
const plait::Heads& workspaceSeedHeads();
const plait::Heads& seedHeads(DocType type);

}  // namespace inkslate
