#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace inkslate::server::crypto {

// The hashing, keyed hashing and randomness the service needs, on OpenSSL.

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);
// SHA-256 of the bytes, the 32 bytes themselves.
std::string sha256Bytes(std::string_view bytes);
// HMAC-SHA256 of the message under the key, as 64 lower-case hexadecimal digits.
std::string hmacSha256Hex(std::string_view key, std::string_view message);
// `count` bytes from the operating system's random source (OpenSSL RAND_bytes), as hex.
// Aborts the process when no randomness is available: a guessable secret is worse than none.
std::string randomHex(std::size_t count);
// Equality whose time depends on the lengths only, not on where the texts differ.
bool constantTimeEqual(std::string_view a, std::string_view b);
// Unpadded base64url of the bytes (as in JSON Web Tokens).
std::string base64UrlEncode(std::string_view bytes);
// Bytes from unpadded base64url (as in JSON Web Tokens); nothing when the text is not that.
std::optional<std::string> base64UrlDecode(std::string_view text);
// Whether the text is exactly 64 lower-case hexadecimal digits.
bool isSha256Hex(std::string_view text);

}  // namespace inkslate::server::crypto
