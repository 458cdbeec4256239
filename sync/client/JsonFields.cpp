#include "sync/client/JsonFields.h"

#include <cctype>
#include <limits>

#include "sync/client/HeaderField.h"
#include "sync/client/HttpSession.h"

namespace inkslate::json_fields {

namespace {

// Whether arrays and objects nest deeper than maxDepth anywhere in the text. Linear and
// without allocation, so a hostile answer is refused before the parser builds a value per
// bracket.
bool nestsTooDeep(std::string_view bytes) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : bytes) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

nlohmann::json parse(std::string_view bytes) {
    if (nestsTooDeep(bytes)) throw DecodeError("nested too deeply");
    nlohmann::json value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw DecodeError("not JSON");
    return value;
}

const nlohmann::json& object(const nlohmann::json& value) {
    if (!value.is_object()) throw DecodeError("expected an object");
    return value;
}

const nlohmann::json& array(const nlohmann::json& value) {
    if (!value.is_array()) throw DecodeError("expected an array");
    return value;
}

const nlohmann::json& required(const nlohmann::json& value, const char* key) {
    const nlohmann::json& container = object(value);
    auto found = container.find(key);
    if (found == container.end() || found->is_null()) throw DecodeError(std::string("missing key ") + key);
    return *found;
}

std::string string(const nlohmann::json& value) {
    if (!value.is_string()) throw DecodeError("expected a string");
    return value.get<std::string>();
}

std::int64_t int64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError("integer out of range");
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    throw DecodeError("expected an integer");
}

bool boolean(const nlohmann::json& value) {
    if (!value.is_boolean()) throw DecodeError("expected a Boolean");
    return value.get<bool>();
}

Uuid uuid(const nlohmann::json& value) {
    auto parsed = Uuid::parse(string(value));
    if (!parsed) throw DecodeError("expected a UUID");
    return *parsed;
}

QUrl address(const nlohmann::json& value) {
    const std::string text = string(value);
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // Presigned addresses come from the service: never let one name a file or another scheme,
    // nor send bytes in the clear to a remote host.
    if (!HttpSession::isAllowedAddress(url)) throw DecodeError("not a usable address");
    return url;
}

std::map<std::string, std::string> stringMap(const nlohmann::json& value) {
    std::map<std::string, std::string> result;
    for (const auto& [key, entry] : object(value).items()) result[key] = string(entry);
    return result;
}

std::map<std::string, std::string> headerFields(const nlohmann::json& value) {
    std::map<std::string, std::string> fields = stringMap(value);
    for (const auto& [name, text] : fields) {
        if (!header_field::isValidName(QByteArray::fromStdString(name)) ||
            !header_field::isValidValue(QByteArray::fromStdString(text)))
            throw DecodeError("a header field that could split the request");
    }
    return fields;
}

std::optional<std::string> optionalString(const nlohmann::json& value, const char* key) {
    const nlohmann::json& container = object(value);
    auto found = container.find(key);
    if (found == container.end() || found->is_null()) return std::nullopt;
    return string(*found);
}

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace inkslate::json_fields
