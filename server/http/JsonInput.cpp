/*
 * Reads typed fields out of parsed JSON. Each reader looks its key up through `field`, which
 * records an absent or null key as a failure, and then checks type and bounds itself. The failure
 * flag is shared by all reads on one instance: once it is set, lookups give null and the readers
 * fall back to empty values. `object` and `array` hand out references into the caller's document,
 * which must outlive them.
 */
#include "server/http/JsonInput.h"

#include "server/crypto/Crypto.h"

#include <cctype>

namespace inkslate::server {

namespace {

// Static, so that `object` can still return a reference after a failure.
const nlohmann::json& nullValue() {
    static const nlohmann::json value;
    return value;
}

// Keeps the array type after a failure, so a caller's loop simply runs zero times.
const nlohmann::json& emptyArray() {
    static const nlohmann::json value = nlohmann::json::array();
    return value;
}

}  // namespace

void JsonInput::fail(const std::string& message) {
    // The first failure wins: if `a` is missing and `b` is too long, the message stays "missing
    // a".
    if (failed_) return;
    failed_ = true;
    message_ = message;
}

const nlohmann::json* JsonInput::field(const nlohmann::json& object, const char* key) {
    if (failed_) return nullptr;
    // The order matters: `at` throws for an absent key, so `contains` has to be asked first.
    if (!object.is_object() || !object.contains(key) || object.at(key).is_null()) {
        fail(std::string("missing ") + key);
        return nullptr;
    }
    return &object.at(key);
}

const nlohmann::json& JsonInput::object(const nlohmann::json& parent, const char* key) {
    const nlohmann::json* value = field(parent, key);
    if (!value) return nullValue();
    if (!value->is_object()) {
        fail(std::string(key) + " must be an object");
        return nullValue();
    }
    return *value;
}

std::string JsonInput::string(const nlohmann::json& object, const char* key, std::size_t maxBytes) {
    const nlohmann::json* value = field(object, key);
    if (!value) return {};
    if (!value->is_string()) {
        fail(std::string(key) + " must be a string");
        return {};
    }
    // Taken by reference, so an overlong text is refused before it is copied. The bound counts
    // UTF-8 bytes, not characters: "é" counts as two.
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() > maxBytes) {
        fail(std::string(key) + " is too long");
        return {};
    }
    return text;
}

std::int64_t JsonInput::integer(const nlohmann::json& object, const char* key, std::int64_t min, std::int64_t max) {
    const nlohmann::json* value = field(object, key);
    if (!value) return 0;
    if (!value->is_number_integer()) {
        fail(std::string(key) + " must be an integer");
        return 0;
    }
    // Unsigned values above the signed range read as out of range, not as negative numbers.
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
        fail(std::string(key) + " is out of range");
        return 0;
    }
    // With a `max` of zero or more, an unsigned value is now known to fit, so this cannot wrap.
    // For bounds 0 to 100, 2^63 was refused above and -5 is refused below.
    const std::int64_t number = value->get<std::int64_t>();
    if (number < min || number > max) {
        fail(std::string(key) + " is out of range");
        return 0;
    }
    return number;
}

std::optional<std::int64_t> JsonInput::optionalInteger(const nlohmann::json& object, const char* key, std::int64_t min,
                                                       std::int64_t max) {
    // Absence is tested here because `integer` would record it as a failure. A value that is
    // present but wrong does fail, and comes back as 0 rather than as nothing, so `failed()` still
    // decides.
    if (failed_ || !object.is_object() || !object.contains(key) || object.at(key).is_null()) return std::nullopt;
    return integer(object, key, min, max);
}

bool JsonInput::boolean(const nlohmann::json& object, const char* key) {
    const nlohmann::json* value = field(object, key);
    if (!value) return false;
    if (!value->is_boolean()) {
        fail(std::string(key) + " must be a Boolean");
        return false;
    }
    return value->get<bool>();
}

const nlohmann::json& JsonInput::array(const nlohmann::json& object, const char* key, std::size_t maxCount) {
    const nlohmann::json* value = field(object, key);
    if (!value) return emptyArray();
    if (!value->is_array()) {
        fail(std::string(key) + " must be an array");
        return emptyArray();
    }
    if (value->size() > maxCount) {
        fail(std::string("too many ") + key);
        return emptyArray();
    }
    return *value;
}

std::string JsonInput::digest(const nlohmann::json& object, const char* key) {
    std::string text = string(object, key, 64);
    if (!failed_ && !crypto::isSha256Hex(text)) {
        fail(std::string(key) + " must be 64 lower-case hexadecimal digits");
        return {};
    }
    return text;
}

std::string JsonInput::uuid(const nlohmann::json& object, const char* key) {
    std::string text = string(object, key, 36);
    if (failed_) return {};
    bool valid = text.size() == 36;
    for (std::size_t i = 0; valid && i < text.size(); ++i) {
        // The dashes follow groups of 8, 4, 4 and 4 digits: 8, then 8 + 1 + 4 = 13, then 18 and
        // 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // `isxdigit` is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        valid = dash ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    }
    if (!valid) {
        fail(std::string(key) + " must be a UUID");
        return {};
    }
    // Digits of either case pass and are returned as sent, so two spellings of one UUID differ as
    // strings.
    return text;
}

}  // namespace inkslate::server
