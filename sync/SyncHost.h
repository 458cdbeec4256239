#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "platform/Uuid.h"

namespace inkslate {

// What the sync engine asks of the editor during a pass. The engine holds its host weakly and
// skips every call while it has none. All calls come on the main thread, synchronously; only
// the function that reloadHeadStart answers runs on the pass's worker.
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

    // A note's text as the pass will leave it, when the pass has it and goes on (callable on
    // the worker).
    using ComingText = std::function<std::optional<std::string>(const Uuid& id)>;
    // Work for the reload at the end of this pass that can be done on the pass's worker, so
    // that the main thread only shows its result: asked while the pass takes the texts, and
    // run once on the worker. What it readies counts only for a note whose text turns out to
    // be the one it was given.
    virtual std::function<void(const ComingText&)> reloadHeadStart() { return {}; }
};

}  // namespace inkslate
