#pragma once

#include "server/auth/OpenIdVerifier.h"
#include "server/config/ServiceConfig.h"
#include "server/provider/ProviderKeys.h"
#include "server/provider/SignInThrottle.h"
#include "server/storage/SyncStore.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace inkslate::server {

// The service as an OpenID provider of its own: who it is (its public address), the one client
// it serves (the application, by its client id and the redirect that id gives), its keys, the
// throttle of its sign-in page and the key its forms are signed with. Thread-safe.
class IdentityProvider {
public:
    static constexpr std::int64_t codeLifetimeSeconds = 60;
    static constexpr std::int64_t idTokenLifetimeSeconds = 300;

    // Makes the first signing key and the form key when the database has none.
    static std::expected<std::shared_ptr<IdentityProvider>, std::string> open(const ServiceConfig& config,
                                                                            const std::string& baseURL,
                                                                            std::shared_ptr<SyncStore> store,
                                                                            std::int64_t now);

    // The address clients reach the service at when it has no public address configured.
    static std::string defaultBaseURL(const ServiceConfig& config);
    // The client id's dot-separated parts reversed, then ":/oauth2redirect".
    static std::string redirectUriFor(const std::string& clientId);
    // The application's settings (defaults.json) for a service at this address.
    static std::string applicationSettings(const ServiceConfig& config, const std::string& baseURL);

    // The public address without its final "/": the ID tokens' "iss".
    const std::string& issuer() const { return issuer_; }
    // The public address with its final "/".
    const std::string& baseURL() const { return baseURL_; }
    // "scheme://host[:port]" of the public address, as a browser's Origin names it.
    const std::string& origin() const { return origin_; }
    // The public address's path with a final "/" ("/" unless a proxy serves the service below one).
    const std::string& basePath() const { return basePath_; }
    bool secure() const { return baseURL_.starts_with("https://"); }
    const std::string& clientId() const { return clientId_; }
    const std::string& redirectUri() const { return redirectUri_; }
    std::string callbackScheme() const { return redirectUri_.substr(0, redirectUri_.find(':')); }

    ProviderKeys& keys() { return *keys_; }
    SignInThrottle& throttle() { return throttle_; }

    // The token a sign-in form carries, bound to the value of the browser's form cookie.
    std::string formToken(const std::string& cookie) const;
    // A signed ID token for the account's subject.
    std::expected<std::string, std::string> idToken(const std::string& subject, const std::string& name,
                                                    const std::string& nonce, std::int64_t now);
    // The verifier's configuration for this provider, and its keys read from the database.
    IssuerConfig issuerConfig() const { return {issuer_, {clientId_}}; }
    OpenIdVerifier::KeySource keySource();

private:
    IdentityProvider() = default;

    std::string issuer_;
    std::string baseURL_;
    std::string origin_;
    std::string basePath_;
    std::string clientId_;
    std::string redirectUri_;
    std::string formKey_;
    std::shared_ptr<ProviderKeys> keys_;
    SignInThrottle throttle_;
};

}  // namespace inkslate::server
