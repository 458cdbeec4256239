#include "sync/client/SyncSession.h"

#include "sync/client/JsonFields.h"

namespace inkslate {

nlohmann::ordered_json SyncSession::toJsonValue() const {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["token"] = token;
    value["user"] = user.toJsonValue();
    return value;
}

std::string SyncSession::toJson() const { return json_fields::dump(toJsonValue()); }

std::expected<SyncSession, std::string> SyncSession::fromJsonValue(const nlohmann::json& value) {
    namespace f = json_fields;
    try {
        SyncSession session;
        session.token = f::string(f::required(value, "token"));
        auto user = SyncAccount::fromJsonValue(f::required(value, "user"));
        if (!user) return std::unexpected(user.error());
        session.user = std::move(*user);
        return session;
    } catch (const f::DecodeError& error) {
        return std::unexpected(std::string("Invalid session: ") + error.what());
    }
}

std::expected<SyncSession, std::string> SyncSession::fromJson(std::string_view text) {
    try {
        return fromJsonValue(json_fields::parse(text));
    } catch (const json_fields::DecodeError& error) {
        return std::unexpected(std::string("Invalid session: ") + error.what());
    }
}

}  // namespace inkslate
