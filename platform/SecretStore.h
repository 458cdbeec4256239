#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "platform/Error.h"

namespace inkslate {

// Text secrets in the desktop's Secret Service (the login keyring), one item per pair of
// "service" and "account" attributes. Each call is one synchronous request on the session
// bus; nothing is ever written anywhere else, so without a Secret Service every call fails.
// Secrets passed in or returned must not be logged.
class SecretStore {
public:
    // Failures carry the Secret Service's own error: its message (which may be empty) and its
    // GLib code in `category()`.
    static const std::error_category& category();

    // The secret of the matching item; nothing when there is none. Failure when the service
    // cannot answer (absent, locked, a prompt dismissed).
    static Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account);
    // Stores the secret, replacing the matching item's, with this label, in the default
    // collection.
    static Result<void> store(const std::string& service, const std::string& account,
                              const std::string& label, const std::string& secret);
    // Removes the matching items; none is not a failure.
    static Result<void> remove(const std::string& service, const std::string& account);
};

}  // namespace inkslate
