/*
 * Runs a real sync service inside the test process, with its own folder, store and identity
 * provider, and offers shortcuts to fill and inspect it. start() builds the store, then the
 * provider, then the service; the destructor stops the service before it removes what lies
 * beneath. Signing in and out and the session check go over HTTP as a client would, while
 * accounts, chunks and assets are added and read directly on the store object that the service
 * also uses. Account ids learned at sign-in are cached by subject under a mutex.
 */
#include "tests/server/support/RunningSyncService.h"

#include "server/provider/PasswordHasher.h"
#include "tests/server/support/RecordingSyncStore.h"
#include "tests/server/support/PostgresCluster.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace inkslate::test {

using nlohmann::json;

namespace {

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each byte becomes two lowercase digits, high half first, so 16 bytes give 32 characters and the
// byte 0xA7 gives "a7".
std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A version 4 UUID, as a client picks for its chunks.
std::string randomUuid() {
    std::string hex = randomHex(16);
    // Digit 12 holds the UUID's version and digit 16 its variant, which must be 8, 9, a or b. The
    // modulo works on the character code: 'a' is 97, 97 % 4 is 1, and that picks '9'.
    hex[12] = '4';
    hex[16] = "89ab"[hex[16] % 4];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// Turns a store error into an exception for the methods whose return type has no room for one. The
// text in what names the failed step at the head of the message.
template <typename T>
T valueOrThrow(std::expected<T, server::StoreError> value, const char* what) {
    if (!value) throw std::runtime_error(std::string(what) + ": " + value.error().message);
    return std::move(*value);
}

}  // namespace

std::string backendName(StoreBackend backend) { return backend == StoreBackend::sqlite ? "SQLite" : "PostgreSQL"; }

std::expected<std::unique_ptr<RunningSyncService>, std::string> RunningSyncService::start(const Options& options) {
    // Owned from the start, so an early return cleans up through the destructor, which checks for
    // each part that may not have been made yet.
    std::unique_ptr<RunningSyncService> service(new RunningSyncService());
    std::string folder = (std::filesystem::temp_directory_path() / "inkslate-service-XXXXXX").string();
    if (!mkdtemp(folder.data())) return std::unexpected("cannot make a temporary folder");
    service->folder_ = folder;
    service->clientId_ = options.clientId;

    std::string database = "sqlite";
    if (options.backend == StoreBackend::postgres) {
        // One server serves the whole process and each service gets a fresh database in it, so
        // services do not see each other's data and only the first one pays for the start.
        auto cluster = PostgresCluster::shared();
        if (!cluster) return std::unexpected("no PostgreSQL cluster: " + cluster.error());
        auto made = (*cluster)->newDatabase();
        if (!made) return std::unexpected(made.error());
        // Noted before the store is opened, so the database is dropped even when a later step
        // fails. It stays empty for SQLite, which tells the destructor that there is nothing to
        // drop.
        service->database_ = made->name;
        database = made->url;
    }
    auto store = server::openSyncStore(database, folder);
    if (!store) return std::unexpected("cannot open the store: " + store.error().message);
    // Wrapped before the service gets it, so that assets committed over HTTP are recorded along
    // with those from addAsset().
    service->store_ = std::make_shared<RecordingSyncStore>(std::move(*store));

    // The provider has to exist before the configuration, which names its issuer together with the
    // client id. claimsFor() puts the same client id into the tokens as their audience.
    service->provider_ = std::make_unique<TestOpenIdProvider>();
    server::ServiceConfig config;
    config.listenAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so services can run side by side. port() and
    // baseURL() ask the service for the actual one.
    config.port = 0;
    config.database = database;
    config.dataFolder = folder;
    config.issuers = {{service->provider_->issuer(), {options.clientId}}};
    config.workerThreads = 8;
    config.transferAddressLifetime = options.transferAddressLifetime;
    config.publicBaseURL = options.publicBaseURL;
    auto running = server::SyncService::start(config, service->store_);
    if (!running) return std::unexpected("the service did not start: " + running.error());
    service->service_ = std::move(*running);
    return service;
}

RunningSyncService::~RunningSyncService() {
    // The order matters: the service shares the store, so both must let go of it before the
    // database and the folder beneath are removed.
    if (service_) service_->stop();
    service_.reset();
    store_.reset();
    if (!database_.empty()) {
        // database_ is set only after shared() has succeeded, so this finds the existing cluster
        // and does not start one just to clean up.
        if (auto cluster = PostgresCluster::shared()) (*cluster)->dropDatabase(database_);
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string RunningSyncService::baseURL() const { return service_->baseURL(); }

std::expected<void, std::string> RunningSyncService::addAccount(const std::string& name, const std::string& password) {
    auto hash = server::PasswordHasher::hash(password);
    if (!hash) return std::unexpected(hash.error());
    auto added = store_->addLocalAccount(name, *hash, nowSeconds());
    if (!added) return std::unexpected(added.error().message);
    // The outer check caught a store failure; an empty optional inside means that the name is
    // taken.
    if (!*added) return std::unexpected("there is already an account " + name);
    return {};
}

int RunningSyncService::port() const { return service_->port(); }

// The reference is valid only as long as this object. Calls through it also pass the recording
// wrapper.
server::SyncStore& RunningSyncService::store() { return *store_; }

IdTokenClaims RunningSyncService::claimsFor(const TestIdentity& identity, const std::string& nonce) const {
    IdTokenClaims claims;
    claims.subject = identity.subject;
    claims.email = identity.email;
    claims.name = identity.name;
    claims.audience = clientId_;
    claims.nonce = nonce;
    return claims;
}

std::expected<SignedInAccount, std::string> RunningSyncService::signIn(const TestIdentity& identity,
                                                                      const std::string& deviceName) {
    // A fresh nonce goes both into the signed token and beside it in the request, so that the
    // service can compare the two.
    const std::string nonce = randomHex(16);
    const json body{{"provider", "google"},
                    {"idToken", {{"token", provider_->sign(claimsFor(identity, nonce))}, {"nonce", nonce}}},
                    {"additionalData", {{"deviceName", deviceName}}}};
    httplib::Client client("127.0.0.1", service_->port());
    auto answer = client.Post("/api/auth/sign-in/social", body.dump(), "application/json");
    if (!answer) return std::unexpected("sign-in got no answer");
    if (answer->status != 200) return std::unexpected("sign-in answered " + std::to_string(answer->status) + ": " + answer->body);
    // Parsing without exceptions turns a malformed body into a discarded value, which the next
    // check reports as an ordinary error.
    const json user = json::parse(answer->body, nullptr, false);
    if (user.is_discarded() || !user.contains("user") || !answer->has_header("set-auth-token"))
        return std::unexpected("sign-in answered no session: " + answer->body);
    // The session token comes from a response header, the account id from the body. A user without
    // an id gives an empty accountId.
    SignedInAccount account{answer->get_header_value("set-auth-token"), user["user"].value("id", "")};
    // Locked only after the request has finished, so sign-ins on several threads do not wait for
    // each other. A repeated sign-in overwrites the entry.
    std::lock_guard lock(mutex_);
    accounts_[identity.subject] = account.accountId;
    return account;
}

std::string RunningSyncService::accountId(const TestIdentity& identity) {
    {
        // The block releases the mutex before signIn(), which locks it itself. Two threads may
        // therefore both miss the entry and both sign in; the later one's id stays in the cache.
        std::lock_guard lock(mutex_);
        if (auto known = accounts_.find(identity.subject); known != accounts_.end()) return known->second;
    }
    auto signedIn = signIn(identity);
    if (!signedIn) throw std::runtime_error(signedIn.error());
    return signedIn->accountId;
}

bool RunningSyncService::isSessionOpen(const std::string& token) {
    httplib::Client client("127.0.0.1", service_->port());
    // A pull of at most one chunk serves as a cheap probe of the token. False covers a missing
    // answer and any status other than 200, not just a closed session.
    auto answer = client.Get("/api/sync/pull?since=0&limit=1", {{"Authorization", "Bearer " + token}});
    return answer && answer->status == 200;
}

bool RunningSyncService::signOut(const std::string& token) {
    httplib::Client client("127.0.0.1", service_->port());
    auto answer = client.Post("/api/auth/sign-out", {{"Authorization", "Bearer " + token}}, "{}", "application/json");
    return answer && answer->status == 200;
}

std::vector<HeldChunk> RunningSyncService::chunks(const std::string& accountId) {
    std::vector<HeldChunk> out;
    // Pages through the chunks, continuing after the last seq seen: 1200 chunks in full pages take
    // three calls of 500, 500 and 200. This relies on rising seq values within a page. An empty
    // page ends the loop even if more is promised, since since would no longer move.
    for (std::int64_t since = 0;;) {
        auto page = valueOrThrow(store_->pullChunks(accountId, since, 500), "pulling chunks");
        for (const server::ListedChunk& listed : page.chunks) {
            auto data = valueOrThrow(store_->bytes(accountId, listed.sha256), "reading a chunk");
            // A chunk whose bytes the store does not have is still listed, with empty data.
            out.push_back({listed.seq, listed.docId, listed.docType, listed.isSnapshot, listed.sha256,
                           data.value_or("")});
            since = listed.seq;
        }
        if (!page.hasMore || page.chunks.empty()) break;
    }
    return out;
}

std::int64_t RunningSyncService::latestSeq(const std::string& accountId) {
    // Only the page's latestSeq is used, so the limit of 1 keeps the unused chunk list short.
    return valueOrThrow(store_->pullChunks(accountId, 0, 1), "pulling chunks").latestSeq;
}

std::map<std::string, std::string> RunningSyncService::assets(const std::string& accountId) {
    // The recorded digests are only candidates. The store is asked which of them are committed,
    // and the map holds just those, so a digest it no longer lists drops out.
    const std::set<std::string> seen = store_->committedAssetDigests(accountId);
    const auto committed =
        valueOrThrow(store_->committedAssets(accountId, {seen.begin(), seen.end()}), "listing assets");
    std::map<std::string, std::string> out;
    for (const std::string& digest : committed)
        out[digest] = valueOrThrow(store_->bytes(accountId, digest), "reading an asset").value_or("");
    return out;
}

std::int64_t RunningSyncService::addChunk(const std::string& accountId, const std::string& docId,
                                          const std::string& docType, bool isSnapshot, const std::string& data) {
    // The bytes are stored first because the commit refers to them only by digest. Equal data
    // gives an equal digest, but each call makes a new clientChunkId.
    const std::string digest = sha256Hex(data);
    if (auto stored = store_->putBytes(accountId, digest, data, nowSeconds()); !stored)
        throw std::runtime_error("storing bytes: " + stored.error().message);
    server::ChunkCommit chunk{.clientChunkId = randomUuid(),
                              .docId = docId,
                              .docType = docType,
                              .isSnapshot = isSnapshot,
                              .size = static_cast<std::int64_t>(data.size()),
                              .sha256 = digest,
                              .supersedesUpTo = std::nullopt};
    auto committed = valueOrThrow(store_->commitChunks(accountId, {chunk}, nowSeconds()), "committing a chunk");
    // One chunk went in, so one result is expected; at() throws if the store answered with an
    // empty list.
    return committed.at(0).seq;
}

std::string RunningSyncService::addAsset(const std::string& accountId, const std::string& data,
                                         const std::string& contentType) {
    const std::string digest = sha256Hex(data);
    if (auto stored = store_->putBytes(accountId, digest, data, nowSeconds()); !stored)
        throw std::runtime_error("storing bytes: " + stored.error().message);
    // The returned digests are not needed here; the call is wrapped so that a store error throws.
    valueOrThrow(store_->commitAssets(accountId, {{digest, static_cast<std::int64_t>(data.size()), contentType}},
                                      nowSeconds()),
                 "committing an asset");
    return digest;
}

std::string RunningSyncService::sha256Hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The loop runs to the size that EVP_Digest reported, not to the end of the larger buffer.
    // SHA-256 fills 32 bytes, which gives 64 lowercase characters, for empty data too.
    for (unsigned int i = 0; i < size; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

}  // namespace inkslate::test
