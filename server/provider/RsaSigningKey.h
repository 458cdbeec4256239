#pragma once

#include <expected>
#include <memory>
#include <string>

namespace inkslate::server {

// An RSA private key that signs the service's own ID tokens (RS256) and publishes its public
// half as a JSON Web Key.
class RsaSigningKey {
public:
    static constexpr int bits = 2048;

    static std::expected<RsaSigningKey, std::string> generate();
    // From the PKCS #8 PEM text toPem() gave.
    static std::expected<RsaSigningKey, std::string> fromPem(const std::string& pem);

    std::string toPem() const;
    // RSASSA-PKCS1-v1_5 SHA-256 signature of the message; empty when signing failed.
    std::string signRs256(const std::string& message) const;
    // The unpadded base64url modulus and exponent ("n" and "e" of a JSON Web Key).
    std::string modulus() const { return modulus_; }
    std::string exponent() const { return exponent_; }

private:
    struct Handle;
    static std::expected<RsaSigningKey, std::string> wrap(std::shared_ptr<Handle> handle);

    std::shared_ptr<Handle> key_;
    std::string modulus_;
    std::string exponent_;
};

}  // namespace inkslate::server
