#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace inkslate::test {

// What an ID token says. Unset times default to now (iat) and an hour from now (exp).
struct IdTokenClaims {
    std::string subject;
    std::string email;
    bool emailVerified = true;
    std::optional<std::string> name;
    std::string audience;
    std::optional<std::string> nonce;
    std::optional<std::int64_t> issuedAt;   // seconds since the epoch
    std::optional<std::int64_t> expiresAt;  // seconds since the epoch
};

// The RSA key a provider signs with, and how it publishes its modulus.
struct TestKeyShape {
    int bits = 2048;
    unsigned long exponent = 65537;
    std::size_t modulusBytes = 0;  // zero-padded at the front to this many bytes when longer
};

// An OpenID provider on 127.0.0.1 for tests: it publishes its discovery document and its
// signing keys (JWKS) over HTTP and signs real RS256 ID tokens with an RSA key of its own,
// which a verifier checks exactly as it would a real provider's. Thread-safe.
class TestOpenIdProvider {
public:
    // Generates the first key and starts answering.
    TestOpenIdProvider();
    ~TestOpenIdProvider();
    TestOpenIdProvider(const TestOpenIdProvider&) = delete;
    TestOpenIdProvider& operator=(const TestOpenIdProvider&) = delete;

    // "http://127.0.0.1:<port>", without a trailing slash; the discovery document lies at
    // issuer() + "/.well-known/openid-configuration" and names this issuer.
    std::string issuer() const;
    std::string jwksURL() const;
    // The id of the key that signs now.
    std::string keyId() const;

    // A token signed by the current key, with "iss" this issuer.
    std::string sign(const IdTokenClaims& claims) const;
    // Tokens a verifier must refuse, each otherwise valid: expired an hour ago; for another
    // audience; with one bit of its signature flipped; signed by a key that is not published,
    // under the current key id.
    std::string expiredToken(IdTokenClaims claims) const;
    std::string wrongAudienceToken(IdTokenClaims claims) const;
    std::string tamperedToken(const IdTokenClaims& claims) const;
    std::string unpublishedKeyToken(const IdTokenClaims& claims) const;

    // A new key under a new id signs from now on; answers its id. The old key stays published
    // when `keepOld`, as providers do while tokens it signed are still live.
    std::string rotateKey(bool keepOld = true, const TestKeyShape& shape = {});

    // The published keys, and the PEM public key of one id (for checking tokens directly).
    std::string jwks() const;
    std::optional<std::string> publicKeyPem(const std::string& kid) const;
    // How often the key set was fetched.
    int jwksFetches() const;

private:
    struct Key;

    std::string signWith(const Key& key, const std::string& kid, const IdTokenClaims& claims) const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Key>> published_;  // the signing key last
    std::shared_ptr<Key> current_;
    mutable std::shared_ptr<Key> unpublished_;
    int nextKeyNumber_ = 1;
    int jwksFetches_ = 0;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace inkslate::test
