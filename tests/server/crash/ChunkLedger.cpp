/*
 * Keeps a record of the chunks handed out for pushing and the numbers answered for them, and
 * compares it with what an account finally pulls. A chunk is entered by newChunk() before anyone
 * can push it, answered() adds numbers to it, and faults() reads both at the end. The digest of
 * the bytes ties the three together, which works because no two chunks share their bytes. One
 * mutex guards the records, the counter and the random generator, so several threads can share a
 * ledger.
 */
#include "tests/server/crash/ChunkLedger.h"

#include "server/crypto/Crypto.h"

#include <cstdio>
#include <set>

namespace inkslate::test {

namespace {

// Prints all 16 digits with leading zeros and keeps the last ones: hex(0x4a, 4) gives "004a".
// Higher digits are cut off, so callers mask or shift the value to fit.
std::string hex(std::uint64_t value, int digits) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return std::string(text + 16 - digits);
}

}  // namespace

ChunkToPush ChunkLedger::newChunk(const std::string& account, const std::string& docId) {
    std::lock_guard lock(mutex_);
    const std::uint64_t high = random_();
    // In the id below, the literal 4 is the version, and 0x8000 over 14 random bits makes the
    // fourth group start with 8, 9, a or b, the standard variant.
    const std::uint64_t low = random_();
    // A version 4 UUID, as a client picks.
    const std::string id = hex(high >> 32, 8) + "-" + hex((high >> 16) & 0xffff, 4) + "-4" +
                           hex(high & 0xfff, 3) + "-" + hex(0x8000 | ((low >> 48) & 0x3fff), 4) + "-" +
                           hex(low & 0xffffffffffffULL, 12);
    // The counter runs across all accounts and makes the bytes unique by itself. The tail of 0 to
    // 199 equal letters only varies the size.
    std::string data = account + "/" + docId + "/" + std::to_string(++counter_) + "/";
    data.append(random_() % 200, static_cast<char>('a' + random_() % 26));
    // Entered before the caller has the chunk, so one that the service stores without its answer
    // arriving is still known to faults().
    accounts_[account][server::crypto::sha256Hex(data)] = Pushed{id, data, {}};
    return {id, docId, std::move(data)};
}

void ChunkLedger::answered(const std::string& account, const std::vector<ChunkToPush>& chunks,
                           const std::vector<std::int64_t>& seqs) {
    std::lock_guard lock(mutex_);
    auto& pushed = accounts_[account];
    // Numbers pair with chunks by position, up to the shorter list. A commit sent again adds its
    // numbers to the earlier ones, so faults() can compare them.
    for (std::size_t i = 0; i < chunks.size() && i < seqs.size(); ++i)
        pushed[server::crypto::sha256Hex(chunks[i].data)].answers.push_back(seqs[i]);
}

std::size_t ChunkLedger::answeredChunks() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [account, pushed] : accounts_) {
        for (const auto& [digest, chunk] : pushed) count += chunk.answers.empty() ? 0 : 1;
    }
    return count;
}

std::vector<std::string> ChunkLedger::faults(const std::string& account, const std::vector<PulledChunk>& pulled,
                                             bool allAnswered) const {
    std::lock_guard lock(mutex_);
    // An account without chunks is compared with this empty map. It is static because a reference
    // to it is used below, and the lookup must not add an entry in a const method.
    static const std::map<std::string, Pushed> none;
    const auto found = accounts_.find(account);
    const auto& pushed = found == accounts_.end() ? none : found->second;
    std::vector<std::string> faults;

    std::map<std::string, std::int64_t> listedAt;
    for (std::size_t i = 0; i < pulled.size(); ++i) {
        const PulledChunk& chunk = pulled[i];
        if (i > 0 && chunk.seq <= pulled[i - 1].seq)
            faults.push_back("seq " + std::to_string(chunk.seq) + " listed after " + std::to_string(pulled[i - 1].seq));
        const auto mine = pushed.find(chunk.sha256);
        if (mine == pushed.end()) {
            faults.push_back("seq " + std::to_string(chunk.seq) + " is a chunk nobody pushed");
            continue;
        }
        // emplace keeps the first number when a digest comes again, so the message can name both
        // places and the second pass compares with the first.
        if (!listedAt.emplace(chunk.sha256, chunk.seq).second)
            faults.push_back(mine->second.clientChunkId + " listed twice, at " +
                             std::to_string(listedAt[chunk.sha256]) + " and " + std::to_string(chunk.seq));
        if (chunk.data != mine->second.data)
            faults.push_back(mine->second.clientChunkId + " downloads other bytes at seq " + std::to_string(chunk.seq));
    }

    std::map<std::int64_t, std::string> answeredTo;
    for (const auto& [digest, chunk] : pushed) {
        // The set folds repeated answers together: 7 and 7 from a commit sent twice is fine, while
        // 7 and 9 is a fault.
        const std::set<std::int64_t> answers(chunk.answers.begin(), chunk.answers.end());
        if (answers.size() > 1)
            faults.push_back(chunk.clientChunkId + " was answered " + std::to_string(answers.size()) + " numbers");
        for (std::int64_t seq : answers) {
            // Numbers within one chunk are already distinct, so a clash here is always with
            // another chunk.
            auto [other, fresh] = answeredTo.emplace(seq, chunk.clientChunkId);
            if (!fresh)
                faults.push_back("seq " + std::to_string(seq) + " answered to " + other->second + " and " +
                                 chunk.clientChunkId);
        }
        const auto listed = listedAt.find(digest);
        // A chunk may be listed without an answer, as when the commit was stored but its reply got
        // lost. That alone is a fault only if every chunk should have been answered.
        if (answers.empty()) {
            if (allAnswered) faults.push_back(chunk.clientChunkId + " never got a number");
        } else if (listed == listedAt.end()) {
            faults.push_back(chunk.clientChunkId + " answered seq " + std::to_string(*answers.begin()) +
                             " but is not listed");
        } else if (!answers.contains(listed->second)) {
            faults.push_back(chunk.clientChunkId + " answered seq " + std::to_string(*answers.begin()) +
                             " but is listed at " + std::to_string(listed->second));
        }
    }
    return faults;
}

}  // namespace inkslate::test
