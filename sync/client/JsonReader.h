#pragma once

#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "platform/Uuid.h"

namespace inkslate {

// Strict reading of the sync service's JSON without exceptions. A required key that is
// missing or null, or a value of the wrong JSON type, records the first failure and yields
// a stand-in value (empty text, zero, an empty list) so that reading can go on; the caller
// asks at the end whether everything was read.
class JsonReader {
public:
    JsonReader() = default;
    // service: the sync service's own address, the one origin plain http is allowed to.
    explicit JsonReader(QUrl service) : service_(std::move(service)) {}

    const nlohmann::json& object(const nlohmann::json& value);
    // An array; a stand-in empty array otherwise, so loops over it simply do nothing.
    const nlohmann::json& array(const nlohmann::json& value);
    // The value under key; missing or null fails.
    const nlohmann::json& required(const nlohmann::json& object, const char* key);

    std::string string(const nlohmann::json& value);
    // A number without fraction that fits a signed 64-bit integer.
    std::int64_t int64(const nlohmann::json& value);
    bool boolean(const nlohmann::json& value);
    // The canonical 36-character hyphenated form, either letter case.
    Uuid uuid(const nlohmann::json& value);
    // A transfer address the client may use: https, or plain http to the service's own
    // origin (scheme, host and port) and nowhere else.
    QUrl address(const nlohmann::json& value);
    std::map<std::string, std::string> stringMap(const nlohmann::json& value);
    // Header fields to send as given: names that are HTTP tokens, values without CR, LF or NUL.
    std::map<std::string, std::string> headerFields(const nlohmann::json& value);
    // Missing or null: nothing; a string: its text; anything else fails.
    std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);

    // Records a failure of the caller's own (the first one is kept).
    void fail(std::string why);
    bool failed() const { return failure_.has_value(); }
    // What went wrong first (empty when nothing did).
    std::string failure() const { return failure_.value_or(""); }

    // The value when everything read so far was as expected, else the first failure.
    template <typename T>
    std::expected<T, std::string> result(T value) const {
        if (failure_) return std::unexpected(*failure_);
        return value;
    }

private:
    QUrl service_;
    std::optional<std::string> failure_;
};

}  // namespace inkslate
