#pragma once

#include <unordered_set>

#include "platform/Uuid.h"

namespace inkslate {

// What the sync engine asks of the editor during a pass. The engine holds its host weakly and
// skips every call while it has none. All calls come on the main thread, synchronously.
class SyncHost {
public:
    virtual ~SyncHost() = default;

    // Commits every pending editor edit into the note store; the store holds the editors'
    // latest text when this returns.
    virtual void flushAllEditors() = 0;
    // Whether a remote text may replace this note's text now (false while an input method is
    // composing in its editor).
    virtual bool canApplyRemoteChange(const Uuid& id) = 0;
    // Reloads the open editors of these notes from the store; called once per pass with the
    // notes whose text the pass changed, never with an empty set.
    virtual void reloadNotes(const std::unordered_set<Uuid>& ids) = 0;
};

}  // namespace inkslate
