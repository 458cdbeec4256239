/*
 * Gives the service processes of one test a place for their data and clears it away afterwards.
 * The factory makes the folder and, for PostgreSQL, a database, and every process started later
 * gets both on its command line. The destructor removes what the factory managed to make.
 */
#include "tests/server/crash/ServiceDeployment.h"

#include "tests/server/support/PostgresCluster.h"

#include <cstdlib>

namespace inkslate::test {

std::expected<std::unique_ptr<ServiceDeployment>, std::string> ServiceDeployment::make(const std::string& backend) {
    std::unique_ptr<ServiceDeployment> deployment(new ServiceDeployment());
    std::string folder = (std::filesystem::temp_directory_path() / "inkslate-process-test-XXXXXX").string();
    if (!mkdtemp(folder.data())) return std::unexpected("cannot make a temporary folder");
    // Stored before the database steps: if one of those fails, the early return destroys the
    // object and its destructor removes the folder.
    deployment->folder_ = folder;
    if (backend == "postgres") {
        auto cluster = PostgresCluster::shared();
        if (!cluster) return std::unexpected("no PostgreSQL cluster: " + cluster.error());
        auto made = (*cluster)->newDatabase();
        if (!made) return std::unexpected(made.error());
        deployment->database_ = made->url;
        deployment->postgresName_ = made->name;
    }
    return deployment;
}

ServiceDeployment::~ServiceDeployment() {
    // Set only once a database was made, so an SQLite deployment never asks for the cluster here.
    if (!postgresName_.empty()) {
        if (auto cluster = PostgresCluster::shared()) (*cluster)->dropDatabase(postgresName_);
    }
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::expected<std::unique_ptr<ServiceProcess>, std::string> ServiceDeployment::startProcess(int port) const {
    // The cluster's URL carries no password, so it may stand on the command line.
    return ServiceProcess::start({"--listen", "127.0.0.1", "--port", std::to_string(port), "--database", database_,
                                  "--data-folder", folder_.string(), "--issuer",
                                  provider_.issuer() + "=" + clientId, "--workers", "8", "--max-connections", "64"});
}

}  // namespace inkslate::test
