#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app/shell/account/KeychainError.h"
#include "sync/client/SyncSession.h"

namespace inkslate {

// The sync session of one data directory, kept as the JSON secret of one Secret Service item
// whose "account" attribute is the directory's plain path. Holds no state; every call is one
// request, bounded in time. Main thread only. Never falls back to storing the session anywhere else.
class KeychainTokenStore {
public:
    static constexpr const char* service = "org.corvendal.inkslate.sync";
    static constexpr const char* label = "Inkslate Sync";

    explicit KeychainTokenStore(std::string account) : account_(std::move(account)) {}

    const std::string& account() const { return account_; }

    // The stored session; nothing when there is none, it does not decode, its keyring is
    // locked, or the Secret Service cannot answer (the last three logged, each as what it is).
    std::optional<SyncSession> load() const;
    // Stores the session, replacing the item's secret.
    std::expected<void, KeychainError> save(const SyncSession& session) const;
    // Removes the item; a missing item or a failure is ignored (and logged).
    void remove() const;

private:
    std::string account_;
};

}  // namespace inkslate
