/*
 * Builds a `ServiceConfig` from its defaults, the JSON file, the flags and a password credential,
 * applied in that order. `fromArguments` goes through the arguments twice, first for the file and
 * then for the flags, and leaves the rules that span several settings to `check` at the end.
 * Numeric settings live in one table that serves both the file's keys and the flags, so their
 * ranges agree. The first error ends the loading with a message that reaches the caller instead of
 * a config.
 */
#include "server/config/ServiceConfigLoader.h"

#include "server/http/HttpRequest.h"

#include "server/auth/HttpsFetcher.h"
#include "server/storage/DatabaseURL.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace inkslate::server {

namespace {

constexpr const char* googleIssuer = "https://accounts.google.com";
constexpr const char* passwordCredential = "database-password";

// Reads a flag's number and accepts it only if the whole text was used. "12x" stops at the x and
// is refused, as are "+5", " 5" and an empty text, since `from_chars` skips neither a plus sign
// nor blanks. A number too large for 64 bits comes back as an error, not as a wrapped value.
std::expected<std::int64_t, std::string> number(const std::string& name, const std::string& text, std::int64_t min,
                                                std::int64_t max) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < min || value > max)
        return std::unexpected(name + " must be a whole number from " + std::to_string(min) + " to " +
                               std::to_string(max));
    return value;
}

// The service's numeric settings: each a config key and a flag of the same meaning.
struct NumberSetting {
    const char* key;
    const char* flag;
    std::int64_t min;
    std::int64_t max;
    // Expects a value already checked against `min` and `max`; the setters that narrow to `int`
    // rely on it.
    void (*set)(ServiceConfig&, std::int64_t);
};

// 2 to the power of 32, or 4294967296, which needs the 64-bit operand: shifting a 32-bit 1 that
// far is undefined.
constexpr std::int64_t gigabytes4 = std::int64_t{1} << 32;

// To add a numeric setting, add a row here with its field in `ServiceConfig` and its line in
// `usage`; the file and the flags then both know it. Each maximum of a setting stored as `int`
// must fit one. A minimum must not be negative, because `integerValue` relies on that to catch
// oversized numbers. The table is built on first use and lives until the process ends, so pointers
// into it stay valid.
const std::vector<NumberSetting>& numberSettings() {
    static const std::vector<NumberSetting> settings{
        {"port", "--port", 0, 65535, [](ServiceConfig& c, std::int64_t v) { c.port = static_cast<int>(v); }},
        {"maxJsonBody", "--max-json-body", 1024, gigabytes4, [](ServiceConfig& c, std::int64_t v) { c.maxJsonBody = v; }},
        {"maxFormBody", "--max-form-body", 1024, gigabytes4, [](ServiceConfig& c, std::int64_t v) { c.maxFormBody = v; }},
        {"maxUpload", "--max-upload", 1024, gigabytes4, [](ServiceConfig& c, std::int64_t v) { c.maxUpload = v; }},
        {"maxJsonDepth", "--max-json-depth", 4, 10000,
         [](ServiceConfig& c, std::int64_t v) { c.maxJsonDepth = static_cast<int>(v); }},
        {"maxHeaderBytes", "--max-header-bytes", 1024, 1 << 20,
         [](ServiceConfig& c, std::int64_t v) { c.maxHeaderBytes = v; }},
        {"headerTimeoutSeconds", "--header-timeout", 1, 3600,
         [](ServiceConfig& c, std::int64_t v) { c.headerTimeout = std::chrono::seconds(v); }},
        {"bodyGraceSeconds", "--body-grace", 1, 3600,
         [](ServiceConfig& c, std::int64_t v) { c.bodyGrace = std::chrono::seconds(v); }},
        {"minBodyRate", "--min-body-rate", 1, gigabytes4, [](ServiceConfig& c, std::int64_t v) { c.minBodyRate = v; }},
        {"idleTimeoutSeconds", "--idle-timeout", 1, 3600,
         [](ServiceConfig& c, std::int64_t v) { c.idleTimeout = std::chrono::seconds(v); }},
        {"maxConnections", "--max-connections", 1, 1000000,
         [](ServiceConfig& c, std::int64_t v) { c.maxConnections = static_cast<int>(v); }},
        {"maxConnectionsPerAddress", "--max-connections-per-address", 1, 1000000,
         [](ServiceConfig& c, std::int64_t v) { c.maxConnectionsPerAddress = static_cast<int>(v); }},
        {"ioThreads", "--io-threads", 1, 256, [](ServiceConfig& c, std::int64_t v) { c.ioThreads = static_cast<int>(v); }},
        {"workerThreads", "--workers", 0, 1024,
         [](ServiceConfig& c, std::int64_t v) { c.workerThreads = static_cast<int>(v); }},
        {"transferAddressLifetimeSeconds", "--transfer-address-lifetime", 10, 7 * 24 * 3600,
         [](ServiceConfig& c, std::int64_t v) { c.transferAddressLifetime = std::chrono::seconds(v); }},
    };
    return settings;
}

