#pragma once

#include "tests/server/crash/SyncComputer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace inkslate::test {

// What the computers of a test pushed and every number the service answered for it, to be
// held against what the service lists at the end. Every chunk's bytes are unique, so a chunk
// stored twice shows as its digest listed twice. Thread-safe.
class ChunkLedger {
public:
    explicit ChunkLedger(std::uint64_t seed) : random_(seed) {}

    // A new chunk of `account` (any name the test gives a person) with a fresh id and bytes no
    // other chunk has.
    ChunkToPush newChunk(const std::string& account, const std::string& docId);
    // The numbers a commit of `chunks` answered, in batch order.
    void answered(const std::string& account, const std::vector<ChunkToPush>& chunks,
                  const std::vector<std::int64_t>& seqs);
    // How many distinct chunks have had a number answered.
    std::size_t answeredChunks() const;

    // Every way `pulled`, an account's whole pull, differs from what was pushed and answered:
    // numbers not strictly increasing; a chunk nobody pushed, listed twice, listed under another
    // number than its answer, or with other bytes; an answered chunk missing; one id answered
    // two numbers or one number answered to two ids; and, when `allAnswered`, a chunk that never
    // got a number. Empty when all is well.
    std::vector<std::string> faults(const std::string& account, const std::vector<PulledChunk>& pulled,
                                    bool allAnswered) const;

private:
    struct Pushed {
        std::string clientChunkId;
        std::string data;
        std::vector<std::int64_t> answers;
    };

    mutable std::mutex mutex_;
    std::mt19937_64 random_;
    std::uint64_t counter_ = 0;
    // Per account, the pushed chunks by digest.
    std::map<std::string, std::map<std::string, Pushed>> accounts_;
};

}  // namespace inkslate::test
