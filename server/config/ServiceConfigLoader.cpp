#include "server/config/ServiceConfigLoader.h"

#include "server/auth/HttpsFetcher.h"
#include "server/storage/DatabaseURL.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace inkslate::server {

namespace {

constexpr const char* googleIssuer = "https://accounts.google.com";
constexpr const char* passwordCredential = "database-password";

// Everything but the characters a URL leaves as they are, as %XX.
std::string percentEncoded(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0f]);
        }
    }
    return encoded;
}

std::expected<std::int64_t, std::string> number(const std::string& name, const std::string& text, std::int64_t min,
                                                std::int64_t max) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < min || value > max)
        return std::unexpected(name + " must be a whole number from " + std::to_string(min) + " to " +
                               std::to_string(max));
    return value;
}

void addClientIds(ServiceConfig& config, const std::string& issuer, const std::vector<std::string>& ids) {
    for (IssuerConfig& existing : config.issuers) {
        if (existing.issuer == issuer) {
            existing.clientIds.insert(existing.clientIds.end(), ids.begin(), ids.end());
            return;
        }
    }
    config.issuers.push_back({issuer, ids});
}

std::expected<void, std::string> check(const ServiceConfig& config) {
    for (const IssuerConfig& issuer : config.issuers) {
        if (!HttpsFetcher::isAllowed(issuer.issuer))
            return std::unexpected("issuer " + issuer.issuer + " must be an https address");
        if (issuer.clientIds.empty()) return std::unexpected("issuer " + issuer.issuer + " has no client id");
    }
    if (!config.publicBaseURL.empty() && !config.publicBaseURL.starts_with("https://") &&
        !config.publicBaseURL.starts_with("http://"))
        return std::unexpected("the public address must start with https:// or http://");
    if (config.tlsCertificate.empty() != config.tlsPrivateKey.empty())
        return std::unexpected("TLS needs both --tls-certificate and --tls-key");
    if (config.maxConnections < config.workerThreads)
        return std::unexpected("max connections must be at least the number of workers");
    return {};
}

}  // namespace

std::expected<void, std::string> ServiceConfigLoader::applyJson(const std::string& text, ServiceConfig& config) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) return std::unexpected("the config file is not a JSON object");
    for (const auto& [key, item] : value.items()) {
        auto wrongType = [&key = key](const char* what) {
            return std::unexpected("config key " + key + " must be " + what);
        };
        auto textValue = [&](std::string& target) -> std::expected<void, std::string> {
            if (!item.is_string()) return wrongType("a string");
            target = item.get<std::string>();
            return {};
        };
        auto integerValue = [&](std::int64_t min, std::int64_t max) -> std::expected<std::int64_t, std::string> {
            if (!item.is_number_integer() || item.get<std::int64_t>() < min || item.get<std::int64_t>() > max)
                return std::unexpected("config key " + key + " must be a whole number from " + std::to_string(min) +
                                       " to " + std::to_string(max));
            return item.get<std::int64_t>();
        };
        auto textList = [&](std::vector<std::string>& target) -> std::expected<void, std::string> {
            if (!item.is_array()) return wrongType("a list of strings");
            for (const auto& entry : item) {
                if (!entry.is_string()) return wrongType("a list of strings");
                target.push_back(entry.get<std::string>());
            }
            return {};
        };

        std::expected<void, std::string> done;
        if (key == "listenAddress")
            done = textValue(config.listenAddress);
        else if (key == "publicBaseURL")
            done = textValue(config.publicBaseURL);
        else if (key == "database")
            done = textValue(config.database);
        else if (key == "dataFolder")
            done = textValue(config.dataFolder);
        else if (key == "tlsCertificate")
            done = textValue(config.tlsCertificate);
        else if (key == "tlsPrivateKey")
            done = textValue(config.tlsPrivateKey);
        else if (key == "port") {
            auto port = integerValue(0, 65535);
            if (!port) return std::unexpected(port.error());
            config.port = static_cast<int>(*port);
        } else if (key == "googleClientIds") {
            std::vector<std::string> ids;
            done = textList(ids);
            if (done && !ids.empty()) addClientIds(config, googleIssuer, ids);
        } else if (key == "issuers") {
            if (!item.is_array()) return wrongType("a list of {\"issuer\", \"clientIds\"} objects");
            for (const auto& entry : item) {
                if (!entry.is_object() || !entry.contains("issuer") || !entry["issuer"].is_string() ||
                    !entry.contains("clientIds") || !entry["clientIds"].is_array())
                    return wrongType("a list of {\"issuer\", \"clientIds\"} objects");
                std::vector<std::string> ids;
                for (const auto& id : entry["clientIds"]) {
                    if (!id.is_string()) return wrongType("a list of {\"issuer\", \"clientIds\"} objects");
                    ids.push_back(id.get<std::string>());
                }
                addClientIds(config, entry["issuer"].get<std::string>(), ids);
            }
        } else if (key == "maxJsonBody" || key == "maxUpload") {
            auto bytes = integerValue(1024, std::int64_t{1} << 32);
            if (!bytes) return std::unexpected(bytes.error());
            (key == "maxJsonBody" ? config.maxJsonBody : config.maxUpload) = *bytes;
        } else if (key == "workerThreads" || key == "maxConnections") {
            auto count = integerValue(1, 100000);
            if (!count) return std::unexpected(count.error());
            (key == "workerThreads" ? config.workerThreads : config.maxConnections) = static_cast<int>(*count);
        } else if (key == "readTimeoutSeconds") {
            auto seconds = integerValue(1, 3600);
            if (!seconds) return std::unexpected(seconds.error());
            config.readTimeout = std::chrono::seconds(*seconds);
        } else if (key == "transferAddressLifetimeSeconds") {
            auto seconds = integerValue(10, 7 * 24 * 3600);
            if (!seconds) return std::unexpected(seconds.error());
            config.transferAddressLifetime = std::chrono::seconds(*seconds);
        } else {
            return std::unexpected("unknown config key " + key);
        }
        if (!done) return done;
    }
    return {};
}

