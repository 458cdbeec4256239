/*
 * Checks the rules by which an OpenID Connect ID token is accepted, with no network. Signer makes
 * an RSA key, signs tokens with it and publishes its public half as a key set; the fixture hands
 * that set to the verifier through a fake fetch. The fixture's verify starts from claims that
 * hold, applies a test's changes and signs the result, so a refusal follows from the changed claim
 * and not from the signature.
 */
#include "server/auth/OpenIdVerifier.h"

#include "server/crypto/Crypto.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace inkslate::server {
namespace {

using nlohmann::json;

std::string base64url(const std::string& bytes) { return crypto::base64UrlEncode(bytes); }

// An issuer's RSA key that signs any claims, published as a JWKS through the fetch it hands
// the cache, so tokens of issuers we cannot run (Google's) are checked on this computer.
class Signer {
public:
    Signer() : key_(EVP_RSA_gen(2048), EVP_PKEY_free) {}

    std::string sign(const json& claims, const std::string& kid = "k1") const {
        // The signature covers exactly these characters, header and claims in base64url joined by
        // a dot. The default kid must match the one in jwks.
        const std::string input =
            base64url(json{{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}}.dump()) + "." + base64url(claims.dump());
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::size_t size = 0;
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get());
        EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size());
        // The first call, given no buffer, only reported the length, 256 bytes for this key; the
        // second one signs into it.
        std::string signature(size, '\0');
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        return input + "." + base64url(signature);
    }

    std::string jwks() const {
        return json{{"keys",
                     {{{"kty", "RSA"},
                       {"kid", "k1"},
                       {"n", number(OSSL_PKEY_PARAM_RSA_N)},
                       {"e", number(OSSL_PKEY_PARAM_RSA_E)}}}}}
            .dump();
    }

