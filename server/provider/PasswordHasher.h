#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace inkslate::server {

// Argon2id password hashes (libsodium's crypto_pwhash_str form, which carries its own salt and
// parameters). Each hash takes three passes over 64 MiB, about a tenth of a second: slow for a
// guesser with a stolen database, and a server can afford it for the few sign-ins it sees. At
// most a few checks run at once, so a burst of sign-ins cannot take the memory of many.
class PasswordHasher {
public:
    static constexpr unsigned long long opsLimit = 3;
    static constexpr std::size_t memLimit = 64u << 20;

    static std::expected<std::string, std::string> hash(std::string_view password);
    // Whether the password is the one hashed; false for a malformed hash.
    static bool verify(const std::string& hash, std::string_view password);
    // A hash of a random password, checked in place of an account that does not exist so that
    // the answer takes as long as for one that does.
    static const std::string& dummyHash();
};

}  // namespace inkslate::server
