/*
 * Moves a document's entry in the sync state after a pull, push or compaction; a pull first
 * compares heads to see whether local changes still await a push.
 */
#include "sync/engine/ChunkRecords.h"

#include <algorithm>

namespace inkslate {

plait::Heads pushedHeadsOrSeed(const SyncState& state, const std::string& docID, const plait::Heads& seedHeads) {
    const auto entry = state.docs.find(docID);
    if (entry == state.docs.end()) return seedHeads;
    return decodedHeads(entry->second.pushedHeads).value_or(seedHeads);
}

void recordPulledChunk(SyncState& state, const IncomingChunk& chunk, const plait::Heads& before,
                       const plait::Heads& after, const plait::Heads& seedHeads) {
    // With {a} pushed and {a} before the chunk, the pushed heads follow; an unpushed local change
    // c made on a gives {c}, and they stay {a}.
    const bool allPushed = pushedHeadsOrSeed(state, chunk.docID, seedHeads) == before;
    SyncState::DocState& entry = state.docs[chunk.docID];
    if (allPushed) entry.pushedHeads = storedHeads(after);
    entry.chunkCount = chunk.isSnapshot ? 1 : entry.chunkCount + 1;
    state.cursor = std::max(state.cursor, chunk.seq);
}

void recordPushedHeads(SyncState& state, const PendingHeads& pending) {
    // The chunk count stays as it is, since a pushed chunk is counted when it is pulled back.
    for (const auto& [docID, heads] : pending) state.docs[docID].pushedHeads = heads;
}

void recordCompaction(SyncState& state, const PendingHeads& pending) {
    for (const auto& [docID, heads] : pending) {
        SyncState::DocState& entry = state.docs[docID];
        entry.pushedHeads = heads;
        // From 0 the next pulled chunk makes it 1, snapshot or not.
        entry.chunkCount = 0;
    }
}

}  // namespace inkslate
