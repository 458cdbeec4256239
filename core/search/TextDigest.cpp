/*
 * Turns a byte string into a 128-bit SipHash-2-4 value under two 64-bit key words. The bytes are
 * mixed into four state words eight at a time, a last block adds the tail and the length, and two
 * squeezes in a row give the two halves. The overload without a key draws one on first use and
 * keeps it until the process ends.
 */
#include "core/search/TextDigest.h"

#include <bit>
#include <cstring>
#include <random>

namespace inkslate {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }

    std::uint64_t squeeze() {
        for (int i = 0; i < 4; ++i) round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

std::uint64_t littleEndian(const unsigned char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return word;
}

struct Key {
    std::uint64_t k0, k1;
};

Key processKey() {
    std::random_device device;
    auto draw = [&] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
    return {draw(), draw()};
}

}  // namespace

TextDigest TextDigest::of(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull ^ 0xee, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if constexpr (std::endian::native == std::endian::big) word = littleEndian(data + i, 8);
        s.absorb(word);
    }
    // The tail is at most 7 bytes, which leaves the top byte for the length modulo 256: 11 bytes
    // put 3 in the low bytes and 0x0b on top. This block is absorbed even when the tail is empty.
    s.absorb(littleEndian(data + whole, bytes.size() - whole) | (static_cast<std::uint64_t>(bytes.size()) << 56));
    s.v2 ^= 0xee;
    TextDigest digest;
    digest.first = s.squeeze();
    s.v1 ^= 0xdd;
    digest.second = s.squeeze();
    return digest;
}

TextDigest TextDigest::of(std::string_view bytes) {
    // A function-local static is initialised once, even when several threads get here together.
    static const Key key = processKey();
    return of(bytes, key.k0, key.k1);
}

}  // namespace inkslate
