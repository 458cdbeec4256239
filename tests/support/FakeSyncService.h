#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/SyncServiceUnderTest.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace inkslate::test {

// The endpoints of the fake sync service, for fault injection and the request log.
enum class Route {
    signIn,        // POST api/auth/sign-in/social
    signOut,       // POST api/auth/sign-out
    prepare,       // POST api/sync/prepare
    commit,        // POST api/sync/commit
    pull,          // GET  api/sync/pull
    assetPrepare,  // POST api/assets/prepare
    assetCommit,   // POST api/assets/commit
    downloadURLs,  // POST api/assets/download-urls
    blobPut,       // PUT  at a presigned upload address
    blobGet,       // GET  at a presigned download address
    unknown,
};

// One request as the fake received it.
struct RecordedRequest {
    Route route = Route::unknown;
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first field of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return header(name).has_value(); }
};

// An answer the fake is about to send; fault hooks may change it.
struct FakeAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

// A sync service on 127.0.0.1 with the behaviour of the real one: bearer sessions per
// account, one increasing sequence per account assigned at commit, content-addressed
// chunks and assets per account behind presigned addresses that can expire, snapshots that
// let older chunks go, paged pulls. Faults can be injected per endpoint. Thread-safe: the
// server answers on its own threads while the client runs on the test's event loop.
class FakeSyncService final : public SyncServiceUnderTest {
public:
    FakeSyncService();
    ~FakeSyncService() override;
    FakeSyncService(const FakeSyncService&) = delete;
    FakeSyncService& operator=(const FakeSyncService&) = delete;

    // "http://127.0.0.1:<port>/"
    std::string baseURL() const override;

    // Sign-in with exactly this ID token and nonce yields a session of the identity's account.
    void acceptIdToken(const std::string& idToken, const std::string& nonce, FakeIdentity identity);
    // Checks ID tokens that acceptIdToken does not know (for example FakeGoogleOAuth's).
    void setIdTokenVerifier(std::function<std::optional<FakeIdentity>(const std::string& idToken,
                                                                      const std::string& nonce)> verifier);
    // The account id of an identity (made on first use); what sign-in answers as user.id.
    std::string accountID(const FakeIdentity& identity) override;
    // A new bearer token of that identity's account, as if it had signed in.
    std::string openSession(const FakeIdentity& identity) override;
    bool isSessionOpen(const std::string& token) const override;

    using StoredChunk = test::StoredChunk;
    std::vector<StoredChunk> chunks(const std::string& accountID) const override;
    std::int64_t latestSeq(const std::string& accountID) const override;
    std::int64_t addChunk(const std::string& accountID, const std::string& docId, const std::string& docType,
                          bool isSnapshot, const std::string& data) override;
    std::map<std::string, std::string> assets(const std::string& accountID) const override;
    std::string addAsset(const std::string& accountID, const std::string& data, const std::string& contentType) override;

    // Replaces the bytes stored under a digest, as damaged storage would.
    void damageAsset(const std::string& accountID, const std::string& sha256, const std::string& data);

    // Every presigned address issued so far answers 403 from now on.
    void expireAddresses();

    // Fault injection. `nth` counts the requests of that route from this call on (1 = the
    // next one); each fault fires once.
    // Answers the status and body instead of handling the request (nothing changes).
    void failRequest(Route route, int nth, int status, std::string body = {});
    // Handles the request, then lets `edit` change the answer.
    void editAnswer(Route route, int nth, std::function<void(FakeAnswer&)> edit);
    // Handles the request, then removes the value at a JSON pointer ("/uploads/0/headers").
    void removeFromAnswer(Route route, int nth, const std::string& jsonPointer);
    // Flips a byte of the nth presigned download.
    void corruptDownload(int nth);
    // Runs on the server's thread before every request is handled; may block to delay it.
    void setBeforeHandling(std::function<void(const RecordedRequest&)> hook);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(Route route) const;
    void clearRequests();
    // The most presigned transfers that were in the server at one time.
    int maxConcurrentTransfers() const;

    static std::string sha256Hex(const std::string& data);
    // The endpoint a request is for; presigned transfers by method under "/blob/".
    static Route routeOf(const std::string& method, const std::string& path);

private:
    struct Account;
    struct Address;
    struct Fault;

    void handle(const httplib::Request& request, httplib::Response& response);
    FakeAnswer dispatch(const RecordedRequest& request);
    FakeAnswer signIn(const RecordedRequest& request);
    FakeAnswer signOut(const RecordedRequest& request);
    FakeAnswer prepare(Account& account, const nlohmann::json& body);
    FakeAnswer commit(Account& account, const nlohmann::json& body);
    FakeAnswer pull(Account& account, const RecordedRequest& request);
    FakeAnswer assetPrepare(Account& account, const nlohmann::json& body);
    FakeAnswer assetCommit(Account& account, const nlohmann::json& body);
    FakeAnswer downloadURLs(Account& account, const nlohmann::json& body);
    FakeAnswer blobPut(const RecordedRequest& request);
    FakeAnswer blobGet(const RecordedRequest& request);

    Account& accountLocked(const FakeIdentity& identity);
    Account* authorizedLocked(const RecordedRequest& request);
    std::string issueAddressLocked(const std::string& accountID, bool forUpload, const std::string& sha256,
                                   std::int64_t size);
    std::int64_t commitLocked(Account& account, const StoredChunk& chunk, std::optional<std::int64_t> supersedesUpTo);

    mutable std::mutex mutex_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::map<std::string, std::unique_ptr<Account>> accounts_;  // by account id
    std::map<std::string, std::string> accountBySubject_;
    std::map<std::string, std::string> sessions_;  // token to account id
    std::map<std::pair<std::string, std::string>, FakeIdentity> acceptedTokens_;
    std::function<std::optional<FakeIdentity>(const std::string&, const std::string&)> verifier_;
    std::map<std::string, Address> addresses_;
    std::vector<Fault> faults_;
    std::function<void(const RecordedRequest&)> beforeHandling_;
    std::vector<RecordedRequest> log_;
    int transfersInFlight_ = 0;
    int maxTransfersInFlight_ = 0;
    std::uint64_t counter_ = 0;
};

}  // namespace inkslate::test
