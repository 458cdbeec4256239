/*
 * Turns a session into JSON text and back. The text functions wrap the value functions, and
 * reading stops at the first stage that fails: parsing the text, then the session's own keys, then
 * the account.
 */
#include "sync/client/SyncSession.h"

#include "sync/client/JsonFields.h"
#include "sync/client/JsonReader.h"

namespace inkslate {

nlohmann::ordered_json SyncSession::toJsonValue() const {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["token"] = token;
    value["user"] = user.toJsonValue();
    return value;
}

std::string SyncSession::toJson() const { return json_fields::dump(toJsonValue()); }

std::expected<SyncSession, std::string> SyncSession::fromJsonValue(const nlohmann::json& value) {
    JsonReader reader;
    SyncSession session;
    session.token = reader.string(reader.required(value, "token"));
    const nlohmann::json& account = reader.required(value, "user");
    // Both keys are checked here, before the account is parsed, so a missing "user" is reported as
    // a fault of the session.
    if (reader.failed()) return std::unexpected("Invalid session: " + reader.failure());
    auto user = SyncAccount::fromJsonValue(account);
    // Passed on without the "Invalid session" prefix.
    if (!user) return std::unexpected(user.error());
    session.user = std::move(*user);
    return session;
}

std::expected<SyncSession, std::string> SyncSession::fromJson(std::string_view text) {
    const std::optional<nlohmann::json> value = json_fields::parse(text);
    if (!value) return std::unexpected(std::string("Invalid session: not JSON"));
    return fromJsonValue(*value);
}

}  // namespace inkslate
