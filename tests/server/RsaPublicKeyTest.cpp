/*
 * Checks that RSA public keys given as base64url modulus and exponent are accepted or refused by
 * their numeric value, however many bytes encode it. Two generated keys supply real numbers,
 * helpers pad or shift them into variants, and each variant goes through fromJwk. Accepted keys
 * must then verify a signature made with the strong private key and refuse it for a changed
 * message.
 */
#include "server/auth/RsaPublicKey.h"

#include "server/crypto/Crypto.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

namespace inkslate::server {
namespace {

using KeyPointer = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// OpenSSL allocates the number because value starts as null, so it is freed here. The result is
// big-endian without leading zeros, which lets the size checks in the test reflect the true bit
// length.
std::string bytesOf(const EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(key, name, &value);
    std::string bytes(BN_num_bytes(value), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(value);
    return bytes;
}

// Adds zeros in front, leaving the number unchanged: 128 bytes padded to 256 gain 128 zeros. Input
// already long enough is returned as it is.
std::string zeroPadded(const std::string& bytes, std::size_t size) {
    return std::string(size > bytes.size() ? size - bytes.size() : 0, '\0') + bytes;
}

std::string signature(const EVP_PKEY* key, const std::string& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = 0;
    // RSA keys use PKCS #1 v1.5 padding by default, which together with SHA-256 makes an RS256
    // signature.
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, const_cast<EVP_PKEY*>(key));
    // Without an output buffer this call only reports the largest size needed; the second call
    // signs and sets the actual length.
    EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    std::string out(size, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    out.resize(size);
    return out;
}

TEST(RsaPublicKeyTest, KeysAreJudgedByTheirValueNotTheirEncoding) {
    const KeyPointer strong(EVP_RSA_gen(2048), EVP_PKEY_free);
    const KeyPointer weak(EVP_RSA_gen(1024), EVP_PKEY_free);
    ASSERT_TRUE(strong && weak);
    const std::string n2048 = bytesOf(strong.get(), OSSL_PKEY_PARAM_RSA_N);
    const std::string n1024 = bytesOf(weak.get(), OSSL_PKEY_PARAM_RSA_N);
    const std::string e65537 = bytesOf(strong.get(), OSSL_PKEY_PARAM_RSA_E);
    ASSERT_EQ(n2048.size(), 256u);
    ASSERT_EQ(n1024.size(), 128u);
    // The explicit length matters because a plain literal would end at its zero byte.
    ASSERT_EQ(e65537, std::string("\x01\x00\x01", 3));
    // The strong modulus shifted right by one bit: 2047 bits in 256 bytes.
    std::string n2047 = n2048;
    // Each byte takes the lowest bit of the one before it as its top bit, so 81 03 in hex becomes
    // 40 81. Reading neighbours from the untouched n2048 keeps shifted bytes out of the result.
    for (std::size_t i = n2047.size(); i-- > 0;)
        n2047[i] = static_cast<char>((static_cast<unsigned char>(n2047[i]) >> 1) |
                                     (i > 0 ? (static_cast<unsigned char>(n2048[i - 1]) & 1) << 7 : 0));

    struct Case {
        const char* what;
        std::string modulus;
        std::string exponent;
        bool accepted;
    };
    // Padding gives the 1024-bit modulus the byte length of a stronger key, so counting bytes
    // would accept it. The nine-byte exponent equals 65537 in its low 64 bits and would pass if
    // cut to that width.
    const std::vector<Case> cases{
        {"2048 bits, exponent 65537", n2048, e65537, true},
        {"2048 bits with leading zero bytes", zeroPadded(n2048, 300), e65537, true},
        {"exponent 65537 with a leading zero byte", n2048, zeroPadded(e65537, 4), true},
        {"1024 bits", n1024, e65537, false},
        {"1024 bits zero-padded to 256 bytes", zeroPadded(n1024, 256), e65537, false},
        {"1024 bits zero-padded to 512 bytes", zeroPadded(n1024, 512), e65537, false},
        {"2047 bits in 256 bytes", n2047, e65537, false},
        {"exponent 3", n2048, std::string("\x03", 1), false},
        {"exponent 1", n2048, std::string("\x01", 1), false},
        {"exponent 0", n2048, std::string("\x00", 1), false},
        {"even exponent 65536", n2048, std::string("\x01\x00\x00", 3), false},
        {"exponent 2^64 + 65537", n2048, std::string("\x01\x00\x00\x00\x00\x00\x01\x00\x01", 9), false},
        {"empty modulus", "", e65537, false},
        {"empty exponent", n2048, "", false},
    };
    const std::string message = "header.claims";
    // One signature serves all accepted cases, since each of them encodes the strong key.
    const std::string signed2048 = signature(strong.get(), message);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        auto key = RsaPublicKey::fromJwk(crypto::base64UrlEncode(test.modulus), crypto::base64UrlEncode(test.exponent));
        ASSERT_EQ(key.has_value(), test.accepted);
        // A key read with padding checks the same signatures as without.
        if (key) {
            EXPECT_TRUE(key->verifiesRs256(message, signed2048));
            EXPECT_FALSE(key->verifiesRs256(message + ".", signed2048));
        }
    }
    // In both calls the other argument is valid ("AQAB" encodes 65537), so the refusal must come
    // from the malformed text.
    EXPECT_FALSE(RsaPublicKey::fromJwk("not base64url!", "AQAB"));
    EXPECT_FALSE(RsaPublicKey::fromJwk(crypto::base64UrlEncode(n2048), "AQ=B"));
}

}  // namespace
}  // namespace inkslate::server
