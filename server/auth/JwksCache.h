#pragma once

#include "server/auth/RsaPublicKey.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace inkslate::server {

// The signing keys OpenID issuers publish, found through each issuer's discovery document
// ("<issuer>/.well-known/openid-configuration", its "jwks_uri"). Keys are kept for an hour; a
// key id not among them fetches the set once more, at most once per `refetchInterval` per
// issuer, so a stream of made-up key ids cannot make the service hammer the issuer. Only a
// cache: nothing in it is needed by another process. Thread-safe.
class JwksCache {
public:
    using Fetch = std::function<std::expected<std::string, std::string>(const std::string& url)>;
    using Clock = std::function<std::int64_t()>;  // seconds

    // Fetches with HttpsFetcher and reads the system clock unless told otherwise.
    explicit JwksCache(std::chrono::seconds refetchInterval = std::chrono::seconds(60), Fetch fetch = {},
                       Clock clock = {});

    struct Failure {
        bool issuerUnreachable = false;  // the keys could not be fetched: not the token's fault
        std::string message;
    };

    // The RSA key `kid` of the issuer, or why there is none.
    std::expected<RsaPublicKey, Failure> key(const std::string& issuer, const std::string& kid);

private:
    struct IssuerKeys {
        std::map<std::string, RsaPublicKey> keys;
        std::int64_t fetchedAt = 0;
        std::int64_t lastRefetch = INT64_MIN / 2;
        bool loaded = false;
    };

    std::expected<void, std::string> load(const std::string& issuer, IssuerKeys& entry);

    std::chrono::seconds refetchInterval_;
    Fetch fetch_;
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, IssuerKeys> issuers_;
};

}  // namespace inkslate::server
