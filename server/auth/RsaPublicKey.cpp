/*
 * Builds an OpenSSL public key from the two numbers of a JSON Web Key and checks signatures with
 * it. `fromJwk` decodes the numbers, refuses unsuitable ones and assembles the key through
 * OpenSSL's parameter builder; `verifiesRs256` then uses it without changing it. Copies of an
 * `RsaPublicKey` share one `Handle`, which frees the key when the last of them goes.
 */
#include "server/auth/RsaPublicKey.h"

#include "server/crypto/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace inkslate::server {

// Not copied itself, only shared by pointer, since a second `Handle` with the same key would free
// it twice. Freeing a null key is harmless, so a half-finished `fromJwk` can drop its handle.
struct RsaPublicKey::Handle {
    EVP_PKEY* key = nullptr;
    ~Handle() { EVP_PKEY_free(key); }
};

std::expected<RsaPublicKey, std::string> RsaPublicKey::fromJwk(const std::string& modulus,
                                                               const std::string& exponent) {
    auto n = crypto::base64UrlDecode(modulus);
    auto e = crypto::base64UrlDecode(exponent);
    if (!n || !e || n->empty() || e->empty()) return std::unexpected("malformed RSA key");

    // Reads the bytes as one big-endian number. A modulus of 257 bytes, 00 followed by 80 and the
    // rest, has 2048 bits and passes; one of 256 bytes that starts with 00 has at most 2040 and
    // does not.
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
    BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
    // Judged by value, not by the bytes that encode it: leading zero bytes make a short
    // modulus look long. Shorter keys are breakable; providers publish 2048 bits or more,
    // all with the exponent 65537.
    std::string weakness;
    if (!bn || !be) {
        weakness = "unusable RSA key";
    } else if (BN_num_bits(bn) < minimumModulusBits) {
        weakness = "RSA key too short";
    } else if (!BN_is_word(be, requiredExponent)) {
        weakness = "RSA exponent other than 65537";
    }
    if (!weakness.empty()) {
        BN_free(bn);
        BN_free(be);
        return std::unexpected(weakness);
    }
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    auto handle = std::make_shared<Handle>();
    // Each step needs the one before it, and the `&&` chain stops at the first failure. `params`
    // stays null if the chain ends early. The builder refers to the two numbers until
    // `OSSL_PARAM_BLD_to_param` has run, so they may be freed only afterwards.
    bool ok = bn && be && builder && context && OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, bn) == 1 &&
              OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, be) == 1 &&
              (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr && EVP_PKEY_fromdata_init(context) == 1 &&
              EVP_PKEY_fromdata(context, &handle->key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // Reached on success and failure alike; these functions accept null, so no step needs cleaning
    // up on its own.
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    EVP_PKEY_CTX_free(context);
    BN_free(bn);
    BN_free(be);
    if (!ok) return std::unexpected("unusable RSA key");
    RsaPublicKey key;
    key.key_ = std::move(handle);
    return key;
}

bool RsaPublicKey::verifiesRs256(const std::string& message, const std::string& signature) const {
    // A default-constructed or moved-from object holds no key and verifies nothing.
    if (!key_ || !key_->key) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Only 1 means success: OpenSSL answers 0 for a signature that does not match and may answer a
    // negative number for other errors, which a plain truth test would accept. Without a padding
    // setting, an RSA key is checked with PKCS#1 v1.5.
    bool ok = context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key_->key) == 1 &&
              EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
}

}  // namespace inkslate::server
