/*
 * Checks that signing in trades an ID token and its nonce for a session, and that an unusable
 * answer is refused. One fixture registers an accepted token with its service, the other has the
 * real service's test identity provider sign one. The session token arrives in an answer header
 * and the account in the body, and both are needed for a result.
 */
#include <gtest/gtest.h>

#include "tests/sync/client/SyncTestSupport.h"

using namespace inkslate;
using namespace inkslate::test;
using nlohmann::json;

namespace {

class SignInTest : public SyncServiceTest {
protected:
    // The identity is declared further down but is already set, because default member values are
    // applied before the constructor's body runs.
    SignInTest() { service.acceptIdToken("google-id-token", "nonce-1", bob); }

    // The defaults are exactly the pair registered above, so a test changes only the argument it
    // wants to fail.
    SyncResult<SyncSession> signIn(const std::string& idToken = "google-id-token", const std::string& nonce = "nonce-1",
                                   const std::string& device = "") {
        return run(HTTPSyncAPI::signIn(baseURL(), idToken, nonce, device, session));
    }

    FakeIdentity bob{"google-bob", "bob@example.com", std::nullopt};
};

// The real service, with a real ID token of Bob's for the nonce "nonce-1".
class SignInOnServiceTest : public RealSyncServiceTest {
protected:
    SyncResult<SyncSession> signIn() {
        return run(HTTPSyncAPI::signIn(baseURL(), idToken, "nonce-1", "", session));
    }

    FakeIdentity bob{"google-bob", "bob@example.com", std::nullopt};
    // Must stay below the identity: members are initialised in order of declaration, and the
    // claims are built from it.
    std::string idToken = service.running().openId().sign(
        service.running().claimsFor(TestIdentity{bob.subject, bob.email, bob.name}, "nonce-1"));
};

}  // namespace

TEST_F(SignInOnServiceTest, OpensASessionFromTheAuthTokenHeader) {
    auto result = signIn();
    ASSERT_TRUE(result.has_value()) << result.error().description();
    EXPECT_EQ(result->user, (SyncAccount{service.accountID(bob), "bob@example.com", std::nullopt}));
    EXPECT_TRUE(service.isSessionOpen(result->token));

    auto requests = service.requests(Route::signIn);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    // The device name is sent even when empty.
    EXPECT_EQ(json::parse(requests[0].body),
              (json{{"provider", "google"},
                    {"idToken", {{"token", idToken}, {"nonce", "nonce-1"}}},
                    {"additionalData", {{"deviceName", ""}}}}));

    // The session works, and signing it out closes it.
    HTTPSyncAPI client(baseURL(), result->token, session);
    EXPECT_TRUE(run(client.pull(0)).has_value());
    EXPECT_TRUE(run(client.signOut()).has_value());
    EXPECT_FALSE(service.isSessionOpen(result->token));
    // The client still holds the token it just signed out, so the same call that worked before is
    // now unauthorized.
    auto after = run(client.pull(0));
    ASSERT_FALSE(after.has_value());
    EXPECT_TRUE(after.error().isUnauthorized());
}

TEST_F(SignInTest, FailsWithoutAUsableSessionOrAccount) {
    struct Case {
        std::function<void()> inject;
        SyncFailure expected;
    };
    // Removes the session token header, or leaves it present but empty. Both have to count as an
    // invalid answer, or a session without a token could be returned.
    auto dropToken = [](bool keepEmpty) {
        return [keepEmpty](FakeAnswer& answer) {
            std::erase_if(answer.headers, [](const auto& header) { return header.first == "set-auth-token"; });
            if (keepEmpty) answer.headers.emplace_back("set-auth-token", "");
        };
    };
    const Case cases[] = {
        {[&] { service.editAnswer(Route::signIn, 1, dropToken(false)); }, SyncError::invalidResponse()},
        {[&] { service.editAnswer(Route::signIn, 1, dropToken(true)); }, SyncError::invalidResponse()},
        {[&] { service.removeFromAnswer(Route::signIn, 1, "/user/email"); }, SyncError::invalidResponse()},
        {[&] { service.failRequest(Route::signIn, 1, 400, R"({"error":"bad","message":"Invalid provider"})"); },
         SyncError::server(400, "Invalid provider")},
    };
    for (const auto& c : cases) {
        c.inject();
        auto result = signIn();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
    }

    // The token is the accepted one and only the nonce differs, so the pair is checked together.
    auto wrongNonce = signIn("google-id-token", "another nonce");
    ASSERT_FALSE(wrongNonce.has_value());
    EXPECT_TRUE(wrongNonce.error().isUnauthorized());
}

TEST_F(SignInTest, TheTokenNeverTravelsInTheClear) {
    // Plain http to a named remote host fails with the client's own address error, not with a
    // connection error.
    auto result = run(HTTPSyncAPI::signIn(QUrl("http://sync.example.com/"), "google-id-token", "nonce-1", "", session));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), SyncFailure(TransportError::insecureAddress()));
    EXPECT_TRUE(service.requests().empty());
}