// `field` chooses the column to compare: `&NumberSetting::key` for a name from the file,
// `&NumberSetting::flag` for one from the command line. Null means that the name is no numeric
// setting, and the callers then go on to their remaining cases.
const NumberSetting* numberSetting(const std::string& name, const char* NumberSetting::* field) {
    for (const NumberSetting& setting : numberSettings())
        if (name == setting.*field) return &setting;
    return nullptr;
}

bool isAddress(const std::string& text) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// Keeps one entry per issuer, however often it is named. Ids add up across the file and the flags:
// with "a" in the file and "b" as a flag, tokens for either are accepted. Issuers are compared as
// text, so a trailing slash makes a second entry.
void addClientIds(ServiceConfig& config, const std::string& issuer, const std::vector<std::string>& ids) {
    for (IssuerConfig& existing : config.issuers) {
        if (existing.issuer == issuer) {
            existing.clientIds.insert(existing.clientIds.end(), ids.begin(), ids.end());
            return;
        }
    }
    config.issuers.push_back({issuer, ids});
}

// Components of letters, digits and "-", split by single dots, the last starting with a letter:
// reversed, a URL scheme.
bool isClientId(const std::string& id) {
    // Ruling out dots at the ends and in a row means that no component is empty, so `last + 1`
    // below is a valid index.
    if (id.empty() || id.size() > 200 || id.front() == '.' || id.back() == '.' || id.find("..") != std::string::npos)
        return false;
    for (char c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
    const std::size_t last = id.rfind('.');
    // In "org.inkslate.sync" the last component begins with "s", which passes;
    // "org.inkslate.2sync" fails because its reversed form would start with a digit, and a URL
    // scheme must start with a letter. An id without a dot is judged by its first character.
    return std::isalpha(static_cast<unsigned char>(id[last == std::string::npos ? 0 : last + 1])) != 0;
}

std::expected<bool, std::string> onOff(const std::string& flag, const std::string& value) {
    if (value == "on") return true;
    if (value == "off") return false;
    return std::unexpected(flag + " takes on or off");
}

// Rules that concern more than one setting, or one that several sources may have filled. They can
// only be judged on the finished config: the certificate may come from the file and its key from a
// flag, for example.
std::expected<void, std::string> check(const ServiceConfig& config) {
    // The client id matters only to the service's own sign-in, so a malformed one is tolerated
    // while that is off.
    if (config.ownSignIn && !isClientId(config.clientId))
        return std::unexpected("the client id " + config.clientId +
                               " must be dot-separated parts of letters, digits and -, the last starting with a "
                               "letter (its parts reversed are the application's URL scheme)");
    for (const IssuerConfig& issuer : config.issuers) {
        // The same rule as for fetching, so a plain http issuer is accepted only at a loopback
        // address.
        if (!HttpsFetcher::isAllowed(issuer.issuer))
            return std::unexpected("issuer " + issuer.issuer + " must be an https address");
        if (issuer.clientIds.empty()) return std::unexpected("issuer " + issuer.issuer + " has no client id");
    }
    if (!config.publicBaseURL.empty() && !config.publicBaseURL.starts_with("https://") &&
        !config.publicBaseURL.starts_with("http://"))
        return std::unexpected("the public address must start with https:// or http://");
    // True when exactly one of the two is set; both or neither is fine.
    if (config.tlsCertificate.empty() != config.tlsPrivateKey.empty())
        return std::unexpected("TLS needs both --tls-certificate and --tls-key");
    for (const std::string& proxy : config.trustedProxies) {
        if (!isAddress(proxy)) return std::unexpected("trusted proxy " + proxy + " is not an IP address");
    }
    return {};
}

}  // namespace

