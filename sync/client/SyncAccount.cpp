/*
 * Turns an account into JSON and back. Reading goes through all fields first and checks for a
 * failure once at the end.
 */
#include "sync/client/SyncAccount.h"

#include "sync/client/JsonReader.h"

namespace inkslate {

nlohmann::ordered_json SyncAccount::toJsonValue() const {
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["id"] = id;
    value["email"] = email;
    // An absent name is left out, which reads back as absent.
    if (name) value["name"] = *name;
    return value;
}

std::expected<SyncAccount, std::string> SyncAccount::fromJsonValue(const nlohmann::json& value) {
    JsonReader reader;
    SyncAccount account;
    account.id = reader.string(reader.required(value, "id"));
    account.email = reader.string(reader.required(value, "email"));
    account.name = reader.optionalString(value, "name");
    auto result = reader.result(std::move(account));
    // Prefixes the reader's first failure, giving for example "Invalid account: missing key
    // email".
    if (!result) return std::unexpected("Invalid account: " + result.error());
    return result;
}

}  // namespace inkslate
