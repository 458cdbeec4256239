#pragma once

#include "server/config/ServiceConfig.h"

#include <expected>
#include <string>
#include <vector>

namespace inkslate::server {

// Reads the service's configuration from its command line: `--config FILE` names a JSON file
// read first, then every other flag overrides it. Unknown flags and keys are errors, so a typo
// never silently leaves a default in place.
class ServiceConfigLoader {
public:
    // `arguments` without the program name. Answers the configuration, or a readable reason.
    static std::expected<ServiceConfig, std::string> fromArguments(const std::vector<std::string>& arguments);
    // Applies a JSON config file's text over `config`.
    static std::expected<void, std::string> applyJson(const std::string& text, ServiceConfig& config);
    // Takes the database password from the systemd credential "database-password" in
    // `credentialsDirectory` ($CREDENTIALS_DIRECTORY; empty: none) into a PostgreSQL URL that
    // names none. A URL that names a password of its own as well is refused.
    static std::expected<void, std::string> applyCredentials(const std::string& credentialsDirectory,
                                                             ServiceConfig& config);
    // Whether the arguments ask for the usage text.
    static bool wantsHelp(const std::vector<std::string>& arguments);
    static std::string usage();
};

}  // namespace inkslate::server
