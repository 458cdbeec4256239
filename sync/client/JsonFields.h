#pragma once

#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Uuid.h"

namespace inkslate::json_fields {

// Strict readers of the sync service's JSON. A required key that is missing or null, or a
// value of the wrong JSON type, throws DecodeError; the caller turns it into its own error.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// No body of the service or of the sign-in nests anywhere near this deep.
inline constexpr std::size_t maxDepth = 64;

// Parses bytes as JSON; throws DecodeError when they are not JSON or nest deeper than
// maxDepth.
nlohmann::json parse(std::string_view bytes);

const nlohmann::json& object(const nlohmann::json& value);
const nlohmann::json& array(const nlohmann::json& value);
// The value under key; missing or null throws.
const nlohmann::json& required(const nlohmann::json& object, const char* key);

std::string string(const nlohmann::json& value);
// A number without fraction that fits a signed 64-bit integer.
std::int64_t int64(const nlohmann::json& value);
bool boolean(const nlohmann::json& value);
// The canonical 36-character hyphenated form, either letter case.
Uuid uuid(const nlohmann::json& value);
// A transfer address the client may use: https, or plain http to a loopback host.
QUrl address(const nlohmann::json& value);
std::map<std::string, std::string> stringMap(const nlohmann::json& value);
// Header fields to send as given: names that are HTTP tokens, values without CR, LF or NUL.
std::map<std::string, std::string> headerFields(const nlohmann::json& value);

// Missing or null: nothing; a string: its text; anything else throws.
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);

// Serialises compactly; text that is not UTF-8 is replaced rather than failing.
std::string dump(const nlohmann::ordered_json& value);

}  // namespace inkslate::json_fields