// Writes each key straight into `config`, so after an error the keys handled before it have
// already taken effect, and the caller should drop the config. Keys that are absent keep their
// value. An unknown key is an error, so a misspelt setting does not go unnoticed. The
// cross-setting rules are not applied here.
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
            // A number written as 10.0 is not an integer to the JSON library and is refused. One
            // above the signed 64-bit range turns negative in the conversion, as
            // 18446744073709551615 becomes -1, and so falls below `min`, which is 0 or more for
            // each setting in the table.
            if (!item.is_number_integer() || item.get<std::int64_t>() < min || item.get<std::int64_t>() > max)
                return std::unexpected("config key " + key + " must be a whole number from " + std::to_string(min) +
                                       " to " + std::to_string(max));
            return item.get<std::int64_t>();
        };
        auto textList = [&](std::vector<std::string>& target) -> std::expected<void, std::string> {
            if (!item.is_array()) return wrongType("a list of strings");
            for (const auto& entry : item) {
                if (!entry.is_string()) return wrongType("a list of strings");
                // Appends without clearing first, so a second config file extends a list instead
                // of replacing it.
                target.push_back(entry.get<std::string>());
            }
            return {};
        };

        // Starts out as success, so branches that do not assign it pass the check at the end of
        // the loop.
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
        else if (key == "clientId")
            done = textValue(config.clientId);
        else if (key == "ownSignIn") {
            // The file wants a JSON boolean here; the words "on" and "off" are for the flag.
            if (!item.is_boolean()) return wrongType("true or false");
            config.ownSignIn = item.get<bool>();
        }
        else if (key == "trustedProxies")
            done = textList(config.trustedProxies);
        else if (key == "readTimeoutSeconds")
            return std::unexpected(
                "config key readTimeoutSeconds is gone: requests are bounded by headerTimeoutSeconds, "
                "bodyGraceSeconds and minBodyRate");
        else if (const NumberSetting* setting = numberSetting(key, &NumberSetting::key)) {
            // The range check must precede `set`, which casts without looking.
            auto value = integerValue(setting->min, setting->max);
            if (!value) return std::unexpected(value.error());
            setting->set(config, *value);
        } else if (key == "googleClientIds") {
            std::vector<std::string> ids;
            done = textList(ids);
            // An empty list adds nothing. An entry for Google without ids would make `check`
            // refuse the whole config.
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
                // An empty "clientIds" list is passed on as it is; `check` refuses the issuer at
                // the end unless another source supplies an id for it.
                addClientIds(config, entry["issuer"].get<std::string>(), ids);
            }
        } else {
            return std::unexpected("unknown config key " + key);
        }
        if (!done) return done;
    }
    return {};
}

