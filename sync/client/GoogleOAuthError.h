#pragma once

#include <string>

#include "sync/client/SignInProvider.h"

namespace inkslate {

// Why a Google sign-in did not yield an ID token. Each case has the text the user sees, which
// names Google only when the sign-in is Google's.
class GoogleOAuthError {
public:
    enum class Kind { denied, stateMismatch, missingCode, missingIDToken };

    // The provider answered with an error code ("access_denied" when the user cancelled).
    static GoogleOAuthError denied(std::string code);
    static GoogleOAuthError stateMismatch() { return GoogleOAuthError(Kind::stateMismatch); }
    static GoogleOAuthError missingCode() { return GoogleOAuthError(Kind::missingCode); }
    static GoogleOAuthError missingIDToken() { return GoogleOAuthError(Kind::missingIDToken); }

    Kind kind() const { return kind_; }
    // The error code of a denial; empty otherwise.
    const std::string& code() const { return code_; }
    std::string errorDescription(SignInProvider provider = SignInProvider::google) const;

    friend bool operator==(const GoogleOAuthError&, const GoogleOAuthError&) = default;

private:
    explicit GoogleOAuthError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::string code_;
};

}  // namespace inkslate
