#pragma once

#include "tests/server/support/TestOpenIdProvider.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace inkslate::test {

// A chunk a computer pushes: its id stays the same on every retry.
struct ChunkToPush {
    std::string clientChunkId;
    std::string docId;
    std::string data;
};

// A chunk as a pull lists it, with the bytes its download address gave.
struct PulledChunk {
    std::int64_t seq = 0;
    std::string docId;
    std::string sha256;
    std::string data;
};

// Why a request did not succeed: no answer at all (status 0: the connection was refused,
// reset or cut mid-answer) or an answer other than the one expected.
struct SyncFailure {
    std::string request;  // "sign-in", "prepare", "upload", "commit", "pull", "download", "sign-out"
    int status = 0;
    std::string message;

    bool unanswered() const { return status == 0; }
    std::string describe() const;
};

// One computer speaking the sync API to services on 127.0.0.1 as the app does: sign-in with an
// ID token, prepare, upload to the signed address, commit, and paged pulls with downloads.
// Requests go round the given ports in turn, so a computer may sign in on one service
// process, prepare on a second and upload on a third. Every call makes each request once;
// retrying is the caller's choice. Not thread-safe: one per thread.
class SyncComputer {
public:
    explicit SyncComputer(std::vector<int> ports, std::size_t firstPort = 0);

    // Opens a session with a fresh ID token from `provider` for `subject`.
    std::expected<void, SyncFailure> signIn(const TestOpenIdProvider& provider, const std::string& clientId,
                                            const std::string& subject);
    const std::string& token() const { return token_; }
    void useToken(std::string token) { token_ = std::move(token); }
    const std::string& accountId() const { return accountId_; }

    // Prepares the batch: the upload address of each chunk whose bytes the service lacks, by id.
    std::expected<std::map<std::string, std::string>, SyncFailure> prepare(const std::vector<ChunkToPush>& chunks);
    // Prepares the batch, uploads what the service lacks and commits it: the sequence numbers
    // answered, in batch order.
    std::expected<std::vector<std::int64_t>, SyncFailure> push(const std::vector<ChunkToPush>& chunks);
    // The commit request alone, for a batch whose bytes are stored.
    std::expected<std::vector<std::int64_t>, SyncFailure> commit(const std::vector<ChunkToPush>& chunks);
    // Every live chunk above `since` with its bytes, page by page; the latest sequence number the
    // last page named is stored in `latestSeq` when given.
    std::expected<std::vector<PulledChunk>, SyncFailure> pullAll(int pageSize, std::int64_t* latestSeq = nullptr);
    std::expected<void, SyncFailure> signOut();

    // The path and query of a transfer address, to send to whichever process is next.
    static std::string transferPath(const std::string& address);

private:
    int nextPort();

    std::vector<int> ports_;
    std::size_t next_;
    std::string token_;
    std::string accountId_;
    int nonces_ = 0;
};

}  // namespace inkslate::test
