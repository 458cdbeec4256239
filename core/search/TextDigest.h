#pragma once

#include <cstdint>
#include <string_view>

namespace inkslate {

// A 128-bit keyed digest of a text's bytes (SipHash-2-4, 128-bit output), for telling whether a
// text changed without keeping a copy of it. The key is drawn at random once per process and
// never leaves it, so nobody who writes a note can aim for a collision, and chance ones are
// 1 in 2^128. Digests are comparable only within one process.
struct TextDigest {
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    static TextDigest of(std::string_view bytes);
    // The same under a given key, for checking the function itself.
    static TextDigest of(std::string_view bytes, std::uint64_t key0, std::uint64_t key1);

    bool operator==(const TextDigest&) const = default;
};

}  // namespace inkslate
