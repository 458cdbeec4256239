#pragma once

#include "server/auth/JwksCache.h"
#include "server/config/ServiceConfig.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace inkslate::server {

// The person an ID token vouches for, under the configured issuer's canonical name.
struct VerifiedIdentity {
    std::string issuer;
    std::string subject;
    std::string email;
    bool emailVerified = false;
    std::optional<std::string> name;
};

// Checks OpenID Connect ID tokens as a relying party: an RS256 signature by one of the
// issuer's published keys, an issuer and audience that are configured, a token that has not
// expired (60 s leeway for clocks), and the nonce the client sent with it. Thread-safe.
class OpenIdVerifier {
public:
    struct Refusal {
        bool issuerUnreachable = false;  // the issuer's keys could not be fetched
        std::string reason;              // short, never the token itself
    };

    // Where the keys of an issuer in this process come from, instead of over the network (the
    // service's own: behind a proxy it may not reach its own public address).
    using KeySource = std::function<std::expected<RsaPublicKey, JwksCache::Failure>(const std::string& keyId,
                                                                                    std::int64_t nowSeconds)>;

    OpenIdVerifier(std::vector<IssuerConfig> issuers, std::shared_ptr<JwksCache> keys,
                   std::map<std::string, KeySource> localKeys = {});

    // The identity, or why the token is not accepted.
    std::expected<VerifiedIdentity, Refusal> verify(const std::string& idToken, const std::string& nonce,
                                                    std::int64_t nowSeconds) const;

private:
    // The configured issuer a token's "iss" names, accepting Google's form without a scheme.
    const IssuerConfig* issuerFor(const std::string& iss) const;

    std::vector<IssuerConfig> issuers_;
    std::shared_ptr<JwksCache> keys_;
    std::map<std::string, KeySource> localKeys_;
};

}  // namespace inkslate::server
