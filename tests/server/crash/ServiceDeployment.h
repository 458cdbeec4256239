#pragma once

#include "tests/server/support/ServiceProcess.h"
#include "tests/server/support/TestOpenIdProvider.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace inkslate::test {

// Where the service processes of one test keep their data, and whom they trust: a temporary
// data folder (SQLite) or a database of its own in the private PostgreSQL cluster, and a test
// OpenID provider. Processes started from it share the database, so one may be killed and
// another started in its place, or several run at once. The data goes with the object.
class ServiceDeployment {
public:
    static constexpr const char* clientId = "inkslate-process-test";

    // `backend` is "sqlite" or "postgres"; fails when the database cannot be made.
    static std::expected<std::unique_ptr<ServiceDeployment>, std::string> make(const std::string& backend);
    ~ServiceDeployment();
    ServiceDeployment(const ServiceDeployment&) = delete;
    ServiceDeployment& operator=(const ServiceDeployment&) = delete;

    // Starts a service process on 127.0.0.1 over this deployment's database; port 0 takes any
    // free one. A port just left by a killed process is taken again (the service reuses it).
    std::expected<std::unique_ptr<ServiceProcess>, std::string> startProcess(int port = 0) const;

    const TestOpenIdProvider& provider() const { return provider_; }

private:
    ServiceDeployment() = default;

    TestOpenIdProvider provider_;
    std::filesystem::path folder_;
    std::string database_ = "sqlite";
    std::string postgresName_;  // the PostgreSQL database made for this deployment, dropped at the end
};

}  // namespace inkslate::test
