#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace inkslate::test {

// Who signs in: the identity a verified Google ID token names.
struct FakeIdentity {
    std::string subject;
    std::string email;
    std::optional<std::string> name;
};

// A chunk as a service holds it, with its bytes.
struct StoredChunk {
    std::int64_t seq = 0;
    std::string clientChunkId;  // empty where the service does not tell
    std::string docId;
    std::string docType;
    bool isSnapshot = false;
    std::string sha256;
    std::string data;
};

// A sync service on 127.0.0.1 that the application's tests run against: the in-memory double
// (FakeSyncService) or the real service (RealSyncService). Both answer the same wire
// protocol; this is what a test may ask of either about accounts and what they hold.
class SyncServiceUnderTest {
public:
    virtual ~SyncServiceUnderTest() = default;

    // "http://127.0.0.1:<port>/"
    virtual std::string baseURL() const = 0;
    // The account id of an identity (made on first use); what sign-in answers as user.id.
    virtual std::string accountID(const FakeIdentity& identity) = 0;
    // A new bearer token of that identity's account, as if it had signed in.
    virtual std::string openSession(const FakeIdentity& identity) = 0;
    virtual bool isSessionOpen(const std::string& token) const = 0;

    // The live chunks an account holds, by sequence number, and its largest sequence number.
    virtual std::vector<StoredChunk> chunks(const std::string& accountID) const = 0;
    virtual std::int64_t latestSeq(const std::string& accountID) const = 0;
    // Commits a chunk directly, as another client would have; answers its sequence number.
    virtual std::int64_t addChunk(const std::string& accountID, const std::string& docId, const std::string& docType,
                                  bool isSnapshot, const std::string& data) = 0;
    // sha256 to bytes of the committed assets.
    virtual std::map<std::string, std::string> assets(const std::string& accountID) const = 0;
    // Stores and commits an asset directly; answers its digest.
    virtual std::string addAsset(const std::string& accountID, const std::string& data,
                                 const std::string& contentType) = 0;
};

}  // namespace inkslate::test
