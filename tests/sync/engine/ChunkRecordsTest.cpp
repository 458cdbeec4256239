/*
 * Checks what the sync state records after a pull, a push and a compaction: the cursor and, for
 * each document, its pushed heads, base heads and chunk count. The tests work on a SyncState in
 * memory and compare the fields that should change as well as those that should stay. Pushed heads
 * may follow a pull only if they matched the document just before it; otherwise local changes
 * would be recorded as pushed although they were not.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sync/engine/ChunkRecords.h"

using namespace inkslate;

namespace {

// Fills all 32 bytes with the tag, so different tags give different hashes.
plait::ChangeHash hash(std::uint8_t tag) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(tag);
    return plait::ChangeHash(bytes);
}
// The order of the tags does not matter: {2, 3} and {3, 2} give equal heads.
plait::Heads heads(std::initializer_list<std::uint8_t> tags) {
    plait::Heads result;
    for (auto tag : tags) result.insert(hash(tag));
    return result;
}

// Takes the place of pushed heads that are absent or cannot be read.
const plait::Heads seed = heads({1});
const std::string doc = "0A1B2C3D-0000-4000-8000-000000000001";

// An entry with these pushed heads (none for nothing) and chunk count, no base heads.
SyncState::DocState entry(std::optional<std::string> pushed, std::int64_t chunkCount = 0) {
    SyncState::DocState state;
    state.pushedHeads = std::move(pushed);
    state.chunkCount = chunkCount;
    return state;
}

// The data stays empty because the heads before and after are handed to recordPulledChunk
// directly.
IncomingChunk chunk(std::int64_t seq, bool snapshot = false) {
    return IncomingChunk{.seq = seq, .docID = doc, .docType = DocType::note, .isSnapshot = snapshot, .data = {}};
}

TEST(ChunkRecords, PushedHeadsFollowThePullOnlyWhenEverythingWasPushed) {
    struct Case {
        const char* name;
        std::optional<SyncState::DocState> entry;
        plait::Heads before;
        bool follows;
    };
    const std::vector<Case> cases = {
        {"no entry, document at the seed", std::nullopt, seed, true},
        // A document holding local changes whose entry was lost: its changes since the seed
        // are not pushed yet, so the pushed heads must not jump past them.
        {"no entry, unpushed local changes", std::nullopt, heads({2}), false},
        {"no pushed heads, document at the seed", entry(std::nullopt, 3), seed, true},
        {"no pushed heads, unpushed local changes", entry(std::nullopt, 3), heads({2}), false},
        {"pushed heads equal the heads before", entry(storedHeads(heads({2, 3}))),
         heads({3, 2}), true},
        {"pushed heads behind the heads before", entry(storedHeads(heads({2}))),
         heads({3}), false},
        {"pushed heads unreadable, document at the seed", entry(std::string(5, 'x')),
         seed, true},
        {"empty pushed heads are not absent", entry(std::string()), seed, false},
    };
    // No case uses this tag before the pull, so finding it afterwards proves that the pushed heads
    // moved.
    const plait::Heads after = heads({9});
    for (const auto& c : cases) {
        SyncState state;
        if (c.entry) state.docs[doc] = *c.entry;
        // Where the heads must not follow, the old value has to survive as it was, an absent one
        // included.
        const auto old = c.entry ? c.entry->pushedHeads : std::nullopt;
        recordPulledChunk(state, chunk(5), c.before, after, seed);
        EXPECT_EQ(state.docs[doc].pushedHeads, c.follows ? std::optional(storedHeads(after)) : old) << c.name;
    }
}

TEST(ChunkRecords, CountsEveryPulledChunkAndSnapshotsRestartAtOne) {
    SyncState state;
    state.cursor = 10;
    state.docs[doc] = {.pushedHeads = storedHeads(heads({4})), .baseHeads = storedHeads(heads({3})), .chunkCount = 40};
    // This computer's own chunk coming back changes nothing in the document but still counts.
    recordPulledChunk(state, chunk(12), heads({4}), heads({4}), seed);
    EXPECT_EQ(state.docs[doc].chunkCount, 41);
    EXPECT_EQ(state.cursor, 12);
    // A snapshot sets the count to 1, from 41 here, as it stands for the chunks before it. Its
    // number 11 is below the cursor's 12, so the cursor stays. The pushed heads equalled the heads
    // before the pull, so they move from 4 to 5.
    recordPulledChunk(state, chunk(11, true), heads({4}), heads({5}), seed);
    EXPECT_EQ(state.docs[doc].chunkCount, 1);
    EXPECT_EQ(state.cursor, 12);  // never backwards
    EXPECT_EQ(state.docs[doc].baseHeads, storedHeads(heads({3})));
    EXPECT_EQ(state.docs[doc].pushedHeads, storedHeads(heads({5})));
}

TEST(ChunkRecords, PushAndCompactionRecordOnlyTheirFields) {
    SyncState state;
    state.cursor = 30;
    state.docs["workspace"] = {.pushedHeads = std::nullopt, .baseHeads = std::string("b"), .chunkCount = 51};
    // One document already has an entry and the other has none, so both updating and creating are
    // covered.
    const PendingHeads pending = {{"workspace", storedHeads(heads({6}))}, {doc, storedHeads(heads({7}))}};

    // Push and compaction each work on their own copy, so both start from the same state.
    SyncState pushed = state;
    recordPushedHeads(pushed, pending);
    EXPECT_EQ(pushed.docs["workspace"],
              (SyncState::DocState{.pushedHeads = storedHeads(heads({6})), .baseHeads = std::string("b"), .chunkCount = 51}));
    EXPECT_EQ(pushed.docs[doc], entry(storedHeads(heads({7}))));
    EXPECT_EQ(pushed.cursor, 30);

    SyncState compacted = state;
    recordCompaction(compacted, pending);
    // Compaction drops the count from 51 to 0, not to 1: it is pulling a snapshot that sets it to
    // 1.
    EXPECT_EQ(compacted.docs["workspace"].chunkCount, 0);
    EXPECT_EQ(compacted.docs["workspace"].baseHeads, std::string("b"));
    EXPECT_EQ(compacted.docs[doc].pushedHeads, storedHeads(heads({7})));
    EXPECT_EQ(compacted.cursor, 30);
}

TEST(ChunkRecords, PushBaseFallsBackToTheSeed) {
    SyncState state;
    EXPECT_EQ(pushedHeadsOrSeed(state, doc, seed), seed);
    // 31 bytes are one short of a single hash, so they cannot be read as heads and the seed is
    // used, just as with no entry at all.
    state.docs[doc].pushedHeads = std::string(31, 'x');
    EXPECT_EQ(pushedHeadsOrSeed(state, doc, seed), seed);
    state.docs[doc].pushedHeads = storedHeads(heads({8}));
    EXPECT_EQ(pushedHeadsOrSeed(state, doc, seed), heads({8}));
}

}  // namespace
