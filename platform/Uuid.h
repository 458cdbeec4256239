#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace inkslate {

// A 128-bit universally unique identifier. The nil value is all zeros.
class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A fresh random (version 4) identifier from the operating system's random source.
    static Uuid random();
    // Parses the 8-4-4-4-12 hexadecimal form, upper or lower case; nothing else is accepted
    // (no braces, no surrounding white space).
    static std::optional<Uuid> parse(std::string_view text);

    // The canonical form: 8-4-4-4-12 upper-case hexadecimal.
    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace inkslate

template <>
struct std::hash<inkslate::Uuid> {
    std::size_t operator()(const inkslate::Uuid& id) const noexcept {
        std::uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | id.bytes()[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | id.bytes()[i];
        return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
