#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace inkslate {

// Which pairs of neighbouring units a text holds, hashed into 2048 bits: a text that lacks a
// pair of a term cannot hold the term, so most texts are ruled out for a rare word without
// being scanned. A hash collision only lets a text through. Units are compared by value, so a
// text held one byte per unit and the same text held wide give the same filter.
class BigramFilter {
public:
    template <typename Char>
    void add(std::basic_string_view<Char> text) {
        using Unit = std::make_unsigned_t<Char>;
        for (std::size_t i = 1; i < text.size(); ++i) {
            const std::uint32_t bit = index(static_cast<Unit>(text[i - 1]), static_cast<Unit>(text[i]));
            words_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }
    // Whether this may hold every pair that needed holds.
    bool mayHold(const BigramFilter& needed) const {
        for (std::size_t i = 0; i < words_.size(); ++i) {
            if ((needed.words_[i] & ~words_[i]) != 0) return false;
        }
        return true;
    }

private:
    static std::uint32_t index(std::uint32_t first, std::uint32_t second) {
        return (((first << 16) | second) * 0x9E3779B1u) >> 21;
    }

    std::array<std::uint64_t, 32> words_{};
};

}  // namespace inkslate
