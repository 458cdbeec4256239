#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/support/TestOpenIdProvider.h"
#include "tests/support/SyncServiceUnderTest.h"

namespace httplib {
class Server;
}

namespace inkslate::test {

// Google's side of sign-in on 127.0.0.1: an authorisation step played by the test in place
// of the browser (approve or deny an authorisation address) and a real token endpoint that
// checks the code, client, redirect URI and PKCE verifier and answers an RS256 ID token
// signed by an OpenID provider, which the real service verifies and FakeSyncService can
// check through verifyIdToken. Thread-safe.
class FakeGoogleOAuth {
public:
    // Tokens are signed by `provider` (which must outlive this), else by a provider of its own.
    explicit FakeGoogleOAuth(std::string clientID, TestOpenIdProvider* provider = nullptr);
    ~FakeGoogleOAuth();
    FakeGoogleOAuth(const FakeGoogleOAuth&) = delete;
    FakeGoogleOAuth& operator=(const FakeGoogleOAuth&) = delete;

    std::string authorizationEndpoint() const;  // http://127.0.0.1:<port>/o/oauth2/v2/auth
    std::string tokenEndpoint() const;          // http://127.0.0.1:<port>/token

    // What the browser would be redirected to after the user picked `identity`: the
    // redirect URI with "code" and "state". The authorisation address must carry every
    // item a PKCE request needs. `code` fixes the code (default: a fresh random one).
    std::string approve(const std::string& authorizationURL, const FakeIdentity& identity,
                        std::optional<std::string> code = std::nullopt);
    // The redirect with "error" and "state" instead.
    std::string deny(const std::string& authorizationURL, const std::string& error = "access_denied");

    // The identity of an ID token this endpoint issued for that nonce.
    std::optional<FakeIdentity> verifyIdToken(const std::string& idToken, const std::string& nonce) const;

    // The next token request is answered with this status and body instead.
    void failNextTokenRequest(int status, std::string body);
    // Bodies of the token requests received, in order.
    std::vector<std::string> tokenRequestBodies() const;
    std::vector<std::string> tokenRequestContentTypes() const;

private:
    struct Grant {
        std::string code;
        std::string redirectURI;
        std::string challenge;
        std::string nonce;
        FakeIdentity identity;
        bool used = false;
    };
    struct Issued {
        std::string idToken;
        std::string nonce;
        FakeIdentity identity;
    };

    mutable std::mutex mutex_;
    std::string clientID_;
    std::unique_ptr<TestOpenIdProvider> ownProvider_;
    TestOpenIdProvider* provider_ = nullptr;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::vector<Grant> grants_;
    std::vector<Issued> issued_;
    std::optional<std::pair<int, std::string>> nextFailure_;
    std::vector<std::string> bodies_;
    std::vector<std::string> contentTypes_;
};

}  // namespace inkslate::test