bool ServiceConfigLoader::wantsHelp(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

std::expected<ServiceConfig, std::string> ServiceConfigLoader::fromArguments(
    const std::vector<std::string>& arguments) {
    ServiceConfig config;
    // The file first, wherever --config stands, so that flags override it.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--config") continue;
        if (i + 1 >= arguments.size()) return std::unexpected("--config needs a file");
        std::ifstream file(arguments[i + 1]);
        if (!file) return std::unexpected("cannot read " + arguments[i + 1]);
        std::stringstream text;
        text << file.rdbuf();
        if (auto applied = applyJson(text.str(), config); !applied)
            return std::unexpected(arguments[i + 1] + ": " + applied.error());
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        if (!flag.starts_with("--")) return std::unexpected("unexpected argument " + flag);
        if (i + 1 >= arguments.size()) return std::unexpected(flag + " needs a value");
        const std::string& value = arguments[++i];
        if (flag == "--config") continue;
        if (flag == "--listen")
            config.listenAddress = value;
        else if (flag == "--public-url")
            config.publicBaseURL = value;
        else if (flag == "--database")
            config.database = value;
        else if (flag == "--data-folder")
            config.dataFolder = value;
        else if (flag == "--tls-certificate")
            config.tlsCertificate = value;
        else if (flag == "--tls-key")
            config.tlsPrivateKey = value;
        else if (flag == "--google-client-id")
            addClientIds(config, googleIssuer, {value});
        else if (flag == "--issuer") {
            // ISSUER=CLIENT_ID[,CLIENT_ID...]
            const std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals + 1 == value.size())
                return std::unexpected("--issuer takes ISSUER=CLIENT_ID[,CLIENT_ID...]");
            std::vector<std::string> ids;
            std::stringstream list(value.substr(equals + 1));
            for (std::string id; std::getline(list, id, ',');) {
                if (!id.empty()) ids.push_back(id);
            }
            addClientIds(config, value.substr(0, equals), ids);
        } else if (flag == "--port") {
            auto port = number(flag, value, 0, 65535);
            if (!port) return std::unexpected(port.error());
            config.port = static_cast<int>(*port);
        } else if (flag == "--workers" || flag == "--max-connections") {
            auto count = number(flag, value, 1, 100000);
            if (!count) return std::unexpected(count.error());
            (flag == "--workers" ? config.workerThreads : config.maxConnections) = static_cast<int>(*count);
        } else {
            return std::unexpected("unknown flag " + flag + " (see --help)");
        }
    }
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (auto applied = applyCredentials(credentials ? credentials : "", config); !applied)
        return std::unexpected(applied.error());
    if (auto checked = check(config); !checked) return std::unexpected(checked.error());
    return config;
}

std::expected<void, std::string> ServiceConfigLoader::applyCredentials(const std::string& credentialsDirectory,
                                                                       ServiceConfig& config) {
    if (credentialsDirectory.empty()) return {};
    const std::filesystem::path path = std::filesystem::path(credentialsDirectory) / passwordCredential;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    // SQLite has no password; the unit hands the credential over whenever it exists.
    if (!config.database.starts_with("postgresql://") && !config.database.starts_with("postgres://")) return {};
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) return std::unexpected(std::string("cannot read the credential ") + passwordCredential);
    std::string password = text.str();
    // Written by `echo` or an editor, it ends in a line break that is no part of the password.
    if (password.ends_with('\n')) password.pop_back();
    if (password.ends_with('\r')) password.pop_back();
    if (password.empty()) return std::unexpected(std::string("the credential ") + passwordCredential + " is empty");
    if (redactedDatabaseURL(config.database) != config.database)
        return std::unexpected(std::string("the database URL names a password and so does the credential ") +
                               passwordCredential + ": keep one");
    // libpq reads a "password" item of the URL's query; errors and logs hide it as any other.
    config.database += config.database.find('?') == std::string::npos ? "?password=" : "&password=";
    config.database += percentEncoded(password);
    return {};
}

std::string ServiceConfigLoader::usage() {
    return R"(Usage: inkslate-sync-server [--config FILE] [flags]

The Inkslate sync service. Flags override the config file's keys (in brackets).

  --config FILE              a JSON file with any of the keys below
  --listen ADDRESS           address to listen on (listenAddress; default 127.0.0.1)
  --port N                   port (port; default 8787)
  --public-url URL           address clients reach the service at (publicBaseURL)
  --database DB              "sqlite" or a postgresql:// URL (database; default sqlite)
  --data-folder PATH         where the SQLite file lives (dataFolder; default .)
  --google-client-id ID      accept Google ID tokens for this client id (googleClientIds)
  --issuer URL=ID[,ID...]    accept another OpenID issuer's tokens (issuers)
  --tls-certificate FILE     PEM certificate; with --tls-key, serve HTTPS (tlsCertificate)
  --tls-key FILE             PEM private key (tlsPrivateKey)
  --workers N                worker threads (workerThreads; default 512)
  --max-connections N        connections held at once (maxConnections; default 4096)
  File only: maxJsonBody, maxUpload (bytes), readTimeoutSeconds,
             transferAddressLifetimeSeconds.

Keep a database password out of the URL and the command line: under systemd, put it in the
credential "database-password" (the unit loads /etc/credstore/inkslate-sync-database-password),
which the service reads from $CREDENTIALS_DIRECTORY; elsewhere, in libpq's password file.
)";
}

}  // namespace inkslate::server
