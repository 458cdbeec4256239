#pragma once

#include <expected>
#include <optional>
#include <string>

namespace inkslate {

// Text secrets in the desktop's Secret Service (the login keyring), one item per pair of
// "service" and "account" attributes. Each call is one synchronous request on the session
// bus; nothing is ever written anywhere else, so without a Secret Service every call fails.
// Secrets passed in or returned must not be logged.
class SecretStore {
public:
    // The Secret Service's own error: its GLib code and message (the message may be empty).
    struct Failure {
        int code = 0;
        std::string message;
    };

    // The secret of the matching item; nothing when there is none. Failure when the service
    // cannot answer (absent, locked, a prompt dismissed).
    static std::expected<std::optional<std::string>, Failure> lookup(const std::string& service,
                                                                     const std::string& account);
    // Stores the secret, replacing the matching item's, with this label, in the default
    // collection.
    static std::expected<void, Failure> store(const std::string& service, const std::string& account,
                                              const std::string& label, const std::string& secret);
    // Removes the matching items; none is not a failure.
    static std::expected<void, Failure> remove(const std::string& service, const std::string& account);
};

}  // namespace inkslate
