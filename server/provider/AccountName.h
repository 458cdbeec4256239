#pragma once

#include <expected>
#include <string>

namespace inkslate::server {

// The name of an account the service keeps: 1 to 64 characters of a-z, 0-9, ".", "_", "-"
// and "@", starting with a letter or digit. Upper-case letters are read as lower case, so
// "Alice" and "alice" are one account.
class AccountName {
public:
    static constexpr std::size_t maxLength = 64;

    // The name as kept, or why it cannot be one.
    static std::expected<std::string, std::string> normalised(const std::string& text);
};

}  // namespace inkslate::server
