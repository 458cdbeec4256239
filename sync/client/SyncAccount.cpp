#include "sync/client/SyncAccount.h"

#include "sync/client/JsonFields.h"

namespace inkslate {

nlohmann::ordered_json SyncAccount::toJsonValue() const {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["id"] = id;
    value["email"] = email;
    if (name) value["name"] = *name;
    return value;
}

std::expected<SyncAccount, std::string> SyncAccount::fromJsonValue(const nlohmann::json& value) {
    namespace f = json_fields;
    try {
        SyncAccount account;
        account.id = f::string(f::required(value, "id"));
        account.email = f::string(f::required(value, "email"));
        account.name = f::optionalString(value, "name");
        return account;
    } catch (const f::DecodeError& error) {
        return std::unexpected(std::string("Invalid account: ") + error.what());
    }
}

}  // namespace inkslate
