#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace inkslate::server {

// An OpenID provider whose ID tokens open sessions, and the client ids (audiences) it may
// issue them for.
struct IssuerConfig {
    std::string issuer;                  // e.g. "https://accounts.google.com"
    std::vector<std::string> clientIds;  // a token's "aud" must name one of them
};

// Everything an operator sets, from flags and a config file.
struct ServiceConfig {
    std::string listenAddress = "127.0.0.1";
    int port = 8787;  // 0: any free port (tests)
    // The address clients reach the service at, which transfer addresses are built on; empty
    // means http://<listenAddress>:<port>/.
    std::string publicBaseURL;
    std::string database = "sqlite";  // "sqlite" or a PostgreSQL connection URL
    std::string dataFolder = ".";     // the SQLite file lives here
    std::vector<IssuerConfig> issuers;
    // The service's own sign-in: accounts it keeps, a sign-in page, and an OpenID provider
    // whose ID tokens it accepts for `clientId`. The application's redirect is that id's
    // components reversed, so it must reverse into a URL scheme.
    bool ownSignIn = true;
    std::string clientId = "org.inkslate.sync";
    std::string tlsCertificate;  // PEM files; both set: the service speaks HTTPS itself
    std::string tlsPrivateKey;
    std::int64_t maxJsonBody = 1 << 20;
    std::int64_t maxUpload = 64 << 20;
    // httplib gives a kept-alive connection a worker until it idles out (1 s): size the workers
    // for the computers that sync within a second or two of each other.
    int workerThreads = 512;
    int maxConnections = 4096;
    std::chrono::seconds readTimeout{30};
    std::chrono::seconds transferAddressLifetime{900};
};

}  // namespace inkslate::server
