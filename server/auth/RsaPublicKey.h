#pragma once

#include <expected>
#include <memory>
#include <string>

namespace inkslate::server {

// An RSA public key from a JSON Web Key's modulus and exponent, that checks RS256 signatures.
class RsaPublicKey {
public:
    static constexpr int minimumModulusBits = 2048;
    static constexpr unsigned long requiredExponent = 65537;

    // `modulus` and `exponent` are the unpadded base64url texts of the key's "n" and "e". A
    // modulus under 2048 bits or an exponent other than 65537 is refused, however encoded.
    static std::expected<RsaPublicKey, std::string> fromJwk(const std::string& modulus, const std::string& exponent);

    // Whether `signature` is an RSASSA-PKCS1-v1_5 SHA-256 signature of `message` under this key.
    bool verifiesRs256(const std::string& message, const std::string& signature) const;

private:
    struct Handle;
    std::shared_ptr<Handle> key_;
};

}  // namespace inkslate::server
