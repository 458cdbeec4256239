#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plait/heads.h"
#include "sync/client/IncomingChunk.h"
#include "sync/engine/StoredHeads.h"
#include "sync/engine/SyncState.h"

namespace inkslate {

// How pulls, pushes and compactions move a document's entry in the sync state. Plain functions
// on the state, so the rules are tested without a service.

// The heads up to which the service knows the document: the entry's pushed heads, or the seed's
// heads of the document's type when there is no entry, no pushed heads or they do not decode.
// The seed's own change is never pushed.
plait::Heads pushedHeadsOrSeed(const SyncState& state, const std::string& docID, const plait::Heads& seedHeads);

// Records a pulled chunk applied to its document (heads before and after the chunk): a snapshot
// sets the chunk count to 1, any other chunk (this computer's own included) raises it by one;
// the cursor moves to the chunk's seq when that is larger. The pushed heads follow the pull only
// when everything this computer had was already pushed (the pushed heads, or the seed's for
// none, equal the heads before the chunk); otherwise they stay, so that the next push still
// sends the local changes.
void recordPulledChunk(SyncState& state, const IncomingChunk& chunk, const plait::Heads& before,
                       const plait::Heads& after, const plait::Heads& seedHeads);

// Pending heads: document id to the stored heads its pushed chunk brings it to.
using PendingHeads = std::map<std::string, std::string>;

// After a successful push: each document's pushed heads become its pending heads; nothing else
// changes. A missing entry is created.
void recordPushedHeads(SyncState& state, const PendingHeads& pending);
// After a successful compaction: pushed heads as above, and the chunk count back to 0.
void recordCompaction(SyncState& state, const PendingHeads& pending);

}  // namespace inkslate
