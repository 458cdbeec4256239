#include "sync/client/JsonReader.h"

#include <limits>

#include "sync/client/HeaderField.h"
#include "sync/client/HttpSession.h"

namespace inkslate {

namespace {

const nlohmann::json& nullValue() {
    static const nlohmann::json value;
    return value;
}

const nlohmann::json& emptyObject() {
    static const nlohmann::json value = nlohmann::json::object();
    return value;
}

const nlohmann::json& emptyArray() {
    static const nlohmann::json value = nlohmann::json::array();
    return value;
}

}  // namespace

void JsonReader::fail(std::string why) {
    // Later failures are often mere consequences: a missing "id" yields null, which string then
    // rejects too, and only "missing key id" is kept.
    if (!failure_) failure_ = std::move(why);
}

const nlohmann::json& JsonReader::object(const nlohmann::json& value) {
    if (value.is_object()) return value;
    fail("expected an object");
    return emptyObject();
}

const nlohmann::json& JsonReader::array(const nlohmann::json& value) {
    if (value.is_array()) return value;
    fail("expected an array");
    return emptyArray();
}

const nlohmann::json& JsonReader::required(const nlohmann::json& value, const char* key) {
    const nlohmann::json& container = object(value);
    auto found = container.find(key);
    if (found != container.end() && !found->is_null()) return *found;
    fail(std::string("missing key ") + key);
    return nullValue();
}

std::string JsonReader::string(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    fail("expected a string");
    return {};
}

std::int64_t JsonReader::int64(const nlohmann::json& value) {
    // Tested first because is_number_integer also accepts unsigned values, and converting
    // 9223372036854775808 to signed would wrap to a negative number. A number such as 1.0 is
    // stored as floating point and fails below.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(number);
        fail("integer out of range");
        return 0;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    fail("expected an integer");
    return 0;
}

bool JsonReader::boolean(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    fail("expected a Boolean");
    return false;
}

Uuid JsonReader::uuid(const nlohmann::json& value) {
    if (auto parsed = Uuid::parse(string(value))) return *parsed;
    fail("expected a UUID");
    return {};
}

QUrl JsonReader::address(const nlohmann::json& value) {
    QUrl url(QString::fromStdString(string(value)), QUrl::StrictMode);
    // Presigned addresses come from the service: never let one name a file or another scheme,
    // nor send bytes in the clear, nor aim our requests at another program on this computer.
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // Plain http has to pass both tests: a loopback host and the service's own origin. A reader
    // made without a service address therefore accepts https alone.
    if (HttpSession::isAllowedAddress(url) && (https || HttpSession::isSameOrigin(url, service_))) return url;
    fail("not a usable address");
    return {};
}

std::map<std::string, std::string> JsonReader::stringMap(const nlohmann::json& value) {
    std::map<std::string, std::string> result;
    for (const auto& [key, entry] : object(value).items()) result[key] = string(entry);
    return result;
}

std::map<std::string, std::string> JsonReader::headerFields(const nlohmann::json& value) {
    std::map<std::string, std::string> fields = stringMap(value);
    for (const auto& [name, text] : fields) {
        // An offending field stays in the returned map; only the recorded failure tells the caller
        // not to send it.
        if (!header_field::isValidName(QByteArray::fromStdString(name)) ||
            !header_field::isValidValue(QByteArray::fromStdString(text)))
            fail("a header field that could split the request");
    }
    return fields;
}

std::optional<std::string> JsonReader::optionalString(const nlohmann::json& value, const char* key) {
    const nlohmann::json& container = object(value);
    auto found = container.find(key);
    if (found == container.end() || found->is_null()) return std::nullopt;
    return string(*found);
}

}  // namespace inkslate