private:
    std::string number(const char* name) const {
        // The null tells OpenSSL to allocate the number, which then has to be freed here.
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(key_.get(), name, &value);
        // A key set wants the number big-endian without leading zeros, and BN_num_bytes gives just
        // that length: the exponent 65537 becomes the bytes 01 00 01.
        std::string bytes(BN_num_bytes(value), '\0');
        BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(value);
        return base64url(bytes);
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

constexpr std::int64_t now = 1'800'000'000;

class OpenIdVerifierTest : public ::testing::Test {
protected:
    Signer google;
    std::vector<std::string> fetched;
    OpenIdVerifier verifier{{{"https://accounts.google.com", {"app-1", "app-2"}}},
                            std::make_shared<JwksCache>(
                                std::chrono::seconds(60),
                                [this](const std::string& url) -> std::expected<std::string, std::string> {
                                    // Keys are reached in two steps, the discovery document and
                                    // then the address it names. Each request is noted, so that a
                                    // test can count them.
                                    fetched.push_back(url);
                                    if (url == "https://accounts.google.com/.well-known/openid-configuration")
                                        return json{{"jwks_uri", "https://www.googleapis.com/oauth2/v3/certs"}}.dump();
                                    if (url == "https://www.googleapis.com/oauth2/v3/certs") return google.jwks();
                                    return std::unexpected("no such address");
                                },
                                [] { return now; })};

    json claims() const {
        return {{"iss", "https://accounts.google.com"},
                {"aud", "app-1"},
                {"sub", "1234"},
                {"email", "a@example.com"},
                {"email_verified", true},
                {"name", "A"},
                {"nonce", "n"},
                {"iat", now - 10},
                {"exp", now + 3600}};
    }
    std::expected<VerifiedIdentity, OpenIdVerifier::Refusal> verify(const json& changes) {
        json token = claims();
        for (const auto& [key, value] : changes.items()) {
            // A null change removes the claim, which is how tests ask for a missing one; any other
            // value replaces it or adds it.
            if (value.is_null())
                token.erase(key);
            else
                token[key] = value;
        }
        return verifier.verify(google.sign(token), "n", now);
    }
};

TEST_F(OpenIdVerifierTest, AcceptsGoogleTokensInEitherIssuerFormAndAnyListedAudience) {
    auto identity = verify(json::object());
    ASSERT_TRUE(identity) << identity.error().reason;
    EXPECT_EQ(identity->issuer, "https://accounts.google.com");
    EXPECT_EQ(identity->subject, "1234");
    EXPECT_EQ(identity->email, "a@example.com");
    EXPECT_TRUE(identity->emailVerified);
    EXPECT_EQ(identity->name, "A");
    // One fetch for the discovery document and one for the keys.
    EXPECT_EQ(fetched.size(), 2u);

    // Accounts do not split by the form of the issuer's name.
    auto bare = verify({{"iss", "accounts.google.com"}});
    ASSERT_TRUE(bare) << bare.error().reason;
    EXPECT_EQ(bare->issuer, "https://accounts.google.com");
    EXPECT_TRUE(verify({{"aud", {"someone-else", "app-2"}}}));
    EXPECT_TRUE(verify({{"exp", now - 50}}));  // within the clock leeway
    // The claim may come as text instead of a boolean, and a missing name is no reason to refuse.
    auto textual = verify({{"email_verified", "true"}, {"name", nullptr}});
    ASSERT_TRUE(textual);
    EXPECT_TRUE(textual->emailVerified);
    EXPECT_FALSE(textual->name);
}

TEST_F(OpenIdVerifierTest, RefusesClaimsThatDoNotHold) {
    // Each entry changes one claim of a token that would pass. At 61 seconds the expiry is just
    // too old, where 50 still passed above, and the other issuer only begins with the right
    // address, so a prefix comparison would let it through.
    const std::vector<std::pair<const char*, json>> refused{
        {"audience list without us", {{"aud", {"someone-else"}}}},
        {"audience not text", {{"aud", 5}}},
        {"no audience", {{"aud", nullptr}}},
        {"past the leeway", {{"exp", now - 61}}},
        {"no expiry", {{"exp", nullptr}}},
        {"expiry as text", {{"exp", "soon"}}},
        {"issued an hour ahead", {{"iat", now + 3600}}},
        {"other issuer", {{"iss", "https://accounts.google.com.evil.example"}}},
        {"no subject", {{"sub", nullptr}}},
        {"empty subject", {{"sub", ""}}},
        {"other nonce", {{"nonce", "m"}}},
        {"no nonce", {{"nonce", nullptr}}},
    };
    for (const auto& [what, changes] : refused) {
        SCOPED_TRACE(what);
        auto result = verify(changes);
        ASSERT_FALSE(result);
        // The keys could be fetched, so the fault has to be put on the token.
        EXPECT_FALSE(result.error().issuerUnreachable);
    }
    // The request's nonce must be given too: an empty one matches nothing.
    json token = claims();
    // Both sides are empty here, so a plain comparison alone would take them as equal.
    token["nonce"] = "";
    EXPECT_FALSE(verifier.verify(google.sign(token), "", now));
}

TEST(OpenIdVerifierUnreachableTest, AnIssuerWhoseKeysCannotBeFetchedIsTheServicesFaultNotTheTokens) {
    Signer signer;
    OpenIdVerifier verifier({{"https://accounts.google.com", {"app-1"}}},
                            std::make_shared<JwksCache>(
                                std::chrono::seconds(60),
                                [](const std::string&) -> std::expected<std::string, std::string> {
                                    return std::unexpected("connection refused");
                                },
                                [] { return now; }));
    // The claims and the signature hold, which leaves the failed fetch as the only reason to
    // refuse, and the flag lets a caller tell that from a bad token.
    auto result = verifier.verify(signer.sign({{"iss", "https://accounts.google.com"},
                                               {"aud", "app-1"},
                                               {"sub", "1"},
                                               {"nonce", "n"},
                                               {"exp", now + 60}}),
                                  "n", now);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().issuerUnreachable);
}

}  // namespace
}  // namespace inkslate::server
