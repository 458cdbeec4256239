#include "server/config/ServiceConfigLoader.h"
#include "server/service/SyncService.h"
#include "server/storage/SyncStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace inkslate::server {
namespace {

TEST(ServiceConfigTest, FlagsOverrideTheFileAndIssuersCollectTheirClientIds) {
    const auto file =
        std::filesystem::temp_directory_path() / ("inkslate-config-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file) << R"({"port": 9000, "listenAddress": "0.0.0.0", "database": "sqlite",
        "googleClientIds": ["g1"], "issuers": [{"issuer": "https://id.example.org", "clientIds": ["a"]}],
        "maxUpload": 2048, "readTimeoutSeconds": 10, "transferAddressLifetimeSeconds": 60})";
    auto config = ServiceConfigLoader::fromArguments({"--port", "9100", "--config", file.string(), "--google-client-id",
                                                      "g2", "--issuer", "https://id.example.org=b,c"});
    std::filesystem::remove(file);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->port, 9100);
    EXPECT_EQ(config->listenAddress, "0.0.0.0");
    EXPECT_EQ(config->maxUpload, 2048);
    EXPECT_EQ(config->readTimeout, std::chrono::seconds(10));
    EXPECT_EQ(config->transferAddressLifetime, std::chrono::seconds(60));
    ASSERT_EQ(config->issuers.size(), 2u);
    EXPECT_EQ(config->issuers[0].issuer, "https://accounts.google.com");
    EXPECT_EQ(config->issuers[0].clientIds, (std::vector<std::string>{"g1", "g2"}));
    EXPECT_EQ(config->issuers[1].clientIds, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ServiceConfigTest, TheOwnSignInIsOnByDefaultForAClientIdThatReversesIntoAScheme) {
    auto defaults = ServiceConfigLoader::fromArguments({});
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_TRUE(defaults->ownSignIn);
    EXPECT_EQ(defaults->clientId, "org.inkslate.sync");
    auto changed = ServiceConfigLoader::fromArguments({"--client-id", "net.example-home.notes2", "--own-sign-in", "on"});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->clientId, "net.example-home.notes2");
    // Off, the client id is not used and not checked.
    ServiceConfig off;
    ASSERT_TRUE(ServiceConfigLoader::applyJson(R"({"ownSignIn": false, "clientId": "x..y"})", off));
    EXPECT_FALSE(off.ownSignIn);
    EXPECT_TRUE(ServiceConfigLoader::fromArguments({"--own-sign-in", "off", "--client-id", "x..y"}));
}

TEST(ServiceConfigTest, RefusesWhatItCannotUse) {
    const std::vector<std::vector<std::string>> refused{
        {"--port", "70000"},
        {"--port", "80x"},
        {"--prot", "80"},
        {"--port"},
        {"stray"},
        {"--issuer", "http://id.example.org=a"},  // tokens' keys would come in the clear
        {"--issuer", "https://id.example.org"},
        {"--tls-certificate", "cert.pem"},
        {"--public-url", "ftp://example.org/"},
        {"--config", "/nonexistent/inkslate.json"},
        {"--own-sign-in", "yes"},
        // Client ids that reverse into no URL scheme, or into one the application reads otherwise.
        {"--client-id", "org.inkslate.9sync"},
        {"--client-id", "org..inkslate"},
        {"--client-id", ".org.inkslate"},
        {"--client-id", "org.inkslate/app"},
        {"--client-id", ""},
    };
    for (const auto& arguments : refused) {
        SCOPED_TRACE(arguments.front());
        EXPECT_FALSE(ServiceConfigLoader::fromArguments(arguments));
    }
    ServiceConfig config;
    EXPECT_FALSE(ServiceConfigLoader::applyJson(R"({"prot": 1})", config));
    EXPECT_FALSE(ServiceConfigLoader::applyJson(R"({"port": "80"})", config));
    EXPECT_FALSE(ServiceConfigLoader::applyJson(R"({"googleClientIds": "g"})", config));
    EXPECT_FALSE(ServiceConfigLoader::applyJson(R"({"ownSignIn": "on"})", config));
    EXPECT_FALSE(ServiceConfigLoader::applyJson("[]", config));
}

TEST(ServiceConfigTest, StartRefusesAPortInUseAndUnusableTlsFiles) {
    const auto folder = std::filesystem::temp_directory_path() / ("inkslate-start-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::shared_ptr<SyncStore> store = std::move(*openSyncStore("sqlite", folder.string()));
    ServiceConfig config;
    config.port = 0;
    auto first = SyncService::start(config, store);
    ASSERT_TRUE(first) << first.error();
    config.port = (*first)->port();
    EXPECT_FALSE(SyncService::start(config, store));

    config.port = 0;
    std::ofstream(folder / "cert.pem") << "not a certificate";
    std::ofstream(folder / "key.pem") << "not a key";
    config.tlsCertificate = (folder / "cert.pem").string();
    config.tlsPrivateKey = (folder / "key.pem").string();
    EXPECT_FALSE(SyncService::start(config, store));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace inkslate::server
