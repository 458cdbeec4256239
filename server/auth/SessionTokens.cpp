#include "server/auth/SessionTokens.h"

#include "server/crypto/Crypto.h"

namespace inkslate::server {

std::string SessionTokens::newToken() {
    return crypto::randomHex(32);
}

std::string SessionTokens::hash(const std::string& token) {
    return crypto::sha256Hex(token);
}

std::string SessionTokens::fromAuthorization(const std::string& field) {
    static const std::string scheme = "Bearer ";
    if (field.size() <= scheme.size() || field.compare(0, scheme.size(), scheme) != 0) return {};
    std::string token = field.substr(scheme.size());
    // Our tokens are 64 hex digits; anything much longer is not worth hashing.
    if (token.size() > 256) return {};
    return token;
}

}  // namespace inkslate::server
