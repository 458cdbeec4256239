/*
 * Builds denial errors and chooses the user's message from the kind, the code and the provider.
 * The two switches mirror each other, so a new kind needs a text in both.
 */
#include "sync/client/GoogleOAuthError.h"

namespace inkslate {

GoogleOAuthError GoogleOAuthError::denied(std::string code) {
    GoogleOAuthError error(Kind::denied);
    error.code_ = std::move(code);
    return error;
}

// A denial shows its code unless the user cancelled: "invalid_grant" gives "Google sign-in failed
// (invalid_grant)." A state mismatch and a missing code share one text.
std::string GoogleOAuthError::errorDescription(SignInProvider provider) const {
    if (provider == SignInProvider::other) {
        switch (kind_) {
        case Kind::denied:
            if (code_ == "access_denied") return "Sign-in was cancelled.";
            return "Sign-in failed (" + code_ + ").";
        case Kind::stateMismatch:
        case Kind::missingCode:
            return "Sign-in returned an unexpected response.";
        case Kind::missingIDToken:
            return "The sign-in service didn't return an ID token.";
        }
        return {};
    }
    switch (kind_) {
    case Kind::denied:
        if (code_ == "access_denied") return "Google sign-in was cancelled.";
        return "Google sign-in failed (" + code_ + ").";
    case Kind::stateMismatch:
    case Kind::missingCode:
        return "Google sign-in returned an unexpected response.";
    case Kind::missingIDToken:
        return "Google didn't return an ID token.";
    }
    // Reached only if kind_ holds none of the listed values.
    return {};
}

}  // namespace inkslate
