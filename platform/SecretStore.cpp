#include "platform/SecretStore.h"

#include <libsecret/secret.h>

namespace inkslate {

namespace {

const SecretSchema* schema() {
    // Items are found by their attributes alone, whatever schema name they were stored with.
    static const SecretSchema value = {
        "org.corvendal.inkslate.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

class SecretServiceCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "secret-service"; }
    std::string message(int code) const override { return "Secret Service error " + std::to_string(code); }
};

std::unexpected<Error> takeFailure(GError* error) {
    Error reason = Error::fromSystem(error->message ? error->message : "",
                                     std::error_code(error->code, SecretStore::category()));
    g_error_free(error);
    return failure(std::move(reason));
}

}  // namespace

const std::error_category& SecretStore::category() {
    static const SecretServiceCategory value;
    return value;
}

Result<std::optional<std::string>> SecretStore::lookup(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
    if (error) {
        if (secret) secret_password_free(secret);
        return takeFailure(error);
    }
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> value(secret);
    secret_password_free(secret);  // wipes the copy libsecret made
    return value;
}

Result<void> SecretStore::store(const std::string& service, const std::string& account, const std::string& label,
                                const std::string& secret) {
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &error, "service", service.c_str(), "account",
                                                 account.c_str(), nullptr);
    if (error) return takeFailure(error);
    if (!stored) return failure(Error::fromSystem("", std::error_code(0, category())));
    return {};
}

Result<void> SecretStore::remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) return takeFailure(error);
    return {};
}

}  // namespace inkslate