// To be asked before `fromArguments`, which does not know help: there "-h" is an unexpected
// argument, and "--help" is taken for a flag that needs a value.
bool ServiceConfigLoader::wantsHelp(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

// Gives a config that has passed `check`, or the first error. Flags replace single values from the
// file, while issuers' client ids and trusted proxies are added to those it lists. A single-value
// flag given twice keeps its last value.
std::expected<ServiceConfig, std::string> ServiceConfigLoader::fromArguments(
    const std::vector<std::string>& arguments) {
    ServiceConfig config;
    // The file first, wherever --config stands, so that flags override it.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // Several files are applied in the order given, a later one overriding the single values
        // of an earlier one.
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
        // Each flag takes exactly one value, which this step consumes, so the loop's own `++i`
        // lands on the next flag. That is why on/off settings need their word spelled out.
        const std::string& value = arguments[++i];
        // Already applied in the first pass; only its value had to be skipped.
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
        else if (flag == "--client-id")
            config.clientId = value;
        else if (flag == "--own-sign-in") {
            auto on = onOff(flag, value);
            if (!on) return std::unexpected(on.error());
            config.ownSignIn = *on;
        } else if (flag == "--google-client-id")
            addClientIds(config, googleIssuer, {value});
        else if (flag == "--issuer") {
            // ISSUER=CLIENT_ID[,CLIENT_ID...]
            const std::size_t equals = value.find('=');
            // The issuer ends at the first "=". "ISS=a,,b" gives the issuer ISS with the ids a and
            // b, the empty piece being dropped below. "ISS=" is refused here, while "ISS=," passes
            // with no ids and is left to `check`.
            if (equals == std::string::npos || equals + 1 == value.size())
                return std::unexpected("--issuer takes ISSUER=CLIENT_ID[,CLIENT_ID...]");
            std::vector<std::string> ids;
            std::stringstream list(value.substr(equals + 1));
            for (std::string id; std::getline(list, id, ',');) {
                if (!id.empty()) ids.push_back(id);
            }
            addClientIds(config, value.substr(0, equals), ids);
        } else if (flag == "--trusted-proxy") {
            config.trustedProxies.push_back(value);
        } else if (const NumberSetting* setting = numberSetting(flag, &NumberSetting::flag)) {
            auto count = number(flag, value, setting->min, setting->max);
            if (!count) return std::unexpected(count.error());
            setting->set(config, *count);
        } else {
            return std::unexpected("unknown flag " + flag + " (see --help)");
        }
    }
    // Comes after both passes because the credential is joined to the database URL finally chosen,
    // whether the file or a flag named it. An unset variable becomes an empty path, which means
    // that there are no credentials.
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (auto applied = applyCredentials(credentials ? credentials : "", config); !applied)
        return std::unexpected(applied.error());
    // Last, when no source can change the config any more.
    if (auto checked = check(config); !checked) return std::unexpected(checked.error());
    return config;
}

// Puts the password from the credential file into the database URL. No directory, no such file or
// a database other than PostgreSQL leaves the config untouched and counts as success. A credential
// that applies but is unreadable, empty or at odds with the URL is an error, so the service does
// not start with a password other than the one intended.
std::expected<void, std::string> ServiceConfigLoader::applyCredentials(const std::string& credentialsDirectory,
                                                                       ServiceConfig& config) {
    if (credentialsDirectory.empty()) return {};
    const std::filesystem::path path = std::filesystem::path(credentialsDirectory) / passwordCredential;
    std::error_code error;
    // With `error` passed in, a failing lookup does not throw and counts as an absent file.
    if (!std::filesystem::exists(path, error)) return {};
    // SQLite has no password; the unit hands the credential over whenever it exists.
    if (!config.database.starts_with("postgresql://") && !config.database.starts_with("postgres://")) return {};
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    // Catches a file that exists but could not be opened. An empty one sets the failure flag on
    // `text`, not on `file`, so it passes here and gets its own message below.
    if (!file) return std::unexpected(std::string("cannot read the credential ") + passwordCredential);
    std::string password = text.str();
    // Written by `echo` or an editor, it ends in a line break that is no part of the password.
    if (password.ends_with('\n')) password.pop_back();
    // Together these remove one line break at most, in either style: "pw\r\n" and "pw\n" both
    // become "pw". Of "pw\n\n" one break remains, and blanks are kept as part of the password.
    if (password.ends_with('\r')) password.pop_back();
    if (password.empty()) return std::unexpected(std::string("the credential ") + passwordCredential + " is empty");
    // A URL that redaction alters already holds a password; choosing silently between the two
    // could hide a mistake in the setup.
    if (redactedDatabaseURL(config.database) != config.database)
        return std::unexpected(std::string("the database URL names a password and so does the credential ") +
                               passwordCredential + ": keep one");
    // libpq reads a "password" item of the URL's query; errors and logs hide it as any other.
    config.database += config.database.find('?') == std::string::npos ? "?password=" : "&password=";
    // A URL ending in "/notes" gains "?password=…", and one ending in "/notes?sslmode=require"
    // gains "&password=…". The password is encoded because a raw "&" or "%" in it would be read as
    // part of the URL's syntax.
    config.database += HttpRequest::percentEncoded(password);
    return {};
}

