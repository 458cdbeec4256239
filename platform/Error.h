#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace inkslate {

// The one failure type of the platform and core layers: what went wrong, in words a log or a
// user can read, and the system's own error where one caused it.
struct Error {
    std::string message;
    std::error_code code;

    // A failure with no system error behind it.
    static Error because(std::string message) { return Error{std::move(message), {}}; }
    // A failure the system reported: errno (or another code) kept beside the words.
    static Error fromSystem(std::string message, std::error_code code) {
        return Error{std::move(message), code};
    }
    static Error fromErrno(std::string message, int errnoValue) {
        return Error{std::move(message), std::error_code(errnoValue, std::generic_category())};
    }

    // "message: system reason", or the message alone.
    std::string describe() const {
        return code ? message + ": " + code.message() : message;
    }
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> failure(Error error) { return std::unexpected(std::move(error)); }

}  // namespace inkslate
