/*
 * The Google sign-in steps are checked first one by one and then as a whole. An attempt holds a
 * fresh verifier, state and nonce; its address opens the consent page, the callback is accepted
 * only with the attempt's state, the code is exchanged together with the verifier, and the
 * resulting ID token goes to the sync service with the nonce. The same attempt therefore has to be
 * kept from the first step to the last. Only the final test sends requests; the others work on
 * values alone.
 */
#include <gtest/gtest.h>

#include <set>

#include "sync/client/GoogleOAuth.h"
#include "sync/client/HTTPSyncAPI.h"
#include "tests/support/FakeGoogleOAuth.h"
#include "tests/support/RealSyncService.h"
#include "tests/sync/client/SyncTestSupport.h"

using namespace inkslate;
using namespace inkslate::test;

namespace {

const std::string clientID = "1234-abcd.apps.googleusercontent.com";

// The cast matters because isalnum is undefined for negative char values. Padding with "=" is
// refused, while empty text passes, so callers check the length separately.
bool isBase64url(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

// Folds both outcomes into one string so that a table can hold either; the "ok: " prefix keeps a
// value from being mistaken for an error message.
std::string errorText(const std::expected<std::string, GoogleOAuthError>& result) {
    return result ? "ok: " + *result : result.error().errorDescription();
}

}  // namespace

TEST(GoogleOAuth, CallbackSchemeReversesTheClientID) {
    EXPECT_EQ(GoogleOAuth(clientID).callbackScheme(), "com.googleusercontent.apps.1234-abcd");
    EXPECT_EQ(GoogleOAuth(clientID).redirectURI(), "com.googleusercontent.apps.1234-abcd:/oauth2redirect");
    // The client ID is split at its dots and the labels are joined in reverse. Empty labels are
    // dropped, so ".a..b." leaves a and b and gives "b.a".
    EXPECT_EQ(GoogleOAuth(".a..b.").callbackScheme(), "b.a");
    EXPECT_EQ(GoogleOAuth(".a..b.").redirectURI(), "b.a:/oauth2redirect");
}

TEST(GoogleOAuth, ChallengeIsTheS256OfTheVerifier) {
    // S256 is the SHA-256 of the verifier's text in base64url without padding, so a stray "=" or a
    // "+" in place of "-" would show here.
    EXPECT_EQ(GoogleOAuth::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(GoogleOAuth, EveryAttemptIsFreshAndItsAddressListsTheItemsInOrder) {
    const GoogleOAuth oauth(clientID);
    // Shared by all attempts and all three kinds of value, so nine distinct strings are needed: a
    // nonce equal to a state would fail too.
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const auto attempt = oauth.makeAttempt();
        // Without padding, 32 bytes take 43 base64url characters and 16 bytes take 22.
        EXPECT_EQ(attempt.codeVerifier.size(), 43u);
        EXPECT_EQ(attempt.state.size(), 22u);
        EXPECT_EQ(attempt.nonce.size(), 22u);
        for (const auto* value : {&attempt.codeVerifier, &attempt.state, &attempt.nonce}) {
            EXPECT_TRUE(isBase64url(*value)) << *value;
            EXPECT_TRUE(seen.insert(*value).second) << "repeated " << *value;
        }
        const std::string url = attempt.url.toString(QUrl::FullyEncoded).toStdString();
        // Comparing the whole encoded address fixes the order and escaping of every item, not just
        // their presence.
        EXPECT_EQ(url, "https://accounts.google.com/o/oauth2/v2/auth?client_id=" + clientID +
                           "&redirect_uri=com.googleusercontent.apps.1234-abcd:/oauth2redirect&response_type=code"
                           "&scope=openid%20email%20profile&code_challenge=" +
                           GoogleOAuth::codeChallenge(attempt.codeVerifier) +
                           "&code_challenge_method=S256&state=" + attempt.state + "&nonce=" + attempt.nonce +
                           "&prompt=select_account");
        // The address passes through the browser, so it may carry the challenge but not the
        // verifier, which is first sent with the token request.
        EXPECT_EQ(url.find(attempt.codeVerifier), std::string::npos);
    }
}

TEST(GoogleOAuth, TakesTheCodeOnlyFromItsOwnCallback) {
    const GoogleOAuth oauth(clientID);
    GoogleOAuth::Attempt attempt = oauth.makeAttempt();
    // Replaces the random state with a known one, so that the callbacks below can be written out
    // literally.
    attempt.state = "S1";
    const std::string base = oauth.redirectURI();
    struct Case {
        std::string callback;
        std::string expected;
    };
    const std::string unexpected = "Google sign-in returned an unexpected response.";
    // The rows pin down an order of checks: state first, then error, then code. So an error with
    // the right state wins over a code beside it, while an error without the state is just an
    // unexpected response. Of repeated items the first counts, which is why "code=x" beats
    // "code=y", and "%2B" in a code is decoded to "+".
    const Case cases[] = {
        {base + "?state=S1&code=4/0Ab%2Bc", "ok: 4/0Ab+c"},
        {base + "?code=x&state=S1&code=y", "ok: x"},
        {base, unexpected},                                   // no query
        {base + "?code=abc&state=S2", unexpected},            // someone else's attempt
        {base + "?code=abc&state=s1", unexpected},            // state compares exactly
        {base + "?state&state=S1&code=abc", unexpected},      // the first "state" has no value
        {base + "?state=S1&error=access_denied&code=abc", "Google sign-in was cancelled."},
        {base + "?state=S1&error=server_error", "Google sign-in failed (server_error)."},
        {base + "?error=access_denied", unexpected},          // an error is believed only with our state
        {base + "?state=S1&code=", unexpected},
        {base + "?state=S1", unexpected},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorText(oauth.code(QUrl(QString::fromStdString(c.callback)), attempt)), c.expected) << c.callback;
    }
    // A missing code and a wrong state produce the same message, so only comparing the error
    // values tells them apart.
    EXPECT_EQ(oauth.code(QUrl(QString::fromStdString(base + "?state=S1&code=")), attempt).error(),
              GoogleOAuthError::missingCode());
    EXPECT_EQ(oauth.code(QUrl(QString::fromStdString(base)), attempt).error(), GoogleOAuthError::stateMismatch());
    EXPECT_EQ(oauth.code(QUrl(QString::fromStdString(base + "?state=S1&error=x")), attempt).error(),
              GoogleOAuthError::denied("x"));
}

TEST(GoogleOAuth, TokenRequestIsAFormPostWithoutSecret) {
    const GoogleOAuth oauth(clientID);
    const auto attempt = oauth.makeAttempt();
    // The code holds characters that have a meaning in a form body: "+", "=", "&" and the space
    // have to become %2B, %3D, %26 and %20, while "/" may stay. An unescaped "&" would cut the
    // code short.
    const HttpRequest request = oauth.tokenRequest("4/0A+b=c&d e", attempt);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, QUrl("https://oauth2.googleapis.com/token"));
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    // Exactly one header is expected, so an extra one, such as an Authorization header, fails
    // here.
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body->toStdString(),
              "grant_type=authorization_code&code=4/0A%2Bb%3Dc%26d%20e&client_id=" + clientID +
                  "&redirect_uri=com.googleusercontent.apps.1234-abcd:/oauth2redirect&code_verifier=" +
                  attempt.codeVerifier);
}

