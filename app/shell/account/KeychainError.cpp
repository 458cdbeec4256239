/*
 * Turns a Secret Service failure into text that is never empty.
 */
#include "app/shell/account/KeychainError.h"

namespace inkslate {

std::string KeychainError::errorDescription() const {
    if (!message.empty()) return message;
    return "Keychain error " + std::to_string(status) + ".";
}

}  // namespace inkslate
