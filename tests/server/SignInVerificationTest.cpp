#include "tests/server/ServiceHarness.h"

#include "server/auth/HttpsFetcher.h"
#include "server/auth/JwksCache.h"

#include "server/crypto/Crypto.h"

#include <gtest/gtest.h>

namespace inkslate::test {
namespace {

using nlohmann::json;

std::string base64url(const std::string& bytes) { return server::crypto::base64UrlEncode(bytes); }

// The token with its header replaced, its claims and signature kept.
std::string withHeader(const std::string& token, const json& header) {
    return base64url(header.dump()) + token.substr(token.find('.'));
}

class SignInVerificationTest : public ::testing::TestWithParam<std::string> {
protected:
    ServiceHarness harness{GetParam()};

    int signInStatus(const std::string& idToken, const std::string& nonce = "the-nonce") {
        auto answer = harness.signInWith(idToken, nonce);
        EXPECT_TRUE(answer);
        if (answer->status != 200) {
            EXPECT_TRUE(answer->get_header_value("set-auth-token").empty());
            EXPECT_EQ(json::parse(answer->body)["error"], "invalid_token");
        }
        return answer->status;
    }
};

TEST_P(SignInVerificationTest, RefusesEveryTokenThatIsNotValidForUs) {
    TestOpenIdProvider stranger;  // a real provider this service does not trust
    const IdTokenClaims claims = harness.claims("alice", "the-nonce");
    const std::string good = harness.provider.sign(claims);
    IdTokenClaims noNonce = claims;
    noNonce.nonce.reset();
    IdTokenClaims future = claims;
    future.issuedAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        3600;

    const std::vector<std::pair<std::string, std::string>> refused{
        {"bad signature", harness.provider.tamperedToken(claims)},
        {"expired", harness.provider.expiredToken(claims)},
        {"wrong audience", harness.provider.wrongAudienceToken(claims)},
        {"untrusted issuer", stranger.sign(claims)},
        {"no nonce", harness.provider.sign(noNonce)},
        {"issued in the future", harness.provider.sign(future)},
        {"alg none", withHeader(good, {{"alg", "none"}, {"kid", harness.provider.keyId()}})},
        {"alg HS256", withHeader(good, {{"alg", "HS256"}, {"kid", harness.provider.keyId()}})},
        {"alg RS512", withHeader(good, {{"alg", "RS512"}, {"kid", harness.provider.keyId()}})},
        {"not a token", "abc"},
        {"four parts", good + ".x"},
    };
    for (const auto& [what, token] : refused) {
        SCOPED_TRACE(what);
        EXPECT_EQ(signInStatus(token), 401);
    }
    EXPECT_EQ(signInStatus(good, "another-nonce"), 401);
    EXPECT_EQ(signInStatus(good), 200);
}

TEST_P(SignInVerificationTest, AnUnknownKeyIdFetchesTheKeysOnceMore) {
    const IdTokenClaims claims = harness.claims("alice", "the-nonce");
    ASSERT_EQ(signInStatus(harness.provider.sign(claims)), 200);
    const int fetches = harness.provider.jwksFetches();
    EXPECT_EQ(signInStatus(harness.provider.sign(claims)), 200);
    EXPECT_EQ(harness.provider.jwksFetches(), fetches);  // cached

    harness.provider.rotateKey(false);
    EXPECT_EQ(signInStatus(harness.provider.sign(claims)), 200);
    EXPECT_EQ(harness.provider.jwksFetches(), fetches + 1);
    // A key nobody published stays refused, and a burst of them fetches no more.
    EXPECT_EQ(signInStatus(harness.provider.unpublishedKeyToken(claims)), 401);
    IdTokenClaims other = claims;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(signInStatus(withHeader(harness.provider.sign(other),
                                          {{"alg", "RS256"}, {"kid", "made-up-" + std::to_string(i)}})),
                  401);
    }
    EXPECT_EQ(harness.provider.jwksFetches(), fetches + 1);
}

TEST_P(SignInVerificationTest, AWeakKeyOfATrustedIssuerSignsNobodyIn) {
    struct Case {
        const char* what;
        TestKeyShape shape;
        int status;
    };
    const std::vector<Case> cases{
        {"1024 bits, modulus zero-padded to 256 bytes", {.bits = 1024, .modulusBytes = 256}, 401},
        {"2048 bits, exponent 3", {.exponent = 3}, 401},
        {"2048 bits, modulus zero-padded to 260 bytes", {.modulusBytes = 260}, 200},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A service that has not fetched the issuer's keys yet, so the key set it reads holds
        // only this key.
        ServiceHarness fresh(GetParam());
        fresh.provider.rotateKey(false, test.shape);
        auto answer = fresh.signInWith(fresh.provider.sign(fresh.claims("alice", "the-nonce")), "the-nonce");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, test.status);
    }
}

TEST(JwksCacheTest, RefetchesForAnUnknownKeyAtMostOncePerInterval) {
    TestOpenIdProvider provider;
    std::int64_t now = 1000;
    int fetches = 0;
    server::JwksCache cache(
        std::chrono::seconds(60),
        [&](const std::string& url) {
            ++fetches;
            return server::HttpsFetcher::get(url);
        },
        [&] { return now; });
    const std::string first = provider.keyId();
    ASSERT_TRUE(cache.key(provider.issuer(), first));
    EXPECT_EQ(fetches, 2);  // discovery and key set
    EXPECT_FALSE(cache.key(provider.issuer(), "unknown"));
    EXPECT_EQ(fetches, 4);
    const std::string second = provider.rotateKey();
    EXPECT_FALSE(cache.key(provider.issuer(), second));  // too soon after the last refetch
    EXPECT_EQ(fetches, 4);
    now += 61;
    EXPECT_TRUE(cache.key(provider.issuer(), second));
    EXPECT_TRUE(cache.key(provider.issuer(), first));
    EXPECT_EQ(fetches, 6);
    now += 3600;  // keys are kept for an hour
    EXPECT_TRUE(cache.key(provider.issuer(), second));
    EXPECT_EQ(fetches, 8);
}

TEST(HttpsFetcherTest, PlainHttpOnlyForLoopback) {
    EXPECT_TRUE(server::HttpsFetcher::isAllowed("https://accounts.google.com/.well-known/openid-configuration"));
    EXPECT_TRUE(server::HttpsFetcher::isAllowed("http://127.0.0.1:8080/keys"));
    EXPECT_TRUE(server::HttpsFetcher::isAllowed("http://[::1]:8080/keys"));
    EXPECT_FALSE(server::HttpsFetcher::isAllowed("http://accounts.google.com/keys"));
    EXPECT_FALSE(server::HttpsFetcher::isAllowed("http://10.0.0.1/keys"));
    EXPECT_FALSE(server::HttpsFetcher::isAllowed("http://127.0.0.1.evil.example/keys"));
    EXPECT_FALSE(server::HttpsFetcher::isAllowed("file:///etc/passwd"));
    EXPECT_FALSE(server::HttpsFetcher::isAllowed("https://user@host/keys"));
}

INSTANTIATE_TEST_SUITE_P(Stores, SignInVerificationTest, ::testing::ValuesIn(storeBackends()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace inkslate::test
