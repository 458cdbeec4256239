/*
 * Acts as a small OpenID issuer: an HTTP server thread answers discovery and key set requests
 * while the test's threads mint tokens and rotate keys. Each RSA key is generated with its public
 * forms already encoded, and the signing methods all end in signWith(), which builds the token and
 * signs it. mutex_ guards the key pointers, the key counter and the fetch count, and it is not
 * recursive, so code holding it must not call the public methods that lock it. The port is fixed
 * before the server thread starts, so issuer() needs no lock.
 */
#include "tests/server/support/TestOpenIdProvider.h"

#include "server/crypto/Crypto.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace inkslate::test {

using nlohmann::json;

namespace {

std::string base64url(const unsigned char* data, std::size_t size) {
    return server::crypto::base64UrlEncode(std::string_view(reinterpret_cast<const char*>(data), size));
}

std::string base64url(const std::string& text) { return server::crypto::base64UrlEncode(text); }

// Encodes the number big-endian, as a JWK carries it. The buffer starts as zeros and the number is
// written at its end, so a 256-byte modulus with paddedBytes 257 gets one leading zero byte; a
// smaller paddedBytes changes nothing. The exponent 65537 is the bytes 1, 0, 1, which gives
// "AQAB".
std::string bignumBase64url(const EVP_PKEY* key, const char* name, std::size_t paddedBytes = 0) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) throw std::runtime_error("cannot read the RSA key");
    const std::size_t size = BN_num_bytes(number);
    std::vector<unsigned char> bytes(std::max(size, paddedBytes));
    BN_bn2bin(number, bytes.data() + (bytes.size() - size));
    BN_free(number);
    return base64url(bytes.data(), bytes.size());
}

// The caller owns the returned key and must free it. The context takes a copy of the exponent, so
// both helpers can be released here.
EVP_PKEY* generatedKey(const TestKeyShape& shape) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> exponent(BN_new(), BN_free);
    EVP_PKEY* key = nullptr;
    if (!context || !exponent || BN_set_word(exponent.get(), shape.exponent) != 1 ||
        EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), shape.bits) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1 ||
        EVP_PKEY_generate(context.get(), &key) != 1)
        throw std::runtime_error("cannot generate an RSA key");
    return key;
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// A key pair with its public half encoded once, for the key set and as PEM. It isn't changed after
// construction, so threads can sign with it without holding mutex_.
struct TestOpenIdProvider::Key {
    std::string kid;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{nullptr, EVP_PKEY_free};
    std::string n;
    std::string e;
    std::string pem;

    explicit Key(std::string id, const TestKeyShape& shape = {}) : kid(std::move(id)) {
        pkey.reset(generatedKey(shape));
        // Padding affects only this published modulus; the PEM and the signatures come from the
        // key itself.
        n = bignumBase64url(pkey.get(), OSSL_PKEY_PARAM_RSA_N, shape.modulusBytes);
        e = bignumBase64url(pkey.get(), OSSL_PKEY_PARAM_RSA_E);
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), pkey.get());
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        // The BIO owns the bytes behind data, so they are copied before it is freed.
        pem.assign(data, static_cast<std::size_t>(size));
    }

    std::string signature(const std::string& input) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::size_t size = 0;
        // The first EVP_DigestSign call, with no output buffer, only reports the largest signature
        // size; the second signs. RSA keys default to PKCS#1 v1.5 padding, which with SHA-256 is
        // what RS256 means.
        if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
            EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()),
                           input.size()) != 1)
            throw std::runtime_error("cannot sign");
        std::string out(size, '\0');
        if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                           reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
            throw std::runtime_error("cannot sign");
        out.resize(size);
        return out;
    }
};

TestOpenIdProvider::TestOpenIdProvider() : server_(std::make_unique<httplib::Server>()) {
    current_ = std::make_shared<Key>("test-key-" + std::to_string(nextKeyNumber_++));
    published_.push_back(current_);

    server_->Get("/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& response) {
        const json document{{"issuer", issuer()},
                            {"jwks_uri", jwksURL()},
                            {"authorization_endpoint", issuer() + "/authorize"},
                            {"token_endpoint", issuer() + "/token"},
                            {"response_types_supported", {"code"}},
                            {"subject_types_supported", {"public"}},
                            {"id_token_signing_alg_values_supported", {"RS256"}}};
        response.set_content(document.dump(), "application/json");
    });
    server_->Get("/jwks", [this](const httplib::Request&, httplib::Response& response) {
        {
            // The lock covers only the count, because jwks() takes the same mutex and would
            // deadlock inside this block.
            std::lock_guard lock(mutex_);
            ++jwksFetches_;
        }
        response.set_content(jwks(), "application/json");
    });
    // Binding comes before listening so that port_, and with it the issuer in the discovery
    // document, is known before the first request is answered.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the OpenID provider");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    while (!server_->is_running()) std::this_thread::yield();
}

