#include "server/config/ServiceConfigLoader.h"
#include "server/service/SyncService.h"
#include "server/storage/DatabaseURL.h"
#include "server/storage/SyncStore.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <fstream>

namespace inkslate::server {
namespace {

TEST(ServiceConfigTest, FlagsOverrideTheFileAndIssuersCollectTheirClientIds) {
    const auto file =
        std::filesystem::temp_directory_path() / ("inkslate-config-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file) << R"({"port": 9000, "listenAddress": "0.0.0.0", "database": "sqlite",
        "googleClientIds": ["g1"], "issuers": [{"issuer": "https://id.example.org", "clientIds": ["a"]}],
        "maxUpload": 2048, "headerTimeoutSeconds": 10, "transferAddressLifetimeSeconds": 60,
        "trustedProxies": ["10.0.0.1"]})";
    auto config = ServiceConfigLoader::fromArguments({"--port", "9100", "--config", file.string(), "--google-client-id",
                                                      "g2", "--issuer", "https://id.example.org=b,c",
                                                      "--max-connections-per-address", "8", "--header-timeout", "3"});
    std::filesystem::remove(file);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->port, 9100);
    EXPECT_EQ(config->listenAddress, "0.0.0.0");
    EXPECT_EQ(config->maxUpload, 2048);
    EXPECT_EQ(config->headerTimeout, std::chrono::seconds(3));
    EXPECT_EQ(config->maxConnectionsPerAddress, 8);
    EXPECT_EQ(config->trustedProxies, (std::vector<std::string>{"10.0.0.1"}));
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
        {"--trusted-proxy", "proxy.example.org"},  // a name could change what it points at
        {"--max-header-bytes", "10"},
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
    // A key whose meaning is gone is named, not ignored.
    EXPECT_FALSE(ServiceConfigLoader::applyJson(R"({"readTimeoutSeconds": 30})", config));
}

// The value libpq reads for one keyword of a connection URL, or "(none)".
std::string connectionValue(const std::string& url, const std::string& keyword) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    PQfreemem(error);
    std::string value = "(none)";
    for (PQconninfoOption* option = options; option && option->keyword; ++option)
        if (option->keyword == keyword && option->val) value = option->val;
    PQconninfoFree(options);
    return value;
}

TEST(ServiceConfigTest, TheDatabasePasswordComesFromTheSystemdCredential) {
    const auto credentials =
        std::filesystem::temp_directory_path() / ("inkslate-credentials-" + std::to_string(::getpid()));
    std::filesystem::create_directories(credentials);
    const std::string password = "p@ss:/?&=%#\"' w\xc3\xb6rd";
    std::ofstream(credentials / "database-password") << password << "\n";
    const std::string url = "postgresql://inkslate@db.example.org/inkslate?sslmode=verify-full";

    // Through the environment systemd sets, as the service starts.
    ::setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1);
    auto config = ServiceConfigLoader::fromArguments({"--database", url});
    ::unsetenv("CREDENTIALS_DIRECTORY");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(connectionValue(config->database, "password"), password);
    EXPECT_EQ(connectionValue(config->database, "sslmode"), "verify-full");
    EXPECT_EQ(connectionValue(config->database, "user"), "inkslate");
    // Hidden wherever the URL or an error quoting the password would show.
    EXPECT_EQ(redactedDatabaseURL(config->database), url + "&password=***");
    EXPECT_EQ(withoutPassword("bad password " + password, config->database), "bad password ***");

    const std::vector<std::pair<std::string, bool>> urls{
        {"postgresql://inkslate@db.example.org/inkslate", true},
        {"postgresql://inkslate:other@db.example.org/inkslate", false},
        {"postgres://db.example.org/inkslate?password=other", false},
    };
    for (const auto& [database, accepted] : urls) {
        SCOPED_TRACE(database);
        ServiceConfig withUrl;
        withUrl.database = database;
        EXPECT_EQ(ServiceConfigLoader::applyCredentials(credentials.string(), withUrl).has_value(), accepted);
    }
    // SQLite needs none; without the credential nothing changes.
    ServiceConfig sqlite;
    ASSERT_TRUE(ServiceConfigLoader::applyCredentials(credentials.string(), sqlite));
    EXPECT_EQ(sqlite.database, "sqlite");
    ServiceConfig withoutCredential;
    withoutCredential.database = url;
    ASSERT_TRUE(ServiceConfigLoader::applyCredentials("", withoutCredential));
    std::ofstream(credentials / "database-password", std::ios::trunc) << "\n";
    EXPECT_FALSE(ServiceConfigLoader::applyCredentials(credentials.string(), withoutCredential));
    std::filesystem::remove(credentials / "database-password");
    ASSERT_TRUE(ServiceConfigLoader::applyCredentials(credentials.string(), withoutCredential));
    EXPECT_EQ(withoutCredential.database, url);
    std::filesystem::remove_all(credentials);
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
