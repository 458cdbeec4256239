#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace inkslate {

// The account the sync service knows the user by, as its sign-in answers it.
struct SyncAccount {
    std::string id;
    std::string email;
    std::optional<std::string> name;

    friend bool operator==(const SyncAccount&, const SyncAccount&) = default;

    // {"id", "email"} and "name" only when present (never null).
    nlohmann::ordered_json toJsonValue() const;
    // Requires "id" and "email" as strings; "name" may be missing or null; other keys are
    // ignored. The error names what is wrong.
    static std::expected<SyncAccount, std::string> fromJsonValue(const nlohmann::json& value);
};

}  // namespace inkslate
