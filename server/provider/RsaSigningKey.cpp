/*
 * Wraps an OpenSSL RSA key so that it can be generated, stored as PEM, used for signing and
 * published. generate() and fromPem() both end in wrap(), which checks the key and reads out its
 * public numbers once. Copies of an RsaSigningKey share one OpenSSL key through a shared_ptr.
 */
#include "server/provider/RsaSigningKey.h"

#include "server/crypto/Crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <vector>

namespace inkslate::server {

// Sole owner of the EVP_PKEY, which is freed with the last copy that shares it. The key may still
// be null when making it failed; EVP_PKEY_free accepts that.
struct RsaSigningKey::Handle {
    EVP_PKEY* key = nullptr;
    ~Handle() { EVP_PKEY_free(key); }
};

namespace {

std::string bigNumberParameter(EVP_PKEY* key, const char* name) {
    // Starting from null makes OpenSSL allocate the number, so it has to be freed here.
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return {};
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return crypto::base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::expected<RsaSigningKey, std::string> RsaSigningKey::wrap(std::shared_ptr<Handle> handle) {
    if (EVP_PKEY_get_base_id(handle->key) != EVP_PKEY_RSA) return std::unexpected("not an RSA key");
    // Generated keys have exactly this length; the check matters for those read from PEM, where a
    // longer key is accepted.
    if (EVP_PKEY_get_bits(handle->key) < bits) return std::unexpected("RSA key too short");
    RsaSigningKey key;
    key.modulus_ = bigNumberParameter(handle->key, OSSL_PKEY_PARAM_RSA_N);
    key.exponent_ = bigNumberParameter(handle->key, OSSL_PKEY_PARAM_RSA_E);
    if (key.modulus_.empty() || key.exponent_.empty()) return std::unexpected("unreadable RSA key");
    key.key_ = std::move(handle);
    return key;
}

std::expected<RsaSigningKey, std::string> RsaSigningKey::generate() {
    auto handle = std::make_shared<Handle>();
    handle->key = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (!handle->key) return std::unexpected("cannot generate an RSA key");
    return wrap(std::move(handle));
}

std::expected<RsaSigningKey, std::string> RsaSigningKey::fromPem(const std::string& pem) {
    // The BIO reads straight from the string's memory without copying it, so pem has to stay alive
    // until BIO_free.
    BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!input) return std::unexpected("out of memory");
    auto handle = std::make_shared<Handle>();
    handle->key = PEM_read_bio_PrivateKey(input, nullptr, nullptr, nullptr);
    BIO_free(input);
    if (!handle->key) return std::unexpected("not a PEM private key");
    return wrap(std::move(handle));
}

std::string RsaSigningKey::toPem() const {
    BIO* output = BIO_new(BIO_s_mem());
    if (!output) return {};
    std::string pem;
    // No cipher is given, so the PEM text holds the private key unencrypted.
    if (PEM_write_bio_PrivateKey(output, key_->key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(output, &data);
        // The data belongs to the BIO and has to be copied before it is freed.
        pem.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(output);
    return pem;
}

std::string RsaSigningKey::signRs256(const std::string& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::string signature;
    std::size_t size = 0;
    // The first EVP_DigestSign has no buffer and only reports the size needed, 256 bytes for a
    // 2048-bit key. The second one signs and sets the size really written, to which the string is
    // then cut. RSA keys use PKCS #1 v1.5 padding unless told otherwise, which is what RS256 asks
    // for.
    if (context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_->key) == 1 &&
        EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1) {
        signature.resize(size);
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1)
            signature.resize(size);
        else
            signature.clear();
    }
    // Reached on failure too; freeing a null context does nothing.
    EVP_MD_CTX_free(context);
    return signature;
}

}  // namespace inkslate::server
