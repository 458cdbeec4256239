#pragma once

#include <string>

namespace inkslate::server {

// Session tokens: 256 random bits sent to the client once; the store keeps only their SHA-256,
// so a copy of the database opens no session.
class SessionTokens {
public:
    static std::string newToken();
    static std::string hash(const std::string& token);
    // The token of an "Authorization: Bearer <token>" field, or empty when it is not one.
    static std::string fromAuthorization(const std::string& field);
};

}  // namespace inkslate::server
