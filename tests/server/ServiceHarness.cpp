#include "tests/server/ServiceHarness.h"

#include "server/crypto/Crypto.h"
#include "server/http/RequestLog.h"
#include "server/service/HttpSyncService.h"
#include "tests/server/support/PostgresCluster.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace inkslate::test {

std::string sha256Hex(const std::string& bytes) {
    return server::crypto::sha256Hex(bytes);
}

std::vector<std::string> storeBackends() {
    // The cluster starts when a PostgreSQL case first runs, not when the cases are listed: every
    // test runs in a process of its own, and most of them need no cluster.
    return {"sqlite", "postgres"};
}

ServiceHarness::ServiceHarness(const std::string& backend,
                               const std::function<void(server::ServiceConfig&)>& configure) {
    static int counter = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("inkslate-service-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::string database = "sqlite";
    if (backend == "postgres") {
        auto cluster = PostgresCluster::shared();
        if (!cluster) throw std::runtime_error("cannot start PostgreSQL: " + cluster.error());
        auto made = (*cluster)->newDatabase();
        if (!made) throw std::runtime_error("cannot make a database: " + made.error());
        database = made->url;
        postgresDatabase_ = made->name;
    }
    database_ = database;
    auto opened = server::openSyncStore(database, folder_.string());
    if (!opened) throw std::runtime_error("cannot open the store: " + opened.error().message);
    store = std::move(*opened);

    server::ServiceConfig config;
    config.port = 0;
    config.dataFolder = folder_.string();
    config.issuers.push_back({provider.issuer(), {clientId}});
    config.workerThreads = 8;
    if (configure) configure(config);
    auto log = std::make_shared<server::RequestLog>([this](const std::string& line) {
        std::lock_guard lock(logMutex_);
        log_.push_back(line);
    });
    auto started = server::HttpSyncService::start(config, store, log);
    if (!started) throw std::runtime_error("cannot start the service: " + started.error());
    service = std::move(*started);
}

ServiceHarness::~ServiceHarness() {
    service.reset();
    store.reset();
    if (!postgresDatabase_.empty()) (*PostgresCluster::shared())->dropDatabase(postgresDatabase_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

httplib::Client ServiceHarness::client() const {
    httplib::Client client("127.0.0.1", service->port());
    client.set_read_timeout(std::chrono::seconds(20));
    return client;
}

IdTokenClaims ServiceHarness::claims(const std::string& subject, const std::string& nonce) const {
    IdTokenClaims claims;
    claims.subject = subject;
    claims.email = subject + "@example.com";
    claims.name = "Person " + subject;
    claims.audience = clientId;
    claims.nonce = nonce;
    return claims;
}

httplib::Result ServiceHarness::signInWith(const std::string& idToken, const std::string& nonce) {
    nlohmann::json body{{"provider", "google"},
                        {"idToken", {{"token", idToken}, {"nonce", nonce}}},
                        {"additionalData", {{"deviceName", "Test computer"}}}};
    return client().Post("/api/auth/sign-in/social", body.dump(), "application/json");
}

std::string ServiceHarness::signIn(const std::string& subject) {
    const std::string nonce = "nonce-" + std::to_string(++nonceCounter_);
    auto answer = signInWith(provider.sign(claims(subject, nonce)), nonce);
    if (!answer || answer->status != 200) throw std::runtime_error("sign-in failed");
    return answer->get_header_value("set-auth-token");
}

httplib::Result ServiceHarness::postJson(const std::string& path, const nlohmann::json& body,
                                         const std::string& token) const {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client().Post(path, headers, body.dump(), "application/json");
}

httplib::Result ServiceHarness::get(const std::string& pathAndQuery, const std::string& token) const {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return client().Get(pathAndQuery, headers);
}

std::string ServiceHarness::pathOf(const std::string& address) const {
    const std::string base = service->baseURL();
    if (!address.starts_with(base)) throw std::runtime_error("address not at the service: " + address);
    return "/" + address.substr(base.size());
}

httplib::Result ServiceHarness::put(const std::string& address, const std::string& bytes) const {
    return client().Put(pathOf(address), bytes, "application/octet-stream");
}

httplib::Result ServiceHarness::fetch(const std::string& address) const {
    return client().Get(pathOf(address));
}

std::vector<std::string> ServiceHarness::logLines() const {
    std::lock_guard lock(logMutex_);
    return log_;
}

}  // namespace inkslate::test
