/*
 * Mints tokens with the test OpenID provider and checks them from outside, over HTTP and with
 * OpenSSL, as a relying party would. A test signs claims with the provider and hands the token to
 * verifies(), which goes from the discovery document to the key set, picks a key by its "kid" and
 * checks the signature. split() only decodes a token and proves nothing about it, so tests use it
 * to read claims whether or not the signature holds. verifies() fetches the key set anew on each
 * call and so judges a token by the keys published at that moment, which the rotation test depends
 * on.
 */
#include "tests/server/support/TestOpenIdProvider.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <chrono>

namespace inkslate::test {
namespace {

using nlohmann::json;

// Gathers six bits per character and emits a byte as soon as eight are waiting. "QUI" has digits
// 16, 20 and 8: after two digits 12 bits are held and the top eight give 65, 'A'; the third makes
// ten bits and gives 66, 'B'. The last two bits are filler and are dropped. A '=' is reported as a
// failure, because the parts of a JWT are unpadded.
std::string fromBase64url(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int digit = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '-'             ? 62
                    : c == '_'             ? 63
                                           : -1;
        if (digit < 0) ADD_FAILURE() << "not base64url: " << text;
        // Bytes already emitted stay in the upper bits and are shifted out in time, which is well
        // defined for an unsigned value. At most 12 bits are ever waiting, so none still needed is
        // lost.
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

json get(const std::string& url) {
    const auto slash = url.find('/', std::string("http://").size());
    httplib::Client client(url.substr(0, slash));
    auto result = client.Get(url.substr(slash));
    if (!result || result->status != 200) {
        ADD_FAILURE() << "GET " << url << " failed";
        // A null value: the callers' at() throws on it, so a test cannot go on with an empty
        // document.
        return {};
    }
    return json::parse(result->body);
}

// The RSA public key of a JWKS entry, built from its modulus and exponent.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(const json& jwk) {
    const std::string n = fromBase64url(jwk.at("n").get<std::string>());
    const std::string e = fromBase64url(jwk.at("e").get<std::string>());
    // JWKS numbers are unsigned and big-endian, the byte order BN_bin2bn reads.
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, be);
    // The builder refers to the pushed numbers until this call, so both must live at least this
    // long; they are freed further down.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Stays null unless a key is built from the parameters; verifies() tests for that before using
    // it.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(context);
    EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(bn);
    BN_free(be);
    return {key, EVP_PKEY_free};
}

// A signed token taken apart. The signature covers the encoded text, not the JSON, so signingInput
// keeps the first two parts exactly as they were sent, while signature holds decoded bytes.
struct Token {
    json header;
    json payload;
    std::string signingInput;
    std::string signature;
};

// Expects three parts joined by dots. In "aa.bb.cc" the dots are at 2 and 5, so the payload is the
// two characters from 3, the signing input is "aa.bb" and the signature starts at 6.
Token split(const std::string& token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    return {json::parse(fromBase64url(token.substr(0, first))),
            json::parse(fromBase64url(token.substr(first + 1, second - first - 1))), token.substr(0, second),
            fromBase64url(token.substr(second + 1))};
}

// Whether the token's RS256 signature holds under the published key its "kid" names, as a
// relying party checks it: discovery, then the key set.
bool verifies(const TestOpenIdProvider& provider, const std::string& token) {
    const json discovery = get(provider.issuer() + "/.well-known/openid-configuration");
    const json keys = get(discovery.at("jwks_uri").get<std::string>());
    const Token parts = split(token);
    for (const json& jwk : keys.at("keys")) {
        // The first key with the token's "kid" decides the result; no other key is tried when its
        // check fails.
        if (jwk.at("kid") != parts.header.at("kid")) continue;
        auto key = publicKey(jwk);
        // SHA-256 is fixed here and RSA keys default to PKCS #1 v1.5 padding, which together make
        // RS256. The token's own "alg" is not consulted.
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool ok =
            key && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
            EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(parts.signature.data()),
                             parts.signature.size(), reinterpret_cast<const unsigned char*>(parts.signingInput.data()),
                             parts.signingInput.size()) == 1;
        EVP_MD_CTX_free(context);
        return ok;
    }
    // A "kid" that is not published gives the same false as a bad signature, so a test that cares
    // which one it was must look at the header too.
    return false;
}

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