// The defaults below are typed by hand and must follow `ServiceConfig` when it changes: 16384 is
// its `16 << 10`, and 67108864 its `64 << 20`. Within this raw string a closing parenthesis
// directly followed by a double quote would end the text.
std::string ServiceConfigLoader::usage() {
    return R"(Usage: inkslate-sync-server [--config FILE] [flags]

The Inkslate sync service. Flags override the config file's keys (in brackets).

  --config FILE              a JSON file with any of the keys below
  --listen ADDRESS           address to listen on (listenAddress; default 127.0.0.1)
  --port N                   port (port; default 8787)
  --public-url URL           address clients reach the service at (publicBaseURL)
  --database DB              "sqlite" or a postgresql:// URL (database; default sqlite)
  --data-folder PATH         where the SQLite file lives (dataFolder; default .)
  --own-sign-in on|off       accounts kept here, signing in at the service's own page
                             (ownSignIn; default on)
  --client-id ID             the application's client id at the own sign-in (clientId;
                             default org.inkslate.sync)
  --google-client-id ID      accept Google ID tokens for this client id (googleClientIds)
  --issuer URL=ID[,ID...]    accept another OpenID issuer's tokens (issuers)
  --tls-certificate FILE     PEM certificate; with --tls-key, serve HTTPS (tlsCertificate)
  --tls-key FILE             PEM private key (tlsPrivateKey)
  --trusted-proxy ADDRESS    a reverse proxy whose X-Forwarded-For is believed; repeat for
                             more (trustedProxies)

Bounds on what one client may hold:
  --max-connections N        connections open at once (maxConnections; default 4096)
  --max-connections-per-address N
                             of them from one client address (maxConnectionsPerAddress; 64)
  --max-header-bytes N       a request's head (maxHeaderBytes; default 16384)
  --header-timeout S         seconds from a request's first byte to the end of its head
                             (headerTimeoutSeconds; default 10)
  --body-grace S             seconds a body (or an answer) may take before --min-body-rate
                             applies (bodyGraceSeconds; default 5)
  --min-body-rate N          bytes a second a body or answer must average after that
                             (minBodyRate; default 16384)
  --idle-timeout S           seconds a connection may wait between requests
                             (idleTimeoutSeconds; default 3)
  --max-json-body N          bytes of a JSON body, for routes whose own need is larger
                             (maxJsonBody; default 1048576)
  --max-form-body N          bytes of a form body (maxFormBody; default 16384)
  --max-upload N             bytes of one upload (maxUpload; default 67108864)
  --max-json-depth N         nesting of a JSON body (maxJsonDepth; default 32)

Threads:
  --io-threads N             threads for the network (ioThreads; default 2)
  --workers N                threads running requests against the database (workerThreads;
                             default 0: one per database connection)
  --transfer-address-lifetime S
                             seconds a transfer address stays valid
                             (transferAddressLifetimeSeconds; default 900)

Accounts of the own sign-in, and its signing keys (the same flags name the database):
  inkslate-sync-server account add NAME [flags]       asks for the password (or reads a line
                                                      from standard input)
  inkslate-sync-server account password NAME [flags]
  inkslate-sync-server account remove NAME [--yes] [flags]   with its notes and images
  inkslate-sync-server account list [flags]
  inkslate-sync-server keys rotate [flags]            a new signing key; the old one stays
                                                      published until its tokens lapse
  inkslate-sync-server settings [flags]               the application's defaults.json

Keep a database password out of the URL and the command line: under systemd, put it in the
credential "database-password" (the unit loads /etc/credstore/inkslate-sync-database-password),
which the service reads from $CREDENTIALS_DIRECTORY; elsewhere, in libpq's password file.
)";
}

}  // namespace inkslate::server