TEST(GoogleOAuth, ReadsTheIDTokenOrTheError) {
    struct Case {
        const char* body;
        std::string expected;
    };
    // An error string wins even when an ID token stands beside it. An empty token is passed on as
    // it is, but a field of the wrong type spoils the whole answer: with "error":5 the good token
    // "t" is not used. Bodies that are not a JSON object end in the same message as a missing
    // token.
    const Case cases[] = {
        {R"({"id_token":"eyJ.x.y","access_token":"ya29","expires_in":3599})", "ok: eyJ.x.y"},
        {R"({"id_token":""})", "ok: "},
        {R"({"id_token":"eyJ","error":"invalid_grant"})", "Google sign-in failed (invalid_grant)."},
        {R"({"error":"access_denied","error_description":"no"})", "Google sign-in was cancelled."},
        {R"({"access_token":"ya29"})", "Google didn't return an ID token."},
        {R"({"id_token":5})", "Google didn't return an ID token."},
        {R"({"id_token":"t","error":5})", "Google didn't return an ID token."},
        {R"(["id_token"])", "Google didn't return an ID token."},
        {"<html>Bad gateway</html>", "Google didn't return an ID token."},
        {"", "Google didn't return an ID token."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorText(GoogleOAuth::idToken(c.body)), c.expected) << c.body;
}

TEST(GoogleOAuth, SignsInThroughGoogleAndTheSyncService) {
    qtTestApp();
    // The real service, trusting the provider that signs Google's ID tokens here.
    RealSyncService service(StoreBackend::sqlite, clientID);
    // Uses the service's own OpenID provider, so the ID tokens issued here are signed by the one
    // the service trusts. Declared after the service, it is also destroyed before it.
    FakeGoogleOAuth google(clientID, &service.openId());
    auto session = std::make_shared<HttpSession>();
    const GoogleOAuth oauth(clientID, {QUrl(QString::fromStdString(google.authorizationEndpoint())),
                                       QUrl(QString::fromStdString(google.tokenEndpoint()))});
    const FakeIdentity carol{"google-carol", "carol@example.com", "Carol"};

    // Any HTTP answer goes to idToken, whatever its status, so a refusal is read from the body. If
    // the transport itself fails, the expectation records it and an empty body gives an ordinary
    // error instead of a bad dereference.
    auto exchange = [&](const GoogleOAuth::Attempt& attempt, const std::string& code) {
        auto answer = run(session->perform(oauth.tokenRequest(code, attempt)));
        EXPECT_TRUE(answer.has_value());
        return GoogleOAuth::idToken(answer ? answer->body : QByteArray());
    };

    // The whole road, with a code whose "+" must survive the form encoding.
    const auto attempt = oauth.makeAttempt();
    // In a form body a bare "+" means a space, so this code reaches the provider intact only if it
    // is sent as %2B.
    const std::string callback = google.approve(attempt.url.toString().toStdString(), carol, "4/0A+code");
    auto code = oauth.code(QUrl(QString::fromStdString(callback)), attempt);
    ASSERT_TRUE(code.has_value()) << code.error().errorDescription();
    EXPECT_EQ(*code, "4/0A+code");
    auto idToken = exchange(attempt, *code);
    ASSERT_TRUE(idToken.has_value()) << idToken.error().errorDescription();
    auto signedIn = run(HTTPSyncAPI::signIn(QUrl(QString::fromStdString(service.baseURL())), *idToken, attempt.nonce,
                                            "Carol's laptop", session));
    ASSERT_TRUE(signedIn.has_value()) << signedIn.error().description();
    // The account has to be the one the service itself assigns to this identity, with the email
    // and name taken from the ID token.
    EXPECT_EQ(signedIn->user, (SyncAccount{service.accountID(carol), "carol@example.com", "Carol"}));

    // The ID token is bound to its attempt's nonce.
    auto otherNonce = run(HTTPSyncAPI::signIn(QUrl(QString::fromStdString(service.baseURL())), *idToken,
                                              oauth.makeAttempt().nonce, "", session));
    ASSERT_FALSE(otherNonce.has_value());
    // The token is still the one accepted above; only the nonce differs, and the service answers
    // as unauthorised.
    EXPECT_TRUE(otherNonce.error().isUnauthorized());

    // A code is good once, and only with its own verifier.
    EXPECT_EQ(errorText(exchange(attempt, *code)), "Google sign-in failed (invalid_grant).");
    const auto second = oauth.makeAttempt();
    const std::string secondCode = *oauth.code(
        QUrl(QString::fromStdString(google.approve(second.url.toString().toStdString(), carol))), second);
    // This code has not been used yet, so the refusal comes from pairing it with the first
    // attempt's verifier.
    EXPECT_EQ(errorText(exchange(attempt, secondCode)), "Google sign-in failed (invalid_grant).");

    // The user cancels, or Google fails.
    const auto third = oauth.makeAttempt();
    // The denial carries the third attempt's state; without it the callback would be reported as
    // unexpected, not as cancelled.
    EXPECT_EQ(errorText(oauth.code(QUrl(QString::fromStdString(google.deny(third.url.toString().toStdString()))), third)),
              "Google sign-in was cancelled.");
    google.failNextTokenRequest(502, "<html>Bad Gateway</html>");
    // Code and verifier belong together this time, so the failure stems from the injected answer.
    // Its HTML body holds no error field to quote, hence the general message rather than the
    // status.
    EXPECT_EQ(errorText(exchange(second, secondCode)), "Google didn't return an ID token.");
    EXPECT_EQ(google.tokenRequestContentTypes().back(), "application/x-www-form-urlencoded");
}
