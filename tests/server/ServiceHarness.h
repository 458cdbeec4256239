#pragma once

#include "server/config/ServiceConfig.h"
#include "server/service/SyncService.h"
#include "server/storage/SyncStore.h"
#include "tests/server/support/TestOpenIdProvider.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace inkslate::test {

// The service in this process on 127.0.0.1, over a fresh store of the named kind ("sqlite", or
// "postgres" where a private cluster can run), trusting one test OpenID provider for the client
// id "inkslate-test". Captures the request log.
class ServiceHarness {
public:
    static constexpr const char* clientId = "inkslate-test";

    explicit ServiceHarness(const std::string& backend,
                            const std::function<void(server::ServiceConfig&)>& configure = {});
    ~ServiceHarness();

    httplib::Client client() const;
    // Signs the subject in through the real route; answers the session token.
    std::string signIn(const std::string& subject);
    // A sign-in request's answer for this ID token and nonce.
    httplib::Result signInWith(const std::string& idToken, const std::string& nonce);
    IdTokenClaims claims(const std::string& subject, const std::string& nonce) const;

    httplib::Result postJson(const std::string& path, const nlohmann::json& body, const std::string& token) const;
    httplib::Result get(const std::string& pathAndQuery, const std::string& token) const;
    // PUT or GET at a transfer address the service gave (its path and query from our base).
    httplib::Result put(const std::string& address, const std::string& bytes) const;
    httplib::Result fetch(const std::string& address) const;
    std::string pathOf(const std::string& address) const;

    std::vector<std::string> logLines() const;
    std::string dataFolder() const { return folder_.string(); }
    // The flags that name this service's database, for the operator's commands.
    std::vector<std::string> databaseFlags() const { return {"--database", database_, "--data-folder", dataFolder()}; }

    TestOpenIdProvider provider;
    std::shared_ptr<server::SyncStore> store;
    std::unique_ptr<server::SyncService> service;

private:
    std::filesystem::path folder_;
    std::string database_;
    std::string postgresDatabase_;
    mutable std::mutex logMutex_;
    std::vector<std::string> log_;
    int nonceCounter_ = 0;
};

// The stores the suite runs on; a PostgreSQL case fails when no private cluster can start.
std::vector<std::string> storeBackends();

std::string sha256Hex(const std::string& bytes);

}  // namespace inkslate::test
