/*
 * Derives the names the service goes by from its configuration and signs ID tokens under them.
 * open() splits the public address into issuer, origin and base path, gets the form key and the
 * signing keys from the store, and hands out a provider only once all of that has succeeded.
 * formToken() then works from the form key, and idToken() from the current signing key. The static
 * functions need no provider, so an address or the application's settings can be worked out
 * without a database.
 */
#include "server/provider/IdentityProvider.h"

#include "server/crypto/Crypto.h"
#include "server/provider/PasswordHasher.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <vector>

namespace inkslate::server {

std::string IdentityProvider::defaultBaseURL(const ServiceConfig& config) {
    if (!config.publicBaseURL.empty())
        return config.publicBaseURL.ends_with('/') ? config.publicBaseURL : config.publicBaseURL + "/";
    std::string host = config.listenAddress;
    if (host == "0.0.0.0") host = "127.0.0.1";
    if (host == "::") host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    const bool tls = !config.tlsCertificate.empty();
    return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(config.port) + "/";
}

std::string IdentityProvider::redirectUriFor(const std::string& clientId) {
    std::vector<std::string> parts;
    std::string part;
    // The added "." closes the last part, and empty parts are dropped. "123-abc.apps.example.com"
    // gives "com.example.apps.123-abc:/oauth2redirect".
    for (char c : clientId + ".") {
        if (c != '.') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(std::move(part));
            part.clear();
        }
    }
    std::string scheme;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) scheme += (scheme.empty() ? "" : ".") + *it;
    return scheme + ":/oauth2redirect";
}

std::string IdentityProvider::applicationSettings(const ServiceConfig& config, const std::string& baseURL) {
    // An ordered_json keeps the keys in the order written here. The paths below are appended as
    // they are, so baseURL has to end with "/".
    nlohmann::ordered_json settings{{"InkslateSyncURL", baseURL}};
    if (config.ownSignIn) {
        settings["InkslateGoogleClientID"] = config.clientId;
        settings["InkslateGoogleAuthorizationURL"] = baseURL + "oauth2/authorize";
        settings["InkslateGoogleTokenURL"] = baseURL + "oauth2/token";
    }
    return settings.dump(2) + "\n";
}

std::expected<std::shared_ptr<IdentityProvider>, std::string> IdentityProvider::open(const ServiceConfig& config,
                                                                                   const std::string& baseURL,
                                                                                   std::shared_ptr<SyncStore> store,
                                                                                   std::int64_t now) {
    std::shared_ptr<IdentityProvider> provider(new IdentityProvider());
    provider->baseURL_ = baseURL.ends_with('/') ? baseURL : baseURL + "/";
    // The issuer is cut from the address as configured, before any lower-casing: only the origin
    // is normalised.
    provider->issuer_ = provider->baseURL_.substr(0, provider->baseURL_.size() - 1);
    const std::size_t schemeEnd = provider->baseURL_.find("://");
    if (schemeEnd == std::string::npos) return std::unexpected("the public address " + baseURL + " has no scheme");
    const std::size_t pathStart = provider->baseURL_.find('/', schemeEnd + 3);
    std::string scheme = provider->baseURL_.substr(0, schemeEnd);
    std::string authority = provider->baseURL_.substr(schemeEnd + 3, pathStart - schemeEnd - 3);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : authority) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A browser leaves the scheme's own port out of an Origin.
    if ((scheme == "https" && authority.ends_with(":443")) || (scheme == "http" && authority.ends_with(":80")))
        authority.resize(authority.rfind(':'));
    provider->origin_ = scheme + "://" + authority;
    provider->basePath_ = provider->baseURL_.substr(pathStart);
    provider->clientId_ = config.clientId;
    provider->redirectUri_ = redirectUriFor(config.clientId);

    // The random value is only an offer: the form key is what the store answers, so a key kept
    // earlier goes on being used. This has to come before the store is moved into ProviderKeys.
    auto formKey = store->keepSecret("sign-in-form-key", crypto::randomHex(32));
    if (!formKey) return std::unexpected("cannot keep the sign-in form key: " + formKey.error().message);
    provider->formKey_ = *formKey;
    provider->keys_ = std::make_shared<ProviderKeys>(std::move(store));
    // Made now, so that not even the first unknown name takes longer than a known one.
    (void)PasswordHasher::dummyHash();
    if (auto ensured = provider->keys_->ensure(now); !ensured)
        return std::unexpected("cannot keep a signing key: " + ensured.error());
    return provider;
}

std::string IdentityProvider::formToken(const std::string& cookie) const {
    // The fixed prefix ties the result to sign-in forms, so an HMAC made with the same key for
    // another purpose would not pass as a form token.
    return crypto::hmacSha256Hex(formKey_, "sign-in-form:" + cookie);
}

std::expected<std::string, std::string> IdentityProvider::idToken(const std::string& subject, const std::string& name,
                                                                 const std::string& nonce, std::int64_t now) {
    auto signer = keys_->current();
    if (!signer) return std::unexpected(signer.error());
    // The key id tells a verifier which published key to check with, which matters while a retired
    // key is still published beside the current one.
    const nlohmann::json header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", signer->keyId}};
    const nlohmann::json claims{{"iss", issuer_},
                                {"sub", subject},
                                {"aud", clientId_},
                                {"iat", now},
                                {"auth_time", now},
                                {"exp", now + idTokenLifetimeSeconds},
                                {"nonce", nonce},
                                {"preferred_username", name},
                                {"name", name}};
    // The signature covers these exact encoded bytes, so the same string is signed and returned;
    // dumping the JSON a second time for the result would risk a mismatch.
    const std::string signingInput =
        crypto::base64UrlEncode(header.dump()) + "." + crypto::base64UrlEncode(claims.dump());
    const std::string signature = signer->key.signRs256(signingInput);
    if (signature.empty()) return std::unexpected("signing failed");
    return signingInput + "." + crypto::base64UrlEncode(signature);
}

OpenIdVerifier::KeySource IdentityProvider::keySource() {
    // The lambda holds its own shared_ptr to the keys, so it stays usable after the provider
    // itself is gone.
    return [keys = keys_](const std::string& keyId, std::int64_t now) { return keys->publicKey(keyId, now); };
}

}  // namespace inkslate::server