TestOpenIdProvider::~TestOpenIdProvider() {
    // The handlers use this object, so the server thread must have ended before the members are
    // destroyed.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestOpenIdProvider::issuer() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestOpenIdProvider::jwksURL() const { return issuer() + "/jwks"; }

std::string TestOpenIdProvider::keyId() const {
    std::lock_guard lock(mutex_);
    return current_->kid;
}

// The key and the key id are separate so that a token can name one key and be signed by another.
// Name and nonce are left out when unset, not sent as null. The signature covers the encoded
// header and payload joined by a dot.
std::string TestOpenIdProvider::signWith(const Key& key, const std::string& kid, const IdTokenClaims& claims) const {
    const std::int64_t now = nowSeconds();
    json payload{{"iss", issuer()},
                 {"sub", claims.subject},
                 {"aud", claims.audience},
                 {"email", claims.email},
                 {"email_verified", claims.emailVerified},
                 {"iat", claims.issuedAt.value_or(now)},
                 {"exp", claims.expiresAt.value_or(now + 3600)}};
    if (claims.name) payload["name"] = *claims.name;
    if (claims.nonce) payload["nonce"] = *claims.nonce;
    const json header{{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}};
    const std::string input = base64url(header.dump()) + "." + base64url(payload.dump());
    return input + "." + base64url(key.signature(input));
}

std::string TestOpenIdProvider::sign(const IdTokenClaims& claims) const {
    std::shared_ptr<Key> key;
    {
        // Holding a shared pointer lets the slow signing run unlocked; a rotation meanwhile cannot
        // free the key.
        std::lock_guard lock(mutex_);
        key = current_;
    }
    return signWith(*key, key->kid, claims);
}

std::string TestOpenIdProvider::expiredToken(IdTokenClaims claims) const {
    const std::int64_t now = nowSeconds();
    // Both times are replaced, whatever the caller set, so the token keeps a plausible one-hour
    // life that ended an hour ago.
    claims.issuedAt = now - 7200;
    claims.expiresAt = now - 3600;
    return sign(claims);
}

std::string TestOpenIdProvider::wrongAudienceToken(IdTokenClaims claims) const {
    claims.audience = "another-client-" + claims.audience;
    return sign(claims);
}

std::string TestOpenIdProvider::tamperedToken(const IdTokenClaims& claims) const {
    std::string token = sign(claims);
    // The first character of the signature carries six whole bits: changing it keeps the
    // encoding valid and the signature wrong.
    const std::size_t at = token.rfind('.') + 1;
    // Choosing B when the character is already A makes sure that the token really changes.
    token[at] = token[at] == 'A' ? 'B' : 'A';
    return token;
}

std::string TestOpenIdProvider::unpublishedKeyToken(const IdTokenClaims& claims) const {
    std::shared_ptr<Key> key;
    std::string kid;
    {
        std::lock_guard lock(mutex_);
        // Made on first use: most tests never need it, and a key takes a while to generate.
        if (!unpublished_) unpublished_ = std::make_shared<Key>("unpublished");
        key = unpublished_;
        // Naming the current key makes a verifier find a published key and fail on the signature,
        // not on an unknown id.
        kid = current_->kid;
    }
    return signWith(*key, kid, claims);
}

std::string TestOpenIdProvider::rotateKey(bool keepOld, const TestKeyShape& shape) {
    std::lock_guard lock(mutex_);
    // The key is generated before the list is touched, so a failure leaves the published keys as
    // they were. Key set requests wait on the lock meanwhile. Without keepOld every earlier key
    // goes: after test-key-1 and test-key-2, only test-key-3 is left.
    auto key = std::make_shared<Key>("test-key-" + std::to_string(nextKeyNumber_++), shape);
    if (!keepOld) published_.clear();
    published_.push_back(key);
    current_ = key;
    return key->kid;
}

std::string TestOpenIdProvider::jwks() const {
    std::lock_guard lock(mutex_);
    json keys = json::array();
    for (const auto& key : published_)
        keys.push_back({{"kty", "RSA"}, {"use", "sig"}, {"alg", "RS256"}, {"kid", key->kid}, {"n", key->n}, {"e", key->e}});
    return json{{"keys", keys}}.dump();
}

std::optional<std::string> TestOpenIdProvider::publicKeyPem(const std::string& kid) const {
    std::lock_guard lock(mutex_);
    // Finds published keys only, so an id dropped by a rotation gives nothing.
    for (const auto& key : published_)
        if (key->kid == kid) return key->pem;
    return std::nullopt;
}

int TestOpenIdProvider::jwksFetches() const {
    std::lock_guard lock(mutex_);
    // Counts HTTP requests for the key set; direct calls to jwks() do not add to it.
    return jwksFetches_;
}

}  // namespace inkslate::test
