/*
 * Turns a typed account name into the lower-case spelling it is kept under, or gives the reason it
 * is refused.
 */
#include "server/provider/AccountName.h"

namespace inkslate::server {

std::expected<std::string, std::string> AccountName::normalised(const std::string& text) {
    if (text.empty()) return std::unexpected("an account name cannot be empty");
    if (text.size() > maxLength)
        return std::unexpected("an account name has at most " + std::to_string(maxLength) + " characters");
    std::string name;
    for (char c : text) {
        // Plain ASCII ranges keep the result independent of the locale; a byte of a UTF-8 letter
        // such as "é" falls in none of them and is refused.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric && c != '.' && c != '_' && c != '-' && c != '@')
            return std::unexpected("an account name may hold only letters a-z, digits and . _ - @");
        name += c;
    }
    const char first = name.front();
    if (!((first >= 'a' && first <= 'z') || (first >= '0' && first <= '9')))
        return std::unexpected("an account name starts with a letter or a digit");
    return name;
}

}  // namespace inkslate::server
