#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "sync/client/SyncAccount.h"

namespace inkslate {

// A signed-in session: the bearer token of every request to the sync service and the
// account it belongs to. The token is a secret: never log or show it.
struct SyncSession {
    std::string token;
    SyncAccount user;

    friend bool operator==(const SyncSession&, const SyncSession&) = default;

    // {"token", "user"}: the form kept in the keychain.
    nlohmann::ordered_json toJsonValue() const;
    std::string toJson() const;
    // Requires "token" as a string and "user" as an account; other keys are ignored.
    static std::expected<SyncSession, std::string> fromJsonValue(const nlohmann::json& value);
    static std::expected<SyncSession, std::string> fromJson(std::string_view text);
};

}  // namespace inkslate
