#pragma once

#include "server/service/SyncService.h"
#include "server/storage/SyncStore.h"
#include "tests/server/support/TestOpenIdProvider.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace inkslate::test {

class RecordingSyncStore;

// Which database the service keeps its accounts in.
enum class StoreBackend { sqlite, postgres };
// "SQLite" or "PostgreSQL", for test names.
std::string backendName(StoreBackend backend);

// A person who signs in.
struct TestIdentity {
    std::string subject;
    std::string email;
    std::optional<std::string> name;
};

struct SignedInAccount {
    std::string token;      // the bearer token of a new session
    std::string accountId;  // what the service answered as user.id
};

// A chunk as the service holds it, with its bytes.
struct HeldChunk {
    std::int64_t seq = 0;
    std::string docId;
    std::string docType;
    bool isSnapshot = false;
    std::string sha256;
    std::string data;
};

// The real sync service run in this process on 127.0.0.1 for a test: a store in a temporary
// folder (SQLite) or a database of its own in the process's private PostgreSQL cluster, and a
// TestOpenIdProvider as its one trusted issuer. Identities sign in through the service's own
// route with real ID tokens. The store and the temporary data go with the object.
class RunningSyncService {
public:
    struct Options {
        StoreBackend backend = StoreBackend::sqlite;
        std::chrono::seconds transferAddressLifetime{900};
        // The audience the service accepts ID tokens for.
        std::string clientId = "inkslate-tests.apps.example";
        // Where clients reach the service, when not at its own port (a proxy in front of it).
        std::string publicBaseURL;
    };

    static std::expected<std::unique_ptr<RunningSyncService>, std::string> start(const Options& options);
    static std::expected<std::unique_ptr<RunningSyncService>, std::string> start(StoreBackend backend) {
        Options options;
        options.backend = backend;
        return start(options);
    }
    ~RunningSyncService();
    RunningSyncService(const RunningSyncService&) = delete;
    RunningSyncService& operator=(const RunningSyncService&) = delete;

    // "http://127.0.0.1:<port>/", or the configured public address.
    std::string baseURL() const;
    // The service's data folder (its SQLite database lives here), for the operator's commands.
    const std::filesystem::path& dataFolder() const { return folder_; }
    int port() const;
    TestOpenIdProvider& openId() { return *provider_; }
    const std::string& clientId() const { return clientId_; }
    // Claims of a valid ID token for the identity, for this service's audience.
    IdTokenClaims claimsFor(const TestIdentity& identity, const std::string& nonce) const;

    // Signs in through the service's route with a freshly signed ID token: a new session of
    // the identity's account (made on first sign-in). Fails with the status and body.
    std::expected<SignedInAccount, std::string> signIn(const TestIdentity& identity,
                                                       const std::string& deviceName = "Test computer");
    // The account of an identity, signing it in once when it has not been seen.
    std::string accountId(const TestIdentity& identity);
    // An account of the service's own sign-in, as `inkslate-sync-server account add` makes one:
    // it signs in at baseURL() + "oauth2/authorize" for the client id "org.inkslate.sync".
    std::expected<void, std::string> addAccount(const std::string& name, const std::string& password);
    // Whether the service still accepts that bearer token.
    bool isSessionOpen(const std::string& token);
    // Ends a session through the service's sign-out route, as another client would.
    bool signOut(const std::string& token);

    // What an account holds, read from the store: its live chunks in sequence order, its
    // largest sequence number, its assets by digest.
    std::vector<HeldChunk> chunks(const std::string& accountId);
    std::int64_t latestSeq(const std::string& accountId);
    std::map<std::string, std::string> assets(const std::string& accountId);
    // Commits a chunk or an asset straight into the store; answers its sequence number or digest.
    std::int64_t addChunk(const std::string& accountId, const std::string& docId, const std::string& docType,
                          bool isSnapshot, const std::string& data);
    std::string addAsset(const std::string& accountId, const std::string& data, const std::string& contentType);

    server::SyncStore& store();

    static std::string sha256Hex(const std::string& data);

private:
    RunningSyncService() = default;

    std::filesystem::path folder_;
    std::string clientId_;
    std::string database_;  // the PostgreSQL database this service made, dropped at the end
    std::unique_ptr<TestOpenIdProvider> provider_;
    std::shared_ptr<RecordingSyncStore> store_;
    std::unique_ptr<server::SyncService> service_;
    std::mutex mutex_;
    std::map<std::string, std::string> accounts_;  // subject to account id
};

}  // namespace inkslate::test
