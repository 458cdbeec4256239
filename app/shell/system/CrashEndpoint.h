#pragma once

#include <optional>
#include <string>

#include <QUrl>

namespace inkslate {

// Where crash reports go. Deployed as one address, "https://<public key>@<host>[:port]/<project>",
// where the public key is 32 hexadecimal digits and the project a decimal number.
struct CrashEndpoint {
    // The address reports are posted to: the host's "/api/<project>/crash-reports/".
    QUrl reportURL;
    // Identifies the project to the service; sent with every report, never logged.
    std::string publicKey;
    std::string project;

    // None unless the address is well-formed and https (plain http only to a loopback host).
    static std::optional<CrashEndpoint> parse(const std::string& address);
};

}  // namespace inkslate
