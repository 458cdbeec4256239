/*
 * Turns the text of an ID token into a `VerifiedIdentity`, or into the first reason to refuse it.
 * `verify` splits and decodes the three parts, finds the configured issuer, obtains its key from a
 * local source or the `JwksCache`, and checks the signature before it judges audience, times and
 * nonce. Until the signature holds, the claims serve only to select the issuer. The object's own
 * members stay unchanged after construction.
 */
#include "server/auth/OpenIdVerifier.h"

#include "server/crypto/Crypto.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace inkslate::server {

namespace {

constexpr std::int64_t clockLeewaySeconds = 60;
constexpr std::size_t maxTokenBytes = 16 * 1024;

// Decodes the header or the claims; bad base64url, bad JSON and JSON that is not an object all
// give nothing.
std::optional<nlohmann::json> decodedPart(std::string_view part) {
    auto bytes = crypto::base64UrlDecode(part);
    if (!bytes) return std::nullopt;
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> stringClaim(const nlohmann::json& claims, const char* name) {
    if (!claims.contains(name) || !claims[name].is_string()) return std::nullopt;
    return claims[name].get<std::string>();
}

// Accepts fractions, which are cut off: 1700000000.9 becomes 1700000000. The bound makes the cast
// to an integer defined and leaves room to add the leeway without overflow; written with `!`, the
// test also turns away a NaN.
std::optional<std::int64_t> timeClaim(const nlohmann::json& claims, const char* name) {
    if (!claims.contains(name) || !claims[name].is_number()) return std::nullopt;
    const double value = claims[name].get<double>();
    if (!(value > -1e15 && value < 1e15)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

OpenIdVerifier::OpenIdVerifier(std::vector<IssuerConfig> issuers, std::shared_ptr<JwksCache> keys,
                               std::map<std::string, KeySource> localKeys)
    : issuers_(std::move(issuers)), keys_(std::move(keys)), localKeys_(std::move(localKeys)) {}

// The pointer leads into `issuers_`, so it is valid as long as the verifier. Matching is exact
// otherwise: a trailing slash makes a different issuer.
const IssuerConfig* OpenIdVerifier::issuerFor(const std::string& iss) const {
    for (const IssuerConfig& issuer : issuers_) {
        if (issuer.issuer == iss) return &issuer;
        if (issuer.issuer == "https://accounts.google.com" && iss == "accounts.google.com") return &issuer;
    }
    return nullptr;
}

std::expected<VerifiedIdentity, OpenIdVerifier::Refusal> OpenIdVerifier::verify(const std::string& idToken,
                                                                                const std::string& nonce,
                                                                                std::int64_t nowSeconds) const {
    if (idToken.size() > maxTokenBytes) return std::unexpected(Refusal{false, "token too long"});
    const std::size_t first = idToken.find('.');
    const std::size_t second = first == std::string::npos ? first : idToken.find('.', first + 1);
    // Exactly two dots are required, which leaves three parts.
    if (second == std::string::npos || idToken.find('.', second + 1) != std::string::npos)
        return std::unexpected(Refusal{false, "not a signed token"});
    auto header = decodedPart(std::string_view(idToken).substr(0, first));
    auto claims = decodedPart(std::string_view(idToken).substr(first + 1, second - first - 1));
    auto signature = crypto::base64UrlDecode(std::string_view(idToken).substr(second + 1));
    if (!header || !claims || !signature) return std::unexpected(Refusal{false, "malformed token"});

    // Only RS256: "none" and HMAC algorithms would let a token choose how it is checked.
    if (stringClaim(*header, "alg") != "RS256") return std::unexpected(Refusal{false, "algorithm not accepted"});
    // A missing or non-string "iss" is treated like an unknown issuer.
    const auto iss = stringClaim(*claims, "iss");
    const IssuerConfig* issuer = iss ? issuerFor(*iss) : nullptr;
    if (!issuer) return std::unexpected(Refusal{false, "issuer not accepted"});

    const std::string kid = stringClaim(*header, "kid").value_or("");
    // Looked up by the configured name, not by the token's spelling, so both forms of Google's
    // name lead to the same keys. A local source takes the place of the cache for its issuer;
    // there is no falling back to the network.
    const auto local = localKeys_.find(issuer->issuer);
    auto key = local != localKeys_.end() ? local->second(kid, nowSeconds) : keys_->key(issuer->issuer, kid);
    if (!key) return std::unexpected(Refusal{key.error().issuerUnreachable, "no signing key: " + key.error().message});
    // The signature covers the encoded header and claims with the dot between them, exactly as
    // received. Encoding the parsed JSON again could give other bytes and fail a good token.
    if (!key->verifiesRs256(idToken.substr(0, second), *signature))
        return std::unexpected(Refusal{false, "bad signature"});

    bool audienceMatches = false;
    auto accepted = [issuer](const nlohmann::json& value) {
        return value.is_string() &&
               std::ranges::find(issuer->clientIds, value.get<std::string>()) != issuer->clientIds.end();
    };
    if (claims->contains("aud")) {
        const auto& aud = (*claims)["aud"];
        // "aud" may be one string or a list; in a list one configured client id is enough, and
        // entries that are not strings do not count.
        audienceMatches = aud.is_array() ? std::ranges::any_of(aud, accepted) : accepted(aud);
    }
    if (!audienceMatches) return std::unexpected(Refusal{false, "audience not accepted"});

    const auto expiresAt = timeClaim(*claims, "exp");
    // An expiry is mandatory. With "exp" at 1000 the token is accepted up to second 1060 and
    // refused from 1061 on.
    if (!expiresAt || nowSeconds > *expiresAt + clockLeewaySeconds)
        return std::unexpected(Refusal{false, "token expired"});
    // "iat" is optional, but when given it may lie at most 60 seconds ahead of `nowSeconds`.
    if (const auto issuedAt = timeClaim(*claims, "iat"); issuedAt && *issuedAt > nowSeconds + clockLeewaySeconds)
        return std::unexpected(Refusal{false, "token issued in the future"});
    const auto tokenNonce = stringClaim(*claims, "nonce");
    // An empty expected nonce is refused outright, or a token with an empty "nonce" claim would
    // match it.
    if (!tokenNonce || nonce.empty() || !crypto::constantTimeEqual(*tokenNonce, nonce))
        return std::unexpected(Refusal{false, "nonce does not match"});

    VerifiedIdentity identity;
    // The configured spelling is stored, so a person signing in under either form of the issuer's
    // name has one identity.
    identity.issuer = issuer->issuer;
    identity.subject = stringClaim(*claims, "sub").value_or("");
    if (identity.subject.empty() || identity.subject.size() > 255) return std::unexpected(Refusal{false, "no subject"});
    identity.email = stringClaim(*claims, "email").value_or("");
    if (claims->contains("email_verified")) {
        const auto& verified = (*claims)["email_verified"];
        // Both the boolean and the string "true" are understood; a missing claim or another value
        // leaves the address unverified.
        identity.emailVerified = verified.is_boolean()
                                     ? verified.get<bool>()
                                     : (verified.is_string() && verified.get<std::string>() == "true");
    }
    identity.name = stringClaim(*claims, "name");
    return identity;
}

}  // namespace inkslate::server
