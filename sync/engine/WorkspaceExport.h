#pragma once

#include <chrono>

#include "core/notes/NoteStore.h"
#include "platform/Error.h"
#include "sync/engine/SyncDocuments.h"

namespace inkslate {

// Carries this computer's tab changes since the last reconciliation (the state's applied
// order) into the workspace document: tabs closed here are written into "closed" (once, with
// the time this export first saw them closed), notes new here get their fallback title when
// nothing placed them yet, and new and moved notes get position keys between their kept
// neighbours; notes whose relative order did not change keep their keys, but for the later of two
// equal keys a tab was placed between (assignPositions). Writes nothing when
// nothing changed. Afterwards the applied order is the store's current order. An id the
// applied order lists twice counts at its first place. Does not save.
//
// Fails with the document's error when a write fails; writes made before it stay, but neither
// the workspace nor the applied order is marked, so the next export works from the same order.
Result<void> exportWorkspace(const NoteStore& store, SyncDocuments& documents,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace inkslate
