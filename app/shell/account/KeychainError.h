#pragma once

#include <string>

namespace inkslate {

// A failed save of the sync session in the Secret Service.
struct KeychainError {
    int status = 0;       // the Secret Service's error code
    std::string message;  // its own message; may be empty

    // The service's message, else "Keychain error <status>.".
    std::string errorDescription() const;
};

}  // namespace inkslate