IdTokenClaims ada() {
    IdTokenClaims claims;
    claims.subject = "1122334455";
    claims.email = "ada@example.org";
    claims.name = "Ada";
    claims.audience = "inkslate-desktop";
    claims.nonce = "n-0S6_WzA2Mj";
    return claims;
}

TEST(TestOpenIdProviderTest, SignsTokensThatVerifyThroughDiscoveryAndTheKeySet) {
    TestOpenIdProvider provider;
    const json discovery = get(provider.issuer() + "/.well-known/openid-configuration");
    EXPECT_EQ(discovery.at("issuer"), provider.issuer());
    EXPECT_EQ(discovery.at("jwks_uri"), provider.jwksURL());

    const std::string token = provider.sign(ada());
    EXPECT_TRUE(verifies(provider, token));
    const Token parts = split(token);
    EXPECT_EQ(parts.header.at("alg"), "RS256");
    EXPECT_EQ(parts.header.at("kid"), provider.keyId());
    EXPECT_EQ(parts.payload.at("iss"), provider.issuer());
    EXPECT_EQ(parts.payload.at("sub"), "1122334455");
    EXPECT_EQ(parts.payload.at("aud"), "inkslate-desktop");
    EXPECT_EQ(parts.payload.at("email"), "ada@example.org");
    EXPECT_EQ(parts.payload.at("email_verified"), true);
    EXPECT_EQ(parts.payload.at("name"), "Ada");
    EXPECT_EQ(parts.payload.at("nonce"), "n-0S6_WzA2Mj");
    // The minute of tolerance covers the time between signing and this line.
    EXPECT_NEAR(parts.payload.at("iat").get<std::int64_t>(), now(), 60);
    EXPECT_GT(parts.payload.at("exp").get<std::int64_t>(), now());
    // verifies() above has read the key set, so the provider must have counted at least one fetch.
    EXPECT_GE(provider.jwksFetches(), 1);
}

// Each token may be wrong in one way only. If an expired token also had a bad signature, a test of
// expiry built on it would pass without expiry ever being checked.
TEST(TestOpenIdProviderTest, BadTokensFailOnlyForTheirOwnReason) {
    TestOpenIdProvider provider;
    EXPECT_FALSE(verifies(provider, provider.tamperedToken(ada())));
    EXPECT_FALSE(verifies(provider, provider.unpublishedKeyToken(ada())));
    // Carrying the published key's id means a key is found and the signature itself fails, not the
    // lookup.
    EXPECT_EQ(split(provider.unpublishedKeyToken(ada())).header.at("kid"), provider.keyId());

    const std::string expired = provider.expiredToken(ada());
    EXPECT_TRUE(verifies(provider, expired));
    EXPECT_LT(split(expired).payload.at("exp").get<std::int64_t>(), now());

    const std::string elsewhere = provider.wrongAudienceToken(ada());
    EXPECT_TRUE(verifies(provider, elsewhere));
    EXPECT_NE(split(elsewhere).payload.at("aud"), "inkslate-desktop");
}

TEST(TestOpenIdProviderTest, RotationSignsWithANewKeyAndKeepsTheOldOnePublishedOnRequest) {
    TestOpenIdProvider provider;
    const std::string oldKid = provider.keyId();
    const std::string oldToken = provider.sign(ada());

    const std::string newKid = provider.rotateKey();
    EXPECT_NE(newKid, oldKid);
    EXPECT_EQ(split(provider.sign(ada())).header.at("kid"), newKid);
    EXPECT_TRUE(verifies(provider, provider.sign(ada())));
    // Without an argument, rotateKey leaves the former key in the key set, so tokens signed before
    // the rotation still verify.
    EXPECT_TRUE(verifies(provider, oldToken));

    provider.rotateKey(/*keepOld=*/false);
    // The token has not changed since it last verified; only the published keys have. The first
    // key goes although it was already one rotation old.
    EXPECT_FALSE(verifies(provider, oldToken));
    EXPECT_FALSE(provider.publicKeyPem(oldKid).has_value());
    EXPECT_TRUE(verifies(provider, provider.sign(ada())));
}

}  // namespace
}  // namespace inkslate::test
