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
    // Bodies: JSON routes take at most their own need and never more than maxJsonBody; form
    // bodies maxFormBody; an upload no more than its signed size and maxUpload.
    std::int64_t maxJsonBody = 1 << 20;
    std::int64_t maxFormBody = 16 << 10;
    std::int64_t maxUpload = 64 << 20;
    int maxJsonDepth = 32;
    std::int64_t maxHeaderBytes = 16 << 10;
    // A request's head must be whole this long after its first byte; a body (and an answer)
    // must move at minBodyRate bytes a second on average once bodyGrace has passed; a
    // connection between requests closes after idleTimeout.
    std::chrono::seconds headerTimeout{10};
    std::chrono::seconds bodyGrace{5};
    std::int64_t minBodyRate = 16 << 10;
    std::chrono::seconds idleTimeout{3};
    // Connections: in all, and from one client address. The address a proxy names in
    // X-Forwarded-For counts only when the connection comes from one of trustedProxies.
    int maxConnections = 4096;
    int maxConnectionsPerAddress = 64;
    std::vector<std::string> trustedProxies;
    // Threads: a few for the network; route handlers on workerThreads (0: one per database
    // connection).
    int ioThreads = 2;
    int workerThreads = 0;
    std::chrono::seconds transferAddressLifetime{900};
};

}  // namespace inkslate::server
