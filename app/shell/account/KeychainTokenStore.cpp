/*
 * Loads, saves and removes one sync session as JSON text in the Secret Service, found by the fixed
 * service name and the account. Loading and removing turn a failure into a log line and carry on;
 * saving returns it, so the caller can decide what to do with a session that was not kept.
 */
#include "app/shell/account/KeychainTokenStore.h"

#include "platform/Log.h"
#include "platform/SecretStore.h"

namespace inkslate {

namespace {

const Log& log() {
    static const Log value("org.corvendal.inkslate", "keychain");
    return value;
}

}  // namespace

std::optional<SyncSession> KeychainTokenStore::load() const {
    auto secret = SecretStore::lookup(service, account_);
    // Tested before the general failure below, because a locked keyring also arrives as an error
    // and would otherwise be logged as one.
    if (!secret && secret.error().code == std::error_code(SecretStore::locked, SecretStore::category())) {
        log().notice("The keyring is locked: the stored sync session cannot be read until it is unlocked.");
        return std::nullopt;
    }
    if (!secret) {
        log().error("The Secret Service could not answer: " + KeychainError{secret.error().code.value(), secret.error().message}
                                                                  .errorDescription());
        return std::nullopt;
    }
    // The outer layer says whether the request worked; the inner one is empty when it worked but
    // found no item.
    if (!*secret) {
        log().debug("No stored sync session.");
        return std::nullopt;
    }
    auto session = SyncSession::fromJson(**secret);
    if (!session) {
        // Left in place: the next save replaces it.
        log().notice("The stored sync session could not be read.");
        return std::nullopt;
    }
    return *session;
}

std::expected<void, KeychainError> KeychainTokenStore::save(const SyncSession& session) const {
    auto stored = SecretStore::store(service, account_, label, session.toJson());
    if (!stored) return std::unexpected(KeychainError{stored.error().code.value(), stored.error().message});
    return {};
}

void KeychainTokenStore::remove() const {
    auto removed = SecretStore::remove(service, account_);
    if (!removed) {
        log().error("The stored sync session could not be removed: " +
                    KeychainError{removed.error().code.value(), removed.error().message}.errorDescription());
    }
}

}  // namespace inkslate
