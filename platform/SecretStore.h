#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "platform/Error.h"

namespace inkslate {

// Text secrets in the desktop's Secret Service (the login keyring), one item per pair of
// "service" and "account" attributes. Each call is one request on the session bus, made with
// libsecret's asynchronous calls and waited for at most `timeout`: a Secret Service that never
// answers costs a few seconds, not the bus's own time-outs. Nothing is ever written anywhere
// else, so without a Secret Service every call fails. Secrets passed in or returned must not be
// logged. Main thread only.
class SecretStore {
public:
    // How long one call waits for the Secret Service before it is cancelled.
    static constexpr std::chrono::seconds timeout{5};

    // Failures carry the Secret Service's own error: its message (which may be empty) and its
    // GLib code in `category()`, or one of the codes below.
    static const std::error_category& category();
    // The service did not answer within `timeout`.
    static constexpr int timedOut = -1;
    // The matching item's keyring is locked (or, with no item found, some keyring is, which may
    // hide it); nothing is unlocked from here.
    static constexpr int locked = -2;

    // The secret of the matching item; nothing when there is none. Failure when the service
    // cannot answer (absent, too slow) or the item's keyring is locked.
    static Result<std::optional<std::string>> lookup(const std::string& service, const std::string& account);
    // Stores the secret, replacing the matching item's, with this label, in the default
    // collection.
    static Result<void> store(const std::string& service, const std::string& account,
                              const std::string& label, const std::string& secret);
    // Removes the matching items; none is not a failure.
    static Result<void> remove(const std::string& service, const std::string& account);
};

}  // namespace inkslate
