#pragma once

#include <QByteArray>
#include <QUrl>

#include <expected>
#include <string>
#include <string_view>

#include "sync/client/GoogleOAuthError.h"
#include "sync/client/HttpRequest.h"
#include "sync/client/SignInProvider.h"

namespace inkslate {

// The protocol side of Google sign-in for an installed application: authorisation code
// grant with PKCE (S256), no client secret, only the ID token of the answer is used. Pure
// functions over the client identifier; the caller opens the address, receives the
// callback and sends the token request.
class GoogleOAuth {
public:
    struct Endpoints {
        QUrl authorization{QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")};
        QUrl token{QStringLiteral("https://oauth2.googleapis.com/token")};
    };

    // One sign-in attempt. The verifier never leaves this computer except in the token
    // request; state and nonce are fresh for every attempt.
    struct Attempt {
        QUrl url;                  // the authorisation address to open
        std::string state;         // 22 characters that the callback must echo
        std::string nonce;         // 22 characters, handed to the sync service with the ID token
        std::string codeVerifier;  // 43 characters
    };

    // Google's published endpoints.
    explicit GoogleOAuth(std::string clientID);
    GoogleOAuth(std::string clientID, Endpoints endpoints);

    const std::string& clientID() const { return clientID_; }
    // Google when the authorisation endpoint is Google's own, else another provider.
    SignInProvider provider() const { return providerOf(endpoints_.authorization); }
    // Google only for an https address on Google's sign-in host; a look-alike host, another
    // port or plain http is another provider.
    static SignInProvider providerOf(const QUrl& authorizationEndpoint);
    // The client identifier's dot-separated components reversed: the callback's URL scheme.
    std::string callbackScheme() const;
    // callbackScheme() followed by ":/oauth2redirect".
    std::string redirectURI() const;

    Attempt makeAttempt() const;
    // The authorisation code of a callback that belongs to the attempt.
    std::expected<std::string, GoogleOAuthError> code(const QUrl& callback, const Attempt& attempt) const;
    // The form POST that exchanges the code for tokens.
    HttpRequest tokenRequest(const std::string& code, const Attempt& attempt) const;
    // The ID token of the token endpoint's answer (its HTTP status is not consulted).
    static std::expected<std::string, GoogleOAuthError> idToken(const QByteArray& body);

    // base64url without padding of SHA-256 over the verifier's UTF-8 bytes.
    static std::string codeChallenge(std::string_view verifier);

private:
    std::string clientID_;
    Endpoints endpoints_;
};

}  // namespace inkslate
