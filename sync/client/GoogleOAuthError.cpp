#include "sync/client/GoogleOAuthError.h"

namespace inkslate {

GoogleOAuthError GoogleOAuthError::denied(std::string code) {
    GoogleOAuthError error(Kind::denied);
    error.code_ = std::move(code);
    return error;
}

std::string GoogleOAuthError::errorDescription() const {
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
    return {};
}

}  // namespace inkslate
